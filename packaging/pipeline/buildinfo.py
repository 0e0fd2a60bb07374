"""A part's build information, as a Debian .buildinfo (deb-buildinfo(5)) holds it: read line for
line into a record, and written from one in dpkg-genbuildinfo's order of fields, as the release
writes each part's and a rebuild reads them."""

import hashlib
import re
from collections.abc import Iterable
from dataclasses import dataclass, field
from pathlib import Path

from debian import deb822

from pipeline.command import die

# dpkg-genbuildinfo's order, with Fetched-Build-Depends, this project's own, before the
# Environment; of the fields that it writes, those that differ between two machines with the
# same packages (Build-Path, Build-Kernel-Version, ...) are left out.
FIELDS = (
    "Format",
    "Source",
    "Binary",
    "Architecture",
    "Version",
    "Checksums-Md5",
    "Checksums-Sha1",
    "Checksums-Sha256",
    "Build-Origin",
    "Build-Architecture",
    "Build-Date",
    "Installed-Build-Depends",
    "Fetched-Build-Depends",
    "Environment",
)
# Each checksums field, by the name of the sum in hashlib.
SUMS = {"Checksums-Md5": "md5", "Checksums-Sha1": "sha1", "Checksums-Sha256": "sha256"}
# A field line: a name of printable characters but the colon, then its value.
FIELD_LINE = re.compile(r"^([!-9;-~][!-9;-~]*):(.*)$")
# What a rebuild hands to apt and mmdebstrap: a plain package name, with an architecture, and a
# version of Debian's characters.
NAME = re.compile(r"[a-z0-9][a-z0-9+.-]*")
ARCHITECTURE = re.compile(r"[a-z0-9][a-z0-9-]*")
VERSION = re.compile(r"[0-9A-Za-z.+~:-]+")
ENTRY = re.compile(r"([^ :,]+)(?::([^ ,]+))? \(= ([^ ,)]+)\)")
SUM_LINE = re.compile(r"([0-9a-f]+) ([0-9]+) ([^ /]+)")
ENVIRONMENT_LINE = re.compile(r'([A-Za-z_][A-Za-z0-9_]*)="((?:[^"\\]|\\.)*)"')


@dataclass(frozen=True, order=True)
class File:
    """A file of the part, in the release's folder, with its sums and size."""

    name: str
    size: int
    md5: str
    sha1: str
    sha256: str

    @classmethod
    def of(cls, path: Path) -> "File":
        sums = {name: hashlib.new(name) for name in SUMS.values()}
        size = 0
        with open(path, "rb") as file:
            while chunk := file.read(1 << 20):
                size += len(chunk)
                for one in sums.values():
                    one.update(chunk)
        return cls(path.name, size, *(one.hexdigest() for one in sums.values()))

    def sum(self, kind: str) -> str:
        return str(getattr(self, kind))


@dataclass(frozen=True)
class Entry:
    """A package of Installed-Build-Depends or Fetched-Build-Depends: its architecture is None
    where it is the build architecture's, or Architecture: all."""

    name: str
    architecture: str | None
    version: str

    def __str__(self) -> str:
        qualified = self.name if self.architecture is None else f"{self.name}:{self.architecture}"
        return f"{qualified} (= {self.version})"

    @classmethod
    def parse(cls, text: str, where: str) -> "Entry":
        """An entry written as NAME[:ARCH] (= VERSION); refused, naming WHERE it was, unless its
        name, architecture and version are of Debian's characters."""
        match = ENTRY.fullmatch(text)
        if (
            not match
            or not NAME.fullmatch(match[1])
            or not (match[2] is None or ARCHITECTURE.fullmatch(match[2]))
            or not VERSION.fullmatch(match[3])
        ):
            die(f"{where} has {text!r}, not a package's NAME[:ARCH] (= VERSION)")
        return cls(match[1], match[2], match[3])


@dataclass(frozen=True)
class BuildInfo:
    """One part's .buildinfo. binary is None for a source part, which builds no binary."""

    source: str
    binary: str | None
    architectures: tuple[str, ...]
    version: str
    files: tuple[File, ...]
    origin: str
    build_architecture: str
    date: str
    installed: tuple[Entry, ...]
    fetched: tuple[Entry, ...] = ()
    environment: dict[str, str] = field(default_factory=dict)
    format: str = "1.0"


def lines(text: str, name: str) -> list[tuple[str, list[str]]]:
    """The fields of the .buildinfo TEXT, in its order, each with its lines: the text after the
    colon, then each continuation line without its indent. Refused, naming the line, where TEXT
    is not one deb822 paragraph line for line (no comment, no blank line, no field twice)."""
    if not text.endswith("\n"):
        die(f"{name} does not end in a line feed")
    parsed: list[tuple[str, list[str]]] = []
    for number, line in enumerate(text[:-1].split("\n"), 1):
        match = FIELD_LINE.match(line)
        if match and not line.startswith(("#", "-")):
            field_name = match[1]
            if any(field_name.lower() == seen.lower() for seen, _ in parsed):
                die(f"line {number} of {name} repeats the field {field_name}")
            parsed.append((field_name, [match[2].strip()]))
        elif line[:1] in (" ", "\t") and line.strip() and parsed:
            parsed[-1][1].append(line.strip())
        else:
            die(f"line {number} of {name} is neither a field nor a continuation line: {line!r}")
    # And as Debian's own reader has it.
    paragraphs = list(deb822.Deb822.iter_paragraphs(text.splitlines(True), use_apt_pkg=False))
    if len(paragraphs) != 1:
        die(f"python3-debian reads {len(paragraphs)} paragraphs in {name}, not one")
    return [
        (field_name, [line.strip() for line in value.split("\n")])
        for field_name, value in paragraphs[0].items()
    ]


