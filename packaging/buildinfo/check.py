#!/usr/bin/python3 -IB
"""Checks the release's build information, and the reading of the traces that it is made from:

  packaging/buildinfo/check [DIST]      (by default build/dist; packaging/check-release runs it)

Each part of the release has its .buildinfo, one deb822 paragraph with deb-buildinfo(5)'s fields
in dpkg-genbuildinfo's order and no other; their values are the release's; its checksums and
sizes are those of its files in DIST; every release file but SHA256SUMS, its signature, the key,
the SBOM, the source archive and the .buildinfo files is in exactly one; it names the packages
that the part cannot be built without, each entry as Debian writes it and installed here at that
version, or for a target's runtime fetched into its folder, build/runtime/NAME, at that version
(Fetched-Build-Depends); deb822.BuildInfo reads it, and no field names a package and
architecture twice; and its Environment is the release's. Then packaging/buildinfo/control
packages reads traces of a small made-up system, from symbolic links to Multi-Arch. Every check
runs, and they are counted at the end.
"""

import argparse
import os
import re
import sys
import tempfile
from dataclasses import dataclass, field
from datetime import datetime, timezone
from email.utils import format_datetime
from pathlib import Path
from typing import NoReturn

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # packaging/, the imports' root

from debian import deb822  # noqa: E402

from buildinfo import madeup  # noqa: E402
from buildinfo.control import Installed, fetched_packages, repeated, used_packages  # noqa: E402
from pipeline import buildinfo  # noqa: E402
from pipeline.archive import folder_versions  # noqa: E402
from pipeline.checks import Checks  # noqa: E402
from pipeline.command import TOP, Refusal, entry, refuse_missing, run  # noqa: E402
from pipeline.dist import BUILD_ENVIRONMENT, Part, Release, cpack_settings  # noqa: E402
from pipeline.dist import release_parts, source_date_epoch  # noqa: E402
from pipeline.table import Table, read  # noqa: E402

PROGRAM = "buildinfo/check"
USAGE = "usage: packaging/buildinfo/check [DIST]"
INSTALLED_ENTRY = re.compile(r"([^ :]+)(?::([^ ]+))? \(= ([^ ]+)\)")
FETCHED_ENTRY = re.compile(r"([^ :]+):([^ ]+) \(= ([^ ]+)\)")