def decode(data: bytes, name: str) -> str:
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        die(f"cannot read {name} as UTF-8: {error}")


def listed(fields: dict[str, list[str]], field_name: str, name: str) -> list[str]:
    """The continuation lines of a field that has its value on them alone."""
    found = fields.get(field_name)
    if found is None:
        die(f"{name} has no field {field_name}")
    if found[0]:
        die(f"{name} has a value on the first line of {field_name}")
    return found[1:]


def single(fields: dict[str, list[str]], field_name: str, name: str) -> str:
    found = fields.get(field_name)
    if found is None:
        die(f"{name} has no field {field_name}")
    if len(found) != 1 or not found[0]:
        die(f"{name}'s {field_name} is not one line")
    return found[0]


def entries(fields: dict[str, list[str]], field_name: str, name: str) -> tuple[Entry, ...]:
    """A field of packages, as Debian writes it: an entry a line, each but the last ending in a
    comma."""
    written = listed(fields, field_name, name)
    found = []
    for number, line in enumerate(written, 1):
        last = number == len(written)
        if line.endswith(",") == last:
            die(f"{name}'s {field_name} has {line!r}: each entry but the last ends in a comma")
        found.append(Entry.parse(line.removesuffix(","), f"{name}'s {field_name}"))
    return tuple(found)


def checksums(fields: dict[str, list[str]], name: str) -> tuple[File, ...]:
    """The files of the three checksums fields, which must name the same files at one size."""
    found: dict[str, dict[str, tuple[int, str]]] = {}
    for field_name in SUMS:
        sums: dict[str, tuple[int, str]] = {}
        for line in listed(fields, field_name, name):
            match = SUM_LINE.fullmatch(line)
            if not match:
                die(f"{name}'s {field_name} has {line!r}, not SUM SIZE NAME")
            sums[match[3]] = (int(match[2]), match[1])
        found[field_name] = sums
    md5, sha1, sha256 = (found[field_name] for field_name in SUMS)
    if not (md5.keys() == sha1.keys() == sha256.keys()) or any(
        md5[file][0] != sha1[file][0] or md5[file][0] != sha256[file][0] for file in md5
    ):
        die(f"{name}'s checksums fields name other files, or other sizes, one than another")
    return tuple(
        File(file, size, md5sum, sha1[file][1], sha256[file][1])
        for file, (size, md5sum) in md5.items()
    )


def environment(fields: dict[str, list[str]], name: str) -> dict[str, str]:
    found = {}
    for line in listed(fields, "Environment", name):
        match = ENVIRONMENT_LINE.fullmatch(line)
        if not match:
            die(f'{name}\'s Environment has {line!r}, not NAME="VALUE"')
        found[match[1]] = re.sub(r"\\(.)", r"\1", match[2])
    return found


def parse(text: str, name: str) -> BuildInfo:
    """The record of the .buildinfo TEXT, from a file NAME; refused where it is not one, or its
    packages are not plain names and versions."""
    fields = dict(lines(text, name))
    fetched = () if "Fetched-Build-Depends" not in fields else None
    return BuildInfo(
        format=single(fields, "Format", name),
        source=single(fields, "Source", name),
        binary=single(fields, "Binary", name) if "Binary" in fields else None,
        architectures=tuple(single(fields, "Architecture", name).split()),
        version=single(fields, "Version", name),
        files=checksums(fields, name),
        origin=single(fields, "Build-Origin", name),
        build_architecture=single(fields, "Build-Architecture", name),
        date=single(fields, "Build-Date", name),
        installed=entries(fields, "Installed-Build-Depends", name),
        fetched=entries(fields, "Fetched-Build-Depends", name) if fetched is None else fetched,
        environment=environment(fields, name),
    )


def read(path: Path) -> BuildInfo:
    try:
        data = path.read_bytes()
    except OSError as error:
        die(f"cannot read {path}: {error.strerror}")
    return parse(decode(data, str(path)), path.name)


def field_lines(field_name: str, values: Iterable[str]) -> list[str]:
    return [f"{field_name}:", *(f" {value}" for value in values)]


def quoted(value: str) -> str:
    """VALUE between the double quotes of an Environment line, as dpkg-genbuildinfo escapes it."""
    return value.replace("\\", "\\\\").replace('"', '\\"')


def write(record: BuildInfo) -> str:
    """The text of RECORD, in dpkg-genbuildinfo's order: its files and packages sorted as the C
    locale sorts them, an entry a line, and no Fetched-Build-Depends where it fetched none."""
    files = sorted(record.files)
    text = [f"Format: {record.format}", f"Source: {record.source}"]
    if record.binary is not None:
        text.append(f"Binary: {record.binary}")
    text += [f"Architecture: {' '.join(record.architectures)}", f"Version: {record.version}"]
    for field_name, kind in SUMS.items():
        text += field_lines(field_name, (f"{f.sum(kind)} {f.size} {f.name}" for f in files))
    text += [
        f"Build-Origin: {record.origin}",
        f"Build-Architecture: {record.build_architecture}",
        f"Build-Date: {record.date}",
    ]
    for field_name, packages in (
        ("Installed-Build-Depends", record.installed),
        ("Fetched-Build-Depends", record.fetched),
    ):
        if packages or field_name == "Installed-Build-Depends":
            written = sorted(str(entry) for entry in packages)
            text += field_lines(field_name, [f"{entry}," for entry in written[:-1]] + written[-1:])
    text += field_lines(
        "Environment",
        (f'{variable}="{quoted(value)}"' for variable, value in sorted(record.environment.items())),
    )
    return "".join(f"{line}\n" for line in text)