class Arguments(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        print(USAGE, file=sys.stderr)
        sys.exit(2)


@dataclass
class Context:
    """What every part's .buildinfo is checked against."""

    release: Release
    table: Table
    native: str
    here: set[tuple[str, str]]  # (NAME:ARCH, VERSION) of each package installed here
    origin: str
    date: str
    environment: list[str]  # the Environment lines, without their indent
    signed: bool  # whether the Windows installers were signed
    covered: list[tuple[str, str]] = field(default_factory=list)  # (FILE, PART)
    files: dict[str, buildinfo.File | None] = field(default_factory=dict)

    def file(self, name: str) -> buildinfo.File | None:
        """The release's file NAME, with its sums, or None where it is not there."""
        if name not in self.files:
            path = self.release.dist / name
            self.files[name] = buildinfo.File.of(path) if name and path.is_file() else None
        return self.files[name]


def installed_here() -> set[tuple[str, str]]:
    """Each package that dpkg has installed, as (NAME:ARCH, VERSION)."""
    with open("/var/lib/dpkg/status", encoding="utf-8") as status:
        return {
            (f"{fields['Package']}:{fields['Architecture']}", str(fields["Version"]))
            for fields in deb822.Deb822.iter_paragraphs(status, use_apt_pkg=True)
            if fields.get("Status", "").split()[-1:] == ["installed"]
        }


def windows_signed(table: Table, release: Release) -> bool:
    """Whether the release signed its Windows installers, as the first Windows build's CPack
    settings say."""
    for target in table.targets:
        if target.system == "Windows":
            build = release.builds / target.preset
            if not (build / "CPackConfig.cmake").is_file():
                return False
            return bool(cpack_settings(build).get("CPACK_SEQUENCE_REPORT_AUTHENTICODE_CERT"))
    return False


def required(context: Context, part: str) -> list[tuple[str, bool]]:
    """The packages without which PART cannot have been built, each with whether it is of a
    runtime folder: its compiler's package from the table, CMake and Ninja for a target, with the
    .msi's and the signature's tools for Windows, and the runtime that a static program links;
    buildah for the images; and dpkg-source's and rpmbuild's for the source."""
    if part == "images":
        return [("buildah", False)]
    if part == "source":
        return [("dpkg-dev", False), ("rpm", False)]
    found = []
    for target in context.table.targets:
        if target.name == part:
            found += [(target.packages[0], False), ("cmake", False), ("ninja-build", False)]
            if target.system == "Windows":
                found += [("wixl", False), ("msitools", False)]
                found += [("osslsigncode", False)] if context.signed else []
    runtime = context.table.runtime(part)
    if runtime is not None:
        found += [(package, runtime.folder is not None) for package in runtime.packages]
    return found


def is_of(entry: str, package: str) -> bool:
    """Whether ENTRY of Installed-Build-Depends is of PACKAGE, of whichever architecture."""
    qualified, equals, _ = entry.partition(" (= ")
    return bool(equals) and (qualified == package or qualified.startswith(f"{package}:"))


def not_installed(context: Context, entries: list[str]) -> list[str]:
    """Each entry of Installed-Build-Depends that is not installed here at its version, with
    why."""
    wrong = []
    for text in entries:
        match = INSTALLED_ENTRY.fullmatch(text)
        if not match:
            wrong.append(f"{text} (not NAME (= VERSION))")
            continue
        name, architecture, version = match.groups()
        if architecture is None:
            if not {(f"{name}:{context.native}", version), (f"{name}:all", version)} & context.here:
                wrong.append(f"{text} (not installed here at that version)")
        elif architecture == context.native:
            wrong.append(f"{text} (the native architecture named)")
        elif (f"{name}:{architecture}", version) not in context.here:
            wrong.append(f"{text} (not installed here at that version)")
    return wrong


def not_fetched(context: Context, part: str, folder: str, entries: list[str]) -> list[str]:
    """Each entry of Fetched-Build-Depends that is not PART's runtime, or not in its FOLDER at
    its version, with why."""
    runtime = context.table.runtime(part)
    packages = runtime.packages if runtime is not None else ()
    there = folder_versions(TOP / folder)
    wrong = []
    for text in entries:
        match = FETCHED_ENTRY.fullmatch(text)
        if not match:
            wrong.append(f"{text} (not NAME:ARCH (= VERSION))")
            continue
        package, version = f"{match[1]}:{match[2]}", match[3]
        if package not in packages:
            wrong.append(f"{text} (not {part}'s runtime)")
        elif there.get(package) != version:
            wrong.append(f"{text} (not that version in {folder})")
    return wrong


@dataclass
class Fields:
    """A .buildinfo's fields, line by line, as pipeline.buildinfo reads them."""

    listed: list[tuple[str, list[str]]]

    def value(self, name: str) -> list[str]:
        return next((lines for field_name, lines in self.listed if field_name == name), [])

    def text(self, name: str) -> str:
        return "\n".join(self.value(name))


def written_as_debian(checks: Checks, fields: Fields, name: str) -> list[str]:
    """A counted check that the field NAME is written one entry a line, each but the last ending
    in a comma, sorted as the C locale sorts; its entries, each without its comma."""
    lines = fields.value(name)
    wrong = []
    if lines[:1] not in ([], [""]):
        wrong.append("a value on the field's first line")
    if any(not line.endswith(",") for line in lines[1:-1]) or (lines and lines[-1].endswith(",")):
        wrong.append("a line without its comma, or the last with one")
    listing = [line.removesuffix(",") for line in lines[1:]]
    if sorted(set(listing)) != listing:
        wrong.append("entries out of order, or twice")
    if not listing:
        checks.fail(f"{name} names no package")
    elif wrong:
        checks.fail(f"{name} is not written as Debian writes it: {'; '.join(wrong)}")
    else:
        checks.ok(f"{name}: {len(listing)} entries, one a line, sorted, as Debian writes them")
    return listing


def wrong_sums(context: Context, fields: Fields, name: str) -> list[str]:
    """The files of a checksums field NAME that differ from DIST's, or that are not there."""
    kind = buildinfo.SUMS[name]
    wrong = []
    for line in fields.value(name)[1:]:
        words = line.split(None, 2)
        file = context.file(words[2] if len(words) == 3 else "")
        if file is None or words[:2] != [file.sum(kind), str(file.size)]:
            wrong.append(words[2] if len(words) == 3 else "")
    return wrong


def third_words(lines: list[str]) -> list[str]:
    return [(line.split(" ") + ["", ""])[2] for line in lines]


def check_sums(checks: Checks, context: Context, fields: Fields, part: str) -> None:
    dist = context.release.dist
    listed = third_words(fields.value("Checksums-Sha256")[1:])
    differing = []
    for name in buildinfo.SUMS:
        if fields.value(name)[:1] not in ([], [""]):
            differing.append(f"{name} has a value on its first line")
        if third_words(fields.value(name)[1:]) != listed:
            differing.append(f"{name} names other files than Checksums-Sha256")
        differing += [f"{name}: {file}" for file in wrong_sums(context, fields, name)]
    if not listed:
        checks.fail("it names no file")
    elif differing:
        checks.fail(
            f"its checksums or sizes are not those of the files in {dist}: {'; '.join(differing)}"
        )
    else:
        checks.ok(
            f"its MD5, SHA-1 and SHA-256 sums and sizes are those of its {len(listed)} files in"
            f" {dist}: {' '.join(listed)}"
        )
    context.covered += [(file, part) for file in listed]


def check_values(checks: Checks, context: Context, fields: Fields, part: Part) -> None:
    """Format, Source, Binary, Architecture, Version and the build's origin, architecture and
    date."""
    expected = {
        "Format": "1.0",
        "Source": "sequence-report",
        "Binary": "sequence-report",
        "Architecture": " ".join(part.architectures),
        "Version": context.release.version,
        "Build-Origin": context.origin,
        "Build-Architecture": context.native,
        "Build-Date": context.date,
    }
    if part.name == "source":
        del expected["Binary"]
    wrong = [
        f'{name} is "{fields.text(name)}", not "{value}"'
        for name, value in expected.items()
        if name != "Binary" and fields.text(name) != value
    ]
    if "Binary" in expected and fields.text("Binary") != "sequence-report":
        wrong.append(f'Binary is "{fields.text("Binary")}"')
    names = list(expected)
    checks.check(
        f"{', '.join(names[:-1])} and {names[-1]}: as the release has them"
        if not wrong
        else "; ".join(wrong),
        not wrong,
    )


def check_packages(
    checks: Checks, context: Context, fields: Fields, part: str, folder: str | None, path: Path
) -> None:
    """Installed-Build-Depends, and Fetched-Build-Depends where the part has a runtime folder."""
    installed = written_as_debian(checks, fields, "Installed-Build-Depends")
    fetched = written_as_debian(checks, fields, "Fetched-Build-Depends") if folder else []
    try:
        twice = repeated(str(path))
    except Refusal as refusal:
        twice = [f"buildinfo/control: {refusal}"]
    checks.check(
        (
            "deb822.BuildInfo reads it, and no field names a package and architecture twice"
            if not twice
            else f"deb822.BuildInfo reads it with what no system can hold: {'; '.join(twice)}"
        ),
        not twice,
    )
    missing = []
    for package, of_runtime in required(context, part):
        if of_runtime:
            if not any(e.startswith(f"{package} (= ") for e in fetched):
                missing.append(f"{package} (fetched into the runtime folder)")
        elif not any(is_of(e, package) for e in installed):
            missing.append(package)
    names = " ".join(package for package, _ in required(context, part))
    checks.check(
        (
            f"it names what {part} cannot be built without: {names}"
            if not missing
            else f"it does not name {', '.join(missing)}, without which {part} cannot be built"
        ),
        not missing,
    )
    differing = not_installed(context, installed)
    checks.check(
        (
            "every package of Installed-Build-Depends is installed here at that version"
            if not differing
            else "Installed-Build-Depends names what is not installed here at that version:"
            f" {'; '.join(differing[:5])}"
        ),
        not differing,
    )
    if folder:
        differing = not_fetched(context, part, folder, fetched)
        checks.check(
            (
                f"every package of Fetched-Build-Depends is in {folder} at that version, and is"
                f" {part}'s runtime"
                if not differing
                else f"Fetched-Build-Depends names what {folder} lacks: {'; '.join(differing[:5])}"
            ),
            not differing,
        )


def check_part(checks: Checks, context: Context, part: Part) -> None:
    release = context.release
    name = f"sequence-report_{release.version}_{part.name}.buildinfo"
    path = release.dist / name
    print(f"== {name}", flush=True)
    if not path.is_file():
        checks.fail(f"there is no {name} in {release.dist}")
        return
    try:
        with open(path, "rb") as file:
            text = file.read().decode("utf-8")
        fields = Fields(buildinfo.lines(text, str(path)))
    except (OSError, UnicodeDecodeError) as error:
        checks.fail(f"{name} is not one deb822 paragraph: cannot read {path} as UTF-8: {error}")
        return
    except Refusal as refusal:
        checks.fail(f"{name} is not one deb822 paragraph: {refusal}")
        return
    checks.ok(f"{name} is one deb822 paragraph")

    runtime = context.table.runtime(part.name)
    folder = runtime.folder if runtime is not None else None
    # A source package is no binary; only a target with a runtime folder fetched one.
    expected = " ".join(
        field_name
        for field_name in buildinfo.FIELDS
        if not (field_name == "Binary" and part.name == "source")
        and not (field_name == "Fetched-Build-Depends" and not folder)
    )
    names = " ".join(field_name for field_name, _ in fields.listed)
    checks.check(
        f"its fields, in order: {names}"
        if names == expected
        else f"its fields are {names}, not {expected}",
        names == expected,
    )
    check_values(checks, context, fields, part)
    check_sums(checks, context, fields, part.name)
    check_packages(checks, context, fields, part.name, folder, path)
    environment = fields.value("Environment")[1:]
    checks.check(
        (
            f"Environment: {' '.join(context.environment)}"
            if environment == context.environment
            else f"Environment is {' '.join(environment)}, not the release's:"
            f" {' '.join(context.environment)}"
        ),
        environment == context.environment,
    )


def check_coverage(checks: Checks, context: Context) -> None:
    release = context.release
    print("== The files that the .buildinfo files name", flush=True)
    left_out = {
        f"sequence-report-{release.version}.cdx.json",
        f"sequence-report-{release.version}.tar.gz",
    }
    uncovered = []
    for file in release.files():
        if file in left_out or file.endswith(".buildinfo"):
            continue
        parts = [part for listed, part in context.covered if listed == file]
        if len(parts) != 1:
            uncovered.append(f"{file} ({' '.join(parts) or 'in none'})")
    checks.check(
        (
            "every release file but SHA256SUMS, its signature, the key, the SBOM, the source"
            " archive and the .buildinfo files is in exactly one .buildinfo"
            if not uncovered
            else f"not in exactly one .buildinfo: {', '.join(uncovered)}"
        ),
        not uncovered,
    )


def read_madeup(root: Path, trace: Path, architectures: list[str] | None = None) -> list[str]:
    return [str(e) for e in used_packages(Installed.read(str(root)), [str(trace)], architectures)]


def check_readings(checks: Checks, scratch: Path) -> None:
    """How control packages, fetched and twice read a made-up system under SCRATCH."""
    print(
        "== Reading a trace: packaging/buildinfo/control packages, on a made-up system", flush=True
    )
    root, trace = scratch / "root", scratch / "trace"
    madeup.make_system(root)
    for reading in madeup.READINGS:
        trace.write_text("".join(f"{line}\n" for line in reading.trace))
        try:
            output = read_madeup(root, trace)
        except Refusal as refusal:
            checks.fail(f"{reading.what}: control packages failed: buildinfo/control: {refusal}")
            continue
        wrong = [f"no {e}" for e in reading.present if e not in output]
        wrong += [
            name
            for name in reading.absent
            if any(line.startswith((f"{name} ", f"{name}:")) for line in output)
        ]
        checks.check(
            reading.what
            if not wrong
            else f"{reading.what}: {', '.join(wrong)}, in {' '.join(output)}",
            not wrong,
        )
    trace.write_text(f"{madeup.opened('/usr/lib/foreign-tuple/libz.so.1')}\n")
    try:
        output = read_madeup(root, trace, ["amd64"])
    except Refusal as refusal:
        output = [f"buildinfo/control: {refusal}"]
    checks.check(
        (
            "another architecture's file, of none that the part's build can use"
            " (--architectures amd64), is not counted as used"
            if output and not any(":arm64 " in line for line in output)
            else "control packages --architectures amd64 counts an arm64 library as used:"
            f" {' '.join(output)}"
        ),
        bool(output) and not any(":arm64 " in line for line in output),
    )
    runtime = str(root / "runtime")
    try:
        fetched = " ".join(str(e) for e in fetched_packages(runtime, ["libc6-dev:amd64"]))
    except Refusal as refusal:
        fetched = f"buildinfo/control: {refusal}"
    checks.check(
        (
            "a runtime's package, with its architecture though it is the native one, apart from"
            " what is installed"
            if fetched == "libc6-dev:amd64 (= 2.36-9+deb12u99)"
            else f'control fetched gives "{fetched}" for the runtime\'s libc6-dev:amd64, not'
            ' "libc6-dev:amd64 (= 2.36-9+deb12u99)"'
        ),
        fetched == "libc6-dev:amd64 (= 2.36-9+deb12u99)",
    )
    try:
        listed = fetched_packages(runtime, ["libstdc++6:amd64"])
        checks.fail(
            "control fetched names libstdc++6:amd64, which the runtime lacks:"
            f" {' '.join(str(e) for e in listed)}"
        )
    except Refusal as refusal:
        checks.ok(f"a runtime's package that the folder lacks is refused: {refusal}")
    (scratch / "twice.buildinfo").write_text(madeup.TWICE)
    try:
        twice = "\n".join(repeated(str(scratch / "twice.buildinfo")))
    except Refusal as refusal:
        twice = f"buildinfo/control: {refusal}"
    checks.check(
        (
            f"one package at two versions, with and without the build architecture, is found: {twice}"
            if twice == "Installed-Build-Depends: libc6:amd64 2 times"
            else f'control twice gives "{twice}" for libc6 and libc6:amd64 in one field'
        ),
        twice == "Installed-Build-Depends: libc6:amd64 2 times",
    )


def main(arguments: list[str]) -> int:
    parser = Arguments(prog="packaging/buildinfo/check", add_help=False)
    parser.add_argument("dist", nargs="?")
    options = parser.parse_args(arguments)
    os.chdir(TOP)
    release = Release.at(options.dist)
    epoch = source_date_epoch()
    table = read()
    refuse_missing([("python3", "/usr/bin/python3"), ("dpkg-dev", "dpkg-vendor")])
    context = Context(
        release=release,
        table=table,
        native=run(["dpkg", "--print-architecture"]).strip(),
        here=installed_here(),
        origin=run(["dpkg-vendor", "--query", "Vendor"]).strip(),
        date=format_datetime(datetime.fromtimestamp(int(epoch), timezone.utc)),
        environment=sorted(
            f'{name}="{value}"'
            for name, value in {**BUILD_ENVIRONMENT, "SOURCE_DATE_EPOCH": epoch}.items()
        ),
        signed=windows_signed(table, release),
    )
    checks = Checks(PROGRAM)
    for part in release_parts(table, release.builds):
        check_part(checks, context, part)
    check_coverage(checks, context)
    with tempfile.TemporaryDirectory() as scratch:
        check_readings(checks, Path(scratch))
    return checks.finish()


if __name__ == "__main__":
    entry(PROGRAM, main)
