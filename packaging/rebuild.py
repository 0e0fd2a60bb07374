#!/usr/bin/python3 -IB
"""Rebuilds a published release from its own source archive, with the packages that its
.buildinfo files record, and compares what it makes with what was published, file by file:

  packaging/rebuild [--keyring FILE --fingerprint FPR] [--sources FILE]... DIST [TARGET...]

First DIST is verified as a user verifies a download: SHA256SUMS lists every file and every
one matches it, and with --keyring and --fingerprint SHA256SUMS.asc is a good signature by that
key (packaging/README.md, "Install and verify a download"). Nothing of DIST runs on this
machine: what the rebuild needs to know before its chroot is made, it reads as data, from the
.buildinfo files, SHA256SUMS and the table of targets in the source archive. The TARGETs are
the parts that DIST's .buildinfo files name (by default all); source and images are made with
the target that they are made of, which is then rebuilt too. The chroot that they build in
holds the chosen parts' recorded packages, at their recorded versions, made by mmdebstrap from
this machine's apt sources or the --sources FILEs (sources.list or deb822 .sources files: a
snapshot archive's for an old release, a backports suite), and kept in build/rebuild as a
tarball named for what it holds. The release runs in it offline, in namespaces of its own, as
the chroot's ordinary user, from the source archive unpacked there under a path unlike a
checkout's, on half the processors, with DIST's signatures in place of a key.

As root it makes the chroot as root; as any other user, in a user namespace of that user's,
with its subordinate IDs (/etc/subuid) for the chroot's other owners.

Each file of DIST gets one line: identical when the rebuild made it and its bytes are DIST's,
differs, or not-rebuilt and why. Exit status 0 when every file rebuilt is identical, 1 when
any differs, 2 when the rebuild could not be made.
"""

import argparse
import filecmp
import fnmatch
import grp
import hashlib
import os
import pwd
import re
import shlex
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
from collections.abc import Iterable, Sequence
from dataclasses import dataclass, field
from pathlib import Path
from typing import NoReturn

sys.path.insert(0, str(Path(__file__).resolve().parent))  # packaging/, the imports' root

import apt_pkg  # noqa: E402
from debian import deb822  # noqa: E402

from pipeline import buildinfo, sums  # noqa: E402
from pipeline import table as targets_table  # noqa: E402
from pipeline.command import Refusal, die, entry, refuse_missing, succeeds  # noqa: E402
from pipeline.dist import UNLISTED  # noqa: E402
from pipeline.download import FINGERPRINT, signed_by  # noqa: E402
from pipeline.runtime import deb_name, unpack_runtime  # noqa: E402
from pipeline.table import Table  # noqa: E402

PROGRAM = "rebuild"
USAGE = (
    "usage: packaging/rebuild [--keyring FILE --fingerprint FPR] [--sources FILE]... DIST"
    " [TARGET...]"
)
CHECKOUT = Path(__file__).resolve().parents[1]
ENTER_ROOT = CHECKOUT / "packaging" / "pipeline" / "enter_root.py"
MACHINE_SOURCES = ("/etc/apt/sources.list", "/etc/apt/sources.list.d/*.list")
DEB822_SOURCES = "/etc/apt/sources.list.d/*.sources"

# Every word that the rebuild takes from the download, and hands on, is a plain one.
PLAIN_NAME = re.compile(r"[a-z0-9][a-z0-9-]*")
PLAIN_VERSION = re.compile(r"[0-9A-Za-z.+~-]+")
RUNTIME_PACKAGES = re.compile(r"[a-z0-9][a-z0-9+.:,-]*")
PACKAGE = re.compile(r"[a-z0-9][a-z0-9+.-]*(:[a-z0-9-]+)?")
# A backport, by Debian's rule for its version, is of the suite CODENAME-backports.
BACKPORT = re.compile(r"~bpo[0-9]+\+")

# What the rebuild itself runs in the chroot, whether or not the builds were recorded using it:
# apt for the runtimes' download and the release's look at their candidates, and strace, which
# the release traces its builds with; and what the release runs outside the steps that it
# traces, which the record therefore misses: git, which it asks for even in a tree with no git;
# Debian's Python with its apt and deb822 libraries, which the release and its stages are
# written in; and osslsigncode, which puts the release's signatures onto what it makes.
EXTRAS = ("apt", "strace", "git", "python3", "python3-apt", "python3-debian", "osslsigncode")
# How mmdebstrap makes it. A machine of Debian 12 has its /usr merged, with usr-is-merged; left to
# itself, mmdebstrap would merge it with usrmerge, whose Perl modules the build would then find
# and its record name. The release's archive lists are kept for its look at the runtimes.
MAKING = (
    "--mode=root",
    "--variant=essential",
    "--hook-dir=/usr/share/mmdebstrap/hooks/merged-usr",
    '--aptopt=APT::Get::allow-downgrades "true"',
    "--skip=cleanup/apt/lists",
)
HOME = "/home/rebuilder"
PUBLISHED = f"{HOME}/published"
PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


class Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        print(USAGE, file=sys.stderr)
        sys.exit(2)


@dataclass(frozen=True)
class Options:
    keyring: str
    fingerprint: str
    sources: tuple[str, ...]
    dist: str
    chosen: tuple[str, ...]


def parse(arguments: Sequence[str]) -> Options:
    parser = Parser(prog="packaging/rebuild", add_help=False, allow_abbrev=False)
    parser.add_argument("--keyring", default="")
    parser.add_argument("--fingerprint", default="")
    parser.add_argument("--sources", action="append", default=[])
    parser.add_argument("arguments", nargs="*")
    given = parser.parse_intermixed_args(arguments)
    if not given.arguments:
        parser.error("no DIST")
    return Options(
        given.keyring,
        given.fingerprint,
        tuple(given.sources),
        given.arguments[0],
        tuple(given.arguments[1:]),
    )


def check_options(options: Options) -> None:
    """The refusals that need nothing but the options and the files that they name."""
    if bool(options.keyring) != bool(options.fingerprint):
        die(
            "give --keyring and --fingerprint together: the key's fingerprint is what makes the"
            " keyring's signature count"
        )
    if options.fingerprint and not FINGERPRINT.fullmatch(options.fingerprint):
        die(
            "--fingerprint takes the key's whole fingerprint, 40 hexadecimal digits without"
            f" spaces: {options.fingerprint}"
        )
    for file in options.sources:
        if not os.access(file, os.R_OK):
            die(f"cannot read the apt sources {file}")
    if not os.path.isdir(options.dist):
        die(f"no release folder {options.dist}")


def find_keyring(keyring: str, dist: Path) -> tuple[str, str]:
    """The keyring to read, and a note where it is not where it was named: one named as the
    release folder holds it, sequence-report-release-key.gpg, is looked for there too, since the
    fingerprint, not where the keyring came from, is what makes it count."""
    note = ""
    if (
        keyring
        and not os.access(keyring, os.R_OK)
        and not keyring.startswith("/")
        and os.access(dist / keyring, os.R_OK)
    ):
        note = f"The keyring {keyring} is not in the current folder: it is read from {dist}"
        keyring = str(dist / keyring)
    if keyring and not os.access(keyring, os.R_OK):
        die(f"cannot read the keyring {keyring}, in the current folder or in {dist}")
    return keyring, note


# --- as a user: a user namespace of the user's own


def first_free_id(texts: Iterable[str]) -> int:
    """The first ID above every range of the subordinate IDs' files' TEXTS (lines
    NAME:FIRST:COUNT), and at least 100000, which useradd starts from."""
    top = 0
    for text in texts:
        for line in text.splitlines():
            fields = line.split(":")
            numbers = [int(word) if word.isdigit() else 0 for word in fields[1:3]]
            top = max(top, sum(numbers))
    return top if top > 100000 else 100000


def subordinate_refusal(user: str, texts: Iterable[str]) -> str:
    first = first_free_id(texts)
    ids = f"{first}-{first + 65535}"
    return (
        f"{user} has no subordinate user and group IDs, which a rebuild without root makes its"
        f" chroot with: give them with sudo usermod --add-subuids {ids} --add-subgids {ids} {user}"
    )


def readable_texts(paths: Iterable[str]) -> list[str]:
    texts = []
    for path in paths:
        try:
            texts.append(Path(path).read_text(errors="replace"))
        except OSError:
            pass
    return texts


def user_name() -> str:
    try:
        return pwd.getpwuid(os.getuid()).pw_name
    except KeyError:
        return str(os.getuid())


def as_root_of_own_namespace(given: Sequence[str]) -> None:
    """Not root: the whole rebuild runs again as root of a user namespace of its own, whose other
    IDs are the user's subordinate ones, which the chroot's files of other owners take."""
    if os.getuid() == 0:
        return
    if shutil.which("newuidmap") is None:
        die(
            "missing uidmap, whose newuidmap maps the subordinate IDs; install it with: sudo"
            " packaging/install-prerequisites"
        )
    namespace = ["unshare", "--user", "--map-auto", "--map-root-user", "--mount"]
    if not succeeds([*namespace, "true"]):
        die(subordinate_refusal(user_name(), readable_texts(["/etc/subuid", "/etc/subgid"])))
    sys.stdout.flush()
    os.execvp("unshare", [*namespace, "--", sys.argv[0], *given])


def builder_id() -> int:
    """The chroot's ordinary user, who builds: in a user namespace, the first of its own IDs; as
    the machine's root, an ID that no user or group of the machine has, so that no process of
    theirs may touch the build's."""
    with open("/proc/self/uid_map") as mapping:
        if mapping.readline().split()[:2] != ["0", "0"]:
            return 1000
    builder = 64100
    while known_id(builder):
        builder += 1
    return builder


def known_id(number: int) -> bool:
    for lookup in (pwd.getpwuid, grp.getgrgid):
        try:
            lookup(number)
            return True
        except KeyError:
            pass
    return False


# --- 1. DIST, verified before anything is made of it


def c_sorted(names: Iterable[str]) -> list[str]:
    return sorted(names, key=os.fsencode)


def top_files(dist: Path) -> list[str]:
    """The regular files of DIST's top folder (no link, no folder), sorted as the C locale
    sorts."""
    return c_sorted(
        entry.name for entry in os.scandir(dist) if entry.is_file(follow_symlinks=False)
    )


def every_file(dist: Path) -> list[str]:
    """Every regular file under DIST, by its path from DIST, sorted as the C locale sorts."""
    found = []
    for folder, _, files in os.walk(dist):
        for name in files:
            path = os.path.join(folder, name)
            if stat.S_ISREG(os.lstat(path).st_mode):
                found.append(os.path.relpath(path, dist))
    return c_sorted(found)


def unverified(dist: Path, listed: Sequence[sums.Sum]) -> str | None:
    """What fails of DIST against its SHA256SUMS LISTED, or None where every file matches."""
    if not listed:
        return f"{sums.NAME}: no properly formatted checksum lines found"
    for one in listed:
        try:
            digest = sums.digest(dist / one.name)
        except OSError as error:
            return f"{one.name}: FAILED open or read ({error.strerror})"
        if digest != one.digest:
            return f"{one.name}: FAILED"
    return None


def verify_sums(dist: Path) -> list[sums.Sum]:
    if not (dist / sums.NAME).is_file():
        die(f"{dist} has no SHA256SUMS: it is no release folder")
    try:
        listed = sums.read(dist)
    except (OSError, ValueError) as error:
        die(f"{dist} does not verify against its SHA256SUMS: {error}")
    failed = unverified(dist, listed)
    if failed is not None:
        die(f"{dist} does not verify against its SHA256SUMS: {failed}")
    names = {one.name for one in listed}
    unlisted = [name for name in top_files(dist) if name not in UNLISTED and name not in names]
    if unlisted:
        die(f"SHA256SUMS in {dist} does not list {', '.join(unlisted)}: they cannot be verified")
    return listed


def verify_signature(dist: Path, keyring: str, fingerprint: str) -> None:
    if not (dist / "SHA256SUMS.asc").is_file():
        die(f"{dist} has no SHA256SUMS.asc to check by the key {fingerprint}")
    good, said = signed_by(dist, Path(keyring), fingerprint)
    if not good:
        last = said.rstrip("\n").split("\n")[-1]
        die(
            f"SHA256SUMS.asc in {dist} is not a good signature by {fingerprint} of {keyring}:"
            f" {last}"
        )


# --- the parts, as the .buildinfo files name them: sequence-report_VERSION_PART.buildinfo


@dataclass
class Parts:
    version: str
    records: dict[str, buildinfo.BuildInfo]  # by part, in the order of their files' names
    files: dict[str, Path]
    made_by: dict[str, str]  # each file that a part made, as its .buildinfo lists it

    @property
    def names(self) -> list[str]:
        return list(self.records)

    def part_of(self, file: str) -> str | None:
        """The part that made a FILE of DIST's top folder, as the .buildinfo files say; for a
        .buildinfo, the part that its name ends in."""
        part = self.made_by.get(file)
        if part is None and file.endswith(".buildinfo"):
            part = file.rsplit("_", 1)[-1].removesuffix(".buildinfo")
        return part or None


def part_name(name: str) -> tuple[str, str]:
    """The version and part of a .buildinfo's NAME, sequence-report_VERSION_PART.buildinfo:
    the version up to its last _, the part after its first."""
    middle = name.removeprefix("sequence-report_").removesuffix(".buildinfo")
    return middle.rsplit("_", 1)[0], middle.split("_", 1)[1]


def read_parts(dist: Path) -> Parts:
    files = [
        dist / name
        for name in c_sorted(os.listdir(dist))
        if fnmatch.fnmatchcase(name, "sequence-report_*_*.buildinfo")
    ]
    if not files:
        die(
            f"{dist} has no .buildinfo files, which say what its parts were built with: it"
            " cannot be rebuilt"
        )
    parts = Parts("", {}, {}, {})
    for file in files:
        version, part = part_name(file.name)
        parts.version = parts.version or version
        if version != parts.version:
            die(f"{dist} holds .buildinfo files of two versions, {parts.version} and {version}")
        if not PLAIN_VERSION.fullmatch(version) or not PLAIN_NAME.fullmatch(part):
            die(
                f"{file.name} is not named sequence-report_VERSION_PART.buildinfo, of a plain"
                " version and part"
            )
        record = buildinfo.read(file)
        parts.records[part] = record
        parts.files[part] = file
        for made in record.files:
            parts.made_by[made.name] = part
    return parts


# --- the table of the release's own source, read as data


def read_table(dist: Path, archive: str, version: str, scratch: Path) -> Table:
    """The table of the archive's tree, which names each target's runtime, read as data by this
    checkout's reader (cmake/targets.cmake): nothing of the archive is run, nor unpacked here but
    the two files that the table is read from."""
    tree = scratch / "table"
    (tree / "cmake").mkdir(parents=True)
    try:
        with tarfile.open(dist / archive, "r:gz") as packed:
            for file in ("cmake/targets.cmake", "CMakePresets.json"):
                member = f"sequence-report-{version}/{file}"
                try:
                    found = packed.getmember(member)
                    data = packed.extractfile(found) if found.isfile() else None
                except KeyError:
                    data = None
                if data is None:
                    die(f"{archive} holds no {member}, which the table of targets is read from")
                (tree / file).write_bytes(data.read())
    except (OSError, tarfile.TarError, EOFError) as error:
        die(f"cannot read {archive}: {error}")
    try:
        table = targets_table.read_as_data(tree, CHECKOUT)
    except Refusal as refusal:
        die(f"the table of {archive} does not read: {refusal}")
    check_table(table, archive)
    return table


def check_table(table: Table, archive: str) -> None:
    """Every word that the rebuild takes from the table is a plain name."""
    for name in [target.name for target in table.targets] + [i.name for i in table.images]:
        if not PLAIN_NAME.fullmatch(name):
            die(f"the table of {archive} names a target {name}")
    for runtime in table.runtimes:
        folder = runtime.folder or "-"
        packages = ",".join(runtime.packages) or "-"
        if not (
            PLAIN_NAME.fullmatch(runtime.name)
            and folder in ("-", f"build/runtime/{runtime.name}")
            and RUNTIME_PACKAGES.fullmatch(packages)
        ):
            die(f"the table of {archive} names the runtime {runtime.name} {folder} {packages}")
    for target in table.targets:
        for package in wine(target):
            if not PACKAGE.fullmatch(package):
                die(f"the table of {archive} names the package {package} for {target.name}")


def wine(target: targets_table.Target) -> list[str]:
    """The packages of Wine that a Windows target's tools name."""
    if target.system != "Windows":
        return []
    return [package for package in target.packages if package.startswith("wine")]


# --- which parts are rebuilt


def with_makers(chosen: Sequence[str], table: Table) -> list[str]:
    """The parts that the release makes the CHOSEN ones with, which are rebuilt with them: the
    native target, the one built by the release preset, which the release takes its version and
    what it asks for before any build from; for the source packages, whose copyright file a
    dynamic program's build gives, the first dynamic target with a .deb; and for the images,
    every target that has one."""
    rebuilding = set(chosen)
    added: list[str] = []
    if table.native.name not in rebuilding:
        added.append(table.native.name)
    if "source" in rebuilding:
        dynamic = next((t.name for t in table.targets if t.link == "dynamic" and t.deb), None)
        if dynamic is not None and dynamic not in rebuilding:
            added.append(dynamic)
    if "images" in rebuilding:
        for image in table.images:
            if image.name not in rebuilding and image.name not in added:
                added.append(image.name)
    return added


def choose(chosen: Sequence[str], parts: Parts, table: Table, dist: Path) -> list[str]:
    """The parts to rebuild, the CHOSEN ones (by default all) and those that they are made
    with."""
    chosen = list(chosen) or parts.names
    added = with_makers(chosen, table)
    for part in added:
        if part not in parts.records:
            die(f"{' '.join(chosen)} needs {part}, which {dist} has no .buildinfo of")
        chosen.append(part)
    if added:
        say(f"Rebuilding {' '.join(added)} too, which the release makes with them")
    return chosen


# --- 2. the environment: every package that the chosen parts' builds used, at its version


@dataclass
class Environment:
    """What the chroot is made of: the packages to install (NAME[:ARCH][=VERSION]), the
    runtimes' packages to download (NAME:ARCH=VERSION), the architectures, and the release's
    SOURCE_DATE_EPOCH."""

    includes: list[str]
    downloads: list[str]
    architectures: list[str]
    epoch: str
    runtime_versions: dict[str, str] = field(default_factory=dict)


def qualified(entry: buildinfo.Entry) -> str:
    return entry.name if entry.architecture is None else f"{entry.name}:{entry.architecture}"


def unique(words: Iterable[str]) -> list[str]:
    return list(dict.fromkeys(words))


def runtime_targets(table: Table) -> dict[str, str]:
    """The target whose runtime each package (NAME:ARCH) is, of the runtimes that are unpacked
    into a folder of their own, in the table's order."""
    return {
        package: runtime.name
        for runtime in table.runtimes
        if runtime.folder is not None
        for package in runtime.packages
    }


def environment(
    chosen: Sequence[str], parts: Parts, table: Table, archive: str, native: str
) -> Environment:
    """What the CHOSEN parts' .buildinfo files record: Installed-Build-Depends, what was
    installed on the machine, and Fetched-Build-Depends, a target's runtime, which its build
    found unpacked into build/runtime/NAME and which is therefore downloaded, not installed."""
    rebuilding = set(chosen)
    owners = runtime_targets(table)
    versions: dict[str, str] = {}
    fetched: dict[str, str] = {}
    architectures = [native]
    epoch = ""
    for part in chosen:
        record, name = parts.records[part], parts.files[part].name
        if record.build_architecture != native:
            built_on = record.build_architecture
            die(
                f"{part} was built on {built_on}, and this machine is {native}: rebuild it on"
                f" {built_on}"
            )
        this_epoch = record.environment.get("SOURCE_DATE_EPOCH", "")
        if not re.fullmatch(r"[0-9]+", this_epoch):
            die(f"{name} records no SOURCE_DATE_EPOCH in its Environment")
        if epoch and epoch != this_epoch:
            die(f"the .buildinfo files record two SOURCE_DATE_EPOCHs, {epoch} and {this_epoch}")
        epoch = this_epoch
        for package in record.installed:
            if package.architecture is not None and package.architecture != "all":
                architectures.append(package.architecture)
            key = qualified(package)
            previous = versions.get(key)
            if previous is not None and previous != package.version:
                die(
                    f"the .buildinfo files record {key} at two versions, {previous} and"
                    f" {package.version}"
                )
            versions[key] = package.version
        for package in record.fetched:
            key = qualified(package)
            if owners.get(key) != part:
                die(
                    f"{name} records {key} as fetched, which {archive}'s table names as no"
                    f" runtime of {part}"
                )
            architectures.append(package.architecture or native)
            fetched[key] = package.version
    extras = list(EXTRAS)
    # A Windows build makes a Wine prefix before its traced build, for its tests: Wine as the
    # table names it for the target. And osslsigncode attach-signature writes nothing where it
    # finds no CA bundle to check the signature by, which update-ca-certificates writes and no
    # package's list of files names, so that no trace can tell it: ca-certificates.
    for target in table.targets:
        if target.system != "Windows" or target.name not in rebuilding:
            continue
        extras.append("ca-certificates")
        for tool in wine(target):
            extras.append(tool)
            if ":" in tool:
                architectures.append(tool.split(":", 1)[1])
    includes = [f"{name}={version}" for name, version in versions.items()]
    includes += [name for name in extras if name not in versions]
    downloads = []
    for name, owner in owners.items():
        if owner not in rebuilding:
            continue
        if name not in fetched:
            die(
                f"{parts.files[owner].name} records no version of {name}, which {archive}'s"
                f" table names as {owner}'s runtime"
            )
        downloads.append(f"{name}={fetched[name]}")
    return Environment(sorted(includes), downloads, unique(architectures), epoch, fetched)


# --- the apt sources


def machine_sources() -> list[str]:
    """Every one of this machine's apt sources that holds anything."""
    found = [MACHINE_SOURCES[0]]
    for pattern in (*MACHINE_SOURCES[1:], DEB822_SOURCES):
        found += sorted(str(path) for path in Path("/").glob(pattern.lstrip("/")))
    return [path for path in found if os.path.isfile(path) and os.path.getsize(path) > 0]


def copy_name(number: int, source: str) -> str:
    """The name of the NUMBERth copy of SOURCE, which says its form, by which apt and mmdebstrap
    tell the two apart."""
    name = f"{number}-{os.path.basename(source)}"
    return name if name.endswith((".sources", ".list")) else f"{name}.list"


def first_suite(texts: Iterable[str]) -> str:
    """The suite that the first entry of the sources TEXTS names: the first word of a Suites
    field, or the word of a one-line entry after its options and its URI."""
    for text in texts:
        for line in text.splitlines():
            words = line.split()
            if words[:1] == ["Suites:"]:
                return words[1] if len(words) > 1 else ""
            if words[:1] == ["deb"]:
                options = False
                for word in words[1:]:
                    # Options between brackets, which may stand apart from their words.
                    if word.startswith("[") or options:
                        options = not word.endswith("]")
                    elif not re.match(r"[a-z]+:", word):
                        return word
    return ""


def backports_suite(suite: str) -> str:
    return f"{suite.split('-', 1)[0]}-backports"


# --- the chroot, made unless it is kept


def short_hash(text: str) -> str:
    return hashlib.sha256(text.encode()).hexdigest()[:16]


def lines_of(words: Sequence[str]) -> str:
    """WORDS a line each, as printf '%s\\n' writes them: one empty line for none."""
    return "".join(f"{word}\n" for word in words) if words else "\n"


def chroot_key(made: Environment, sources_text: str) -> str:
    """The name of the chroot, from everything that it is made of."""
    return short_hash(
        " ".join(MAKING)
        + "\n"
        + lines_of(made.includes)
        + "--\n"
        + lines_of(made.downloads)
        + " ".join(["--", *made.architectures])
        + "\n"
        + sources_text
    )


@dataclass(frozen=True)
class Lacking:
    old: list[str]
    backports: list[str]


def lacking(wanted: Iterable[str], versions: dict[str, set[str]], native: str) -> Lacking:
    """What of WANTED (NAME[:ARCH]=VERSION) the archive, whose VERSIONS of each NAME:ARCH are
    given, lacks: a backport, by Debian's rule for its version (~bpoNN+M), of the suite
    CODENAME-backports, which the sources may not name; anything else, of an older archive."""
    old: list[str] = []
    backports: list[str] = []
    for item in wanted:
        package, _, version = item.partition("=")
        if ":" not in package:
            package = f"{package}:{native}"
        if version in versions.get(package, set()):
            continue
        (backports if BACKPORT.search(version) else old).append(f"{package} {version}")
    return Lacking(old, backports)


def refuse_lacking(found: Lacking, said_sources: str, suite: str) -> None:
    if found.old:
        die(
            f"the archive of {said_sources} lacks the recorded {', '.join(found.old)}: rebuild"
            " with --sources naming a snapshot of the archive from the release's time"
        )
    if found.backports:
        die(
            f"the archive of {said_sources} lacks the recorded {', '.join(found.backports)}, of"
            f" the suite {backports_suite(suite)}, which they do not name: give --sources a file"
            ' that names it too (packaging/README.md, "Rebuild a release")'
        )


def apt_settings(
    scratch: Path, lists: Path, architectures: Sequence[str], native: str
) -> dict[str, str]:
    """apt's state for the sources alone: their own lists, kept beside the chroots so that a
    second look fetches only what changed, and nothing of this machine's packages or
    preferences."""
    return {
        "Dir::Etc::SourceList": "/dev/null",
        "Dir::Etc::SourceParts": str(scratch / "apt" / "sources"),
        "Dir::State::Lists": str(lists),
        "Dir::State::status": "/dev/null",
        "Dir::Etc::Preferences": "/dev/null",
        "Dir::Etc::PreferencesParts": str(scratch / "apt" / "none"),
        "Dir::Cache": str(scratch / "apt" / "cache"),
        "Dir::Cache::pkgcache": "",
        "Dir::Cache::srcpkgcache": "",
        "APT::Sandbox::User": "root",
        "APT::Architectures": ",".join(architectures),
        "APT::Architecture": native,
    }


def archive_versions(settings: dict[str, str], names: Iterable[str]) -> dict[str, set[str]]:
    """The versions that the sources' lists have of each package NAME[:ARCH], by NAME:ARCH, as
    apt's cache of those lists reads them."""
    apt_pkg.init_config()
    for name, value in settings.items():
        apt_pkg.config.set(name, value)
    apt_pkg.init_system()
    cache = apt_pkg.Cache(None)
    native = settings["APT::Architecture"]
    found: dict[str, set[str]] = {}
    for name in names:
        package, _, architecture = name.partition(":")
        architecture = architecture or native
        try:
            versions = cache[package, native if architecture == "all" else architecture]
        except KeyError:
            continue
        found[f"{package}:{architecture}"] = {str(v.ver_str) for v in versions.version_list}
    return found


def human_size(size: int) -> str:
    """SIZE in bytes as du -h writes it: powers of 1024, rounded up, a tenth shown below 10."""
    if size < 1024:
        return str(size)
    for power, unit in enumerate("KMGTPE", 1):
        scale = 1024**power
        tenths = -(-size * 10 // scale)
        if tenths < 100:
            return f"{tenths // 10}.{tenths % 10}{unit}"
        whole = -(-size // scale)
        if whole < 1024 or unit == "E":
            return f"{whole}{unit}"
    raise AssertionError("unreachable")


def disk_usage(path: Path) -> int:
    """The bytes that PATH takes on disk, each file once however many links it has, as du
    counts them."""
    seen: set[tuple[int, int]] = set()
    total = 0
    for folder, folders, files in os.walk(path):
        for name in [folder] + [os.path.join(folder, one) for one in folders + files]:
            try:
                info = os.lstat(name)
            except OSError:
                continue
            if (info.st_dev, info.st_ino) not in seen:
                seen.add((info.st_dev, info.st_ino))
                total += info.st_blocks * 512
    return total


def last_lines(path: Path, count: int) -> list[str]:
    try:
        return path.read_text(errors="replace").splitlines()[-count:]
    except OSError:
        return []


def shown(path: Path) -> str:
    return os.path.relpath(path, CHECKOUT)


class Timer:
    def __init__(self) -> None:
        self.start = time.monotonic()

    def seconds(self) -> int:
        return int(time.monotonic() - self.start)


def say(line: str) -> None:
    print(line, flush=True)


def make_chroot(
    made: Environment,
    chroot_file: Path,
    copies: Sequence[Path],
    said_sources: str,
    suite: str,
    scratch: Path,
    native: str,
) -> None:
    kept = chroot_file.parent
    sources_text = "".join(copy.read_text() for copy in copies)
    lists = kept / f"lists-{short_hash(' '.join(made.architectures) + chr(10) + sources_text)}"
    (lists / "partial").mkdir(parents=True, exist_ok=True)
    settings = apt_settings(scratch, lists, made.architectures, native)
    options = [word for name, value in settings.items() for word in ("-o", f"{name}={value}")]
    log = scratch / "apt-update.log"
    with open(log, "wb") as output:
        updated = subprocess.run(
            ["apt-get", *options, "-q", "update"],
            stdin=subprocess.DEVNULL,
            stdout=output,
            stderr=subprocess.STDOUT,
        )
    if updated.returncode != 0:
        die(f"apt-get update from {said_sources} fails: {chr(10).join(last_lines(log, 3))}")
    wanted = [item for item in made.includes + made.downloads if "=" in item]
    versions = archive_versions(settings, [item.partition("=")[0] for item in wanted])
    refuse_lacking(lacking(wanted, versions, native), said_sources, suite)
    architectures = " ".join(made.architectures)
    say(
        f"Making the chroot of {len(made.includes)} packages and {len(made.downloads)} runtime"
        f" packages for {architectures} from {said_sources}"
    )
    timer = Timer()
    lists_folder = shlex.quote(str(lists))
    hooks = [
        '--setup-hook=mkdir -p "$1/var/lib/apt/lists" &&'
        f' cp -a {lists_folder}/. "$1/var/lib/apt/lists/" &&'
        ' rm -rf "$1/var/lib/apt/lists/partial" "$1/var/lib/apt/lists/lock"'
    ]
    if made.downloads:
        hooks.append(
            '--customize-hook=mkdir -p "$1/var/cache/runtime" && chroot "$1" sh -c'
            " 'cd /var/cache/runtime && apt-get -q -o APT::Sandbox::User=root download"
            f" {' '.join(made.downloads)}'"
        )
    made_file = scratch / "chroot.tar.zst"
    log = scratch / "mmdebstrap.log"
    # In a mount namespace of its own: mmdebstrap mounts /proc and the rest in the chroot, and
    # a mount that it fails to undo, busy at its end, then goes with the namespace.
    command = [
        *("unshare", "--mount", "--propagation", "private", "--", "mmdebstrap", *MAKING),
        f"--architectures={','.join(made.architectures)}",
        f"--include={','.join(made.includes)}",
        *hooks,
        suite,
        str(made_file),
        *(str(copy) for copy in copies),
    ]
    with open(log, "wb") as output:
        result = subprocess.run(
            command, stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT
        )
    if result.returncode != 0:
        shutil.move(log, kept / "mmdebstrap.log")
        said = [
            line[:300]
            for line in last_lines(kept / "mmdebstrap.log", 1 << 30)
            if not line.startswith("E: setup failed: ")
        ]
        sys.stdout.flush()
        for line in said[-20:]:
            print(line, file=sys.stderr)
        die(
            "mmdebstrap cannot make the chroot: its last words are above, and all of them in"
            f" {shown(kept)}/mmdebstrap.log"
        )
    shutil.move(made_file, chroot_file)
    size = human_size(disk_usage(chroot_file))
    say(f"Made {shown(chroot_file)} in {timer.seconds()} s: {size} packed")


# --- 4. the rebuild, in the chroot unpacked afresh, by its ordinary user


def add_modes(mode: int, folder: bool) -> int:
    """MODE as chmod u+rwX,go+rX,go-w makes it."""
    executable = folder or bool(mode & 0o111)
    mode |= 0o644 | (0o755 if executable else 0)
    return mode & ~0o022


def own_tree(top: Path, owner: int) -> None:
    """TOP and everything in it readable by all, written by its owner alone, and owned by
    OWNER; links are not followed."""
    for folder, folders, files in os.walk(top):
        for path in [folder] + [os.path.join(folder, one) for one in folders + files]:
            info = os.lstat(path)
            if not stat.S_ISLNK(info.st_mode):
                os.chmod(path, add_modes(stat.S_IMODE(info.st_mode), stat.S_ISDIR(info.st_mode)))
            os.chown(path, owner, owner, follow_symlinks=False)


def half_of(processors: Iterable[int]) -> str:
    """Half of the processors, at least one, the first of them."""
    listed = sorted(processors)
    return ",".join(str(number) for number in listed[: (len(listed) + 1) // 2])


def packager(dist: Path) -> str:
    """The packager that the release's .dsc names, to rebuild as."""
    for dsc in c_sorted(os.listdir(dist)):
        if fnmatch.fnmatchcase(dsc, "sequence-report_*.dsc"):
            try:
                with open(dist / dsc, encoding="utf-8") as file:
                    found = deb822.Dsc(file).get("Maintainer", "")
            except (OSError, UnicodeDecodeError):
                found = ""
            if found:
                return str(found)
    die(f"{dist} has no .dsc whose Maintainer names the packager to rebuild as")


def unpack_runtimes(
    root: Path, tree: str, table: Table, rebuilding: set[str], made: Environment, chroot: Path
) -> None:
    """Each target's runtime, as packaging/install-prerequisites unpacks it, in the table's
    order, into the tree that the source archive is unpacked over in the chroot: it holds no
    build folder."""
    debs: dict[str, list[Path]] = {}
    for runtime in table.runtimes:
        if runtime.folder is None or runtime.name not in rebuilding:
            continue
        for package in runtime.packages:
            deb = root / "var/cache/runtime" / deb_name(package, made.runtime_versions[package])
            if not deb.is_file():
                die(f"the chroot holds no {deb}; remove {shown(chroot)} and rebuild")
            debs.setdefault(runtime.folder, []).append(deb)
    for folder, files in debs.items():
        try:
            unpack_runtime(root / tree.lstrip("/") / folder, files)
        except (Refusal, OSError, KeyError):
            die(f"cannot unpack {' '.join(str(deb) for deb in files)} into {folder}")


def release_in_chroot(
    root: Path,
    builder: int,
    half: str,
    tree: str,
    archive: str,
    epoch: str,
    release: list[str],
    log: Path,
) -> bool:
    """The chroot as a machine's root (pipeline/enter_root.py), offline, the source archive
    unpacked and released there by the chroot's user, who can gain no privilege, with the same
    files whatever umask the rebuild is started with."""
    command = [
        *("unshare", "--mount", "--propagation", "private", "--net", "--pid", "--fork", "--"),
        *(str(ENTER_ROOT), str(root)),
        *("setpriv", f"--reuid={builder}", f"--regid={builder}", "--clear-groups"),
        *("--no-new-privs", "--", "env", "-i", f"HOME={HOME}", "USER=rebuilder"),
        *("LOGNAME=rebuilder", f"PATH={PATH}", f"SOURCE_DATE_EPOCH={epoch}"),
        *("taskset", "-c", half, "sh", "-c"),
        'umask 022 && cd "${0%/*}" && tar -xzf "$1" && cd "$0" && shift && exec "$@"',
        *(tree, archive, *release),
    ]
    with open(log, "wb") as output:
        return (
            subprocess.run(
                command, stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT
            ).returncode
            == 0
        )


# --- 5. every file of DIST against the rebuild's


def signed_text(data: bytes) -> bytes:
    """The text that an inline signature DATA signs, as gpg gives it back: its lines after the
    armor's header, dash-escaping undone, up to the signature."""
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    state = 0
    text = []
    for line in lines:
        if state == 0 and line == b"-----BEGIN PGP SIGNED MESSAGE-----":
            state = 1
        elif state == 1 and line == b"":
            state = 2
        elif state == 2:
            if line == b"-----BEGIN PGP SIGNATURE-----":
                break
            text.append((line[2:] if line.startswith(b"- ") else line) + b"\n")
    return b"".join(text)


def same_bytes(left: Path, right: Path) -> bool:
    try:
        return filecmp.cmp(left, right, shallow=False)
    except OSError:
        return False


def where_it_differs(published: Path, rebuilt: Path) -> list[str]:
    """Where diffoscope finds them to differ, and its first lines on each side, past the two that
    name the files."""
    if shutil.which("diffoscope") is None:
        return []
    result = subprocess.run(
        ["diffoscope", "--text", "-", "--no-progress", published, rebuilt],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
    )
    counts = {"where": 0, "removed": 0, "added": 0}
    shown_lines = []
    for line in result.stdout.decode(errors="replace").splitlines()[2:]:
        if "├── " in line:
            kind = "where"
        elif re.match(r"(│ )*-", line):
            kind = "removed"
        elif re.match(r"(│ )*\+", line):
            kind = "added"
        else:
            continue
        if counts[kind] < 3:
            shown_lines.append(f"    {line}")
        counts[kind] += 1
    return shown_lines


@dataclass
class Comparison:
    """What the files of DIST are compared with: the rebuild's, the repositories made again from
    the rebuilt packages (None where they could not be), and which parts were rebuilt."""

    dist: Path
    rebuilt: Path
    repositories: Path | None
    repositories_log: Path
    parts: Parts
    rebuilding: set[str]
    archive: str
    whole: bool

    def part_rebuilt(self, file: str) -> bool:
        part = self.parts.part_of(file)
        return part is not None and part in self.rebuilding

    def compared(self, file: str, rebuilt: Path) -> list[str]:
        if not rebuilt.exists():
            return [f"differs {file}: the rebuild did not make it"]
        if same_bytes(self.dist / file, rebuilt):
            return [f"identical {file}"]
        return [f"differs {file}", *where_it_differs(self.dist / file, rebuilt)]

    def parts_not_rebuilt(self, file: str) -> str:
        """The parts, not rebuilt, of the packages that a repository's FILE lists: an apt
        index, those of its architecture; the rest of apt, every .deb; of dnf, every binary
        .rpm."""
        if fnmatch.fnmatchcase(file, "apt/dists/*/binary-*/*"):
            architecture = file.split("/binary-", 1)[1].split("/", 1)[0]
            pattern = f"sequence-report_*_{architecture}.deb"
        elif file.startswith("apt/"):
            pattern = "*.deb"
        else:
            pattern = "*.rpm"
        missed = set()
        for package in os.listdir(self.dist):
            if not fnmatch.fnmatchcase(package, pattern) or package.endswith(".src.rpm"):
                continue
            if not (self.dist / package).is_file() or self.part_rebuilt(package):
                continue
            missed.add(self.parts.part_of(package) or package)
        return " ".join(c_sorted(missed))

    def verdict(self, file: str) -> list[str]:
        """FILE's line, and what diffoscope shows of it where it differs."""
        if fnmatch.fnmatchcase(file, "*/Release.gpg") or file == "SHA256SUMS.asc":
            return [f"not-rebuilt {file}: a signature, which only the release key makes"]
        if fnmatch.fnmatchcase(file, "*/repomd.xml.asc") or file.startswith("sigstore/"):
            return [f"not-rebuilt {file}: a signature, which only the release key makes"]
        if file in ("sequence-report-release-key.asc", "sequence-report-release-key.gpg"):
            return [f"not-rebuilt {file}: the release key"]
        if file == self.archive:
            return [
                f"not-rebuilt {file}: the source archive, which everything is rebuilt from and"
                " SHA256SUMS vouches for"
            ]
        if fnmatch.fnmatchcase(file, "apt/pool/*.deb") or fnmatch.fnmatchcase(file, "rpm/*.rpm"):
            return self.repository_copy(file)
        if file.startswith(("apt/", "rpm/")):
            return self.repository_index(file)
        if file == "SHA256SUMS" or file.endswith(".cdx.json"):
            if self.whole:
                return self.compared(file, self.rebuilt / file)
            return [f"not-rebuilt {file}: made from every part, so rebuilt only when all are"]
        part = self.parts.part_of(file)
        if part is None:
            return [f"not-rebuilt {file}: no .buildinfo names it, so no part makes it"]
        if part not in self.rebuilding:
            return [f"not-rebuilt {file}: its part, {part}, was not named"]
        return self.compared(file, self.rebuilt / file)

    def repository_copy(self, file: str) -> list[str]:
        """A repository's copy of a published package: that package's bytes, or it is not the
        same."""
        package = file.rsplit("/", 1)[-1]
        if not (self.dist / package).is_file() or not same_bytes(
            self.dist / file, self.dist / package
        ):
            return [
                f"differs {file}: not the bytes of {package}, which it stands for in the"
                " repository"
            ]
        if not self.part_rebuilt(package):
            part = self.parts.part_of(package) or "none"
            return [f"not-rebuilt {file}: a copy of {package}, whose part, {part}, was not rebuilt"]
        return self.compared(file, self.rebuilt / package)

    def repository_index(self, file: str) -> list[str]:
        missed = self.parts_not_rebuilt(file)
        if missed:
            return [
                f"not-rebuilt {file}: it lists packages of parts that were not rebuilt, {missed}"
            ]
        if self.repositories is None:
            said = (last_lines(self.repositories_log, 1) or [""])[0]
            return [f"not-rebuilt {file}: the repositories could not be made again ({said})"]
        if file.endswith("/InRelease"):
            release = self.repositories / f"{file.removesuffix('InRelease')}Release"
            try:
                same = signed_text((self.dist / file).read_bytes()) == release.read_bytes()
            except OSError:
                same = False
            return [f"{'identical' if same else 'differs'} {file} (the text that it signs)"]
        return self.compared(file, self.repositories / file)


def remade_repositories(
    dist: Path, rebuilt: Path, parts: Parts, rebuilding: set[str], epoch: str, scratch: Path
) -> Path | None:
    """The repositories' metadata, made again from the packages rebuilt; None where they could
    not be."""
    folder = scratch / "repositories"
    folder.mkdir()
    for name in top_files(rebuilt):
        part = parts.part_of(name)
        if name.endswith((".deb", ".rpm")) and part is not None and part in rebuilding:
            shutil.copyfile(rebuilt / name, folder / name)
    with open(scratch / "repositories.log", "wb") as log:
        made = subprocess.run(
            [CHECKOUT / "packaging" / "signing" / "repositories", folder],
            env={**os.environ, "SOURCE_DATE_EPOCH": epoch},
            stdin=subprocess.DEVNULL,
            stdout=log,
            stderr=subprocess.STDOUT,
        )
    return folder if made.returncode == 0 else None


def counted(lines: Iterable[str]) -> tuple[int, int, int]:
    verdicts = [line.split(" ", 1)[0] for line in lines]
    return verdicts.count("identical"), verdicts.count("differs"), verdicts.count("not-rebuilt")


# --- the rebuild, step by step


def needed_tools(keyring: str, dist: Path) -> list[tuple[str, str]]:
    needed = [
        ("mmdebstrap", "mmdebstrap"),
        ("zstd", "zstd"),
        ("util-linux", "unshare"),
        ("util-linux", "setpriv"),
        ("dpkg", "dpkg-deb"),
        ("cmake", "cmake"),
    ]
    if keyring:
        needed.append(("gpgv", "gpgv"))
    if (dist / "apt").is_dir():
        needed.append(("apt-utils", "apt-ftparchive"))
    if (dist / "rpm").is_dir():
        needed.append(("createrepo-c", "createrepo_c"))
    return needed


def rebuild(arguments: list[str]) -> int:
    timer = Timer()
    options = parse(arguments)
    check_options(options)
    dist = Path(os.path.realpath(options.dist))
    keyring, keyring_note = find_keyring(options.keyring, dist)
    as_root_of_own_namespace(arguments)
    if keyring_note:
        say(keyring_note)
    builder = builder_id()
    refuse_missing(needed_tools(keyring, dist))

    listed = verify_sums(dist)
    unchecked = ""
    if keyring:
        verify_signature(dist, keyring, options.fingerprint)
        say(
            f"SHA256SUMS is signed by {options.fingerprint.upper()}, and every file of {dist} matches it"
        )
    else:
        unchecked = (
            "who made the release was not checked: SHA256SUMS came in the same download as the"
            " files"
        )
        say(
            f"Unsigned: {unchecked}, and only vouches that they are whole; give --keyring and"
            " --fingerprint to check SHA256SUMS.asc by the release key"
        )
    parts = read_parts(dist)
    archive = f"sequence-report-{parts.version}.tar.gz"
    if archive not in {one.name for one in listed}:
        die(
            f"SHA256SUMS in {dist} lists no source archive {archive}, which everything is"
            " rebuilt from"
        )
    say(f"The source archive {archive} matches SHA256SUMS: everything is rebuilt from it")
    for part in options.chosen:
        if part not in parts.records:
            die(f"no part {part} in {dist}; its parts are: {' '.join(parts.names)}")

    with tempfile.TemporaryDirectory() as scratch_name:
        scratch = Path(scratch_name)
        os.chmod(scratch, 0o755)
        roots: list[Path] = []
        try:
            table = read_table(dist, archive, parts.version, scratch)
            chosen = choose(options.chosen, parts, table, dist)
            epoch = in_chroot(options, dist, scratch, parts, table, chosen, archive, builder, roots)
            return compare_all(dist, scratch, parts, set(chosen), archive, epoch, unchecked, timer)
        finally:
            for root in roots:
                shutil.rmtree(root, ignore_errors=True)


def in_chroot(
    options: Options,
    dist: Path,
    scratch: Path,
    parts: Parts,
    table: Table,
    chosen: list[str],
    archive: str,
    builder: int,
    roots: list[Path],
) -> str:
    """Makes the chroot (or takes the kept one), unpacks it into a folder that it adds to ROOTS,
    to be removed, releases the chosen parts there and keeps what the release made in
    build/rebuild/rebuilt; gives the release's SOURCE_DATE_EPOCH."""
    native = native_architecture()
    rebuilding = set(chosen)
    made = environment(chosen, parts, table, archive, native)
    sources = list(options.sources) or machine_sources()
    if not sources:
        die(
            "this machine names no apt sources: give --sources a sources.list or deb822 .sources"
            " file"
        )
    for folder in ("apt/sources", "apt/none", "apt/cache/archives/partial"):
        (scratch / folder).mkdir(parents=True, exist_ok=True)
    copies = []
    for number, source in enumerate(sources, 1):
        copy = scratch / "apt" / "sources" / copy_name(number, source)
        shutil.copyfile(source, copy)
        copies.append(copy)
    said_sources = ", ".join(sources)
    texts = [copy.read_text(errors="replace") for copy in copies]
    suite = first_suite(texts)
    if not suite:
        die(
            f"{said_sources} names no suite: give --sources a sources.list or deb822 .sources"
            " file"
        )
    kept = CHECKOUT / "build" / "rebuild"
    sources_text = "".join(copy.read_text() for copy in copies)
    chroot_file = kept / f"chroot-{chroot_key(made, sources_text)}.tar.zst"
    kept.mkdir(parents=True, exist_ok=True)

    if chroot_file.is_file() and chroot_file.stat().st_size > 0:
        say(
            f"The chroot of these {len(made.includes)} packages, {len(made.downloads)} runtime"
            f" packages and {' '.join(made.architectures)} is kept: {shown(chroot_file)}"
        )
    else:
        make_chroot(made, chroot_file, copies, said_sources, suite, scratch, native)

    root = Path(tempfile.mkdtemp(prefix="root.", dir=kept))
    roots.append(root)
    # Its device nodes are left out, which a user namespace may not make: enter_root gives it a
    # /dev.
    unpacked = subprocess.run(
        [
            *("tar", "--zstd", "--numeric-owner", "--xattrs", "--xattrs-include=*"),
            *("--exclude=./dev/*", "-xpf", chroot_file, "-C", root),
        ],
        stdin=subprocess.DEVNULL,
    )
    if unpacked.returncode != 0:
        die(f"cannot unpack {chroot_file}")
    os.chmod(root, 0o755)
    say(f"The chroot holds {human_size(disk_usage(root))}")
    tree = f"{HOME}/src/sequence-report-{parts.version}"
    inside = root / HOME.lstrip("/")
    with open(root / "etc/passwd", "a") as passwd:
        passwd.write(f"rebuilder:x:{builder}:{builder}:rebuilder:{HOME}:/bin/sh\n")
    with open(root / "etc/group", "a") as group:
        group.write(f"rebuilder:x:{builder}:\n")
    (inside / "src").mkdir(parents=True, exist_ok=True)
    (root / PUBLISHED.lstrip("/")).mkdir(parents=True, exist_ok=True)
    shutil.copy(dist / archive, inside / "src")
    for name in top_files(dist):
        shutil.copy(dist / name, root / PUBLISHED.lstrip("/"))
    unpack_runtimes(root, tree, table, rebuilding, made, chroot_file)
    own_tree(inside, builder)
    contact = packager(dist)
    whole = len(rebuilding) >= len(parts.names)
    only = [] if whole else ["--only", ",".join(chosen)]
    release = [
        *("packaging/release", "--contact", contact, "--no-tests"),
        *("--source-archive", f"../{archive}", *only, "--signatures-from", PUBLISHED),
    ]
    half = half_of(os.sched_getaffinity(0))
    say(
        f"Rebuilding {' '.join(chosen)} in the chroot, offline, as its user rebuilder"
        f" ({builder}), on the processors {half}, in {tree}:"
    )
    say(f"  SOURCE_DATE_EPOCH={made.epoch} {' '.join(release)}")
    built = Timer()
    log = scratch / "release.log"
    if not release_in_chroot(root, builder, half, tree, archive, made.epoch, release, log):
        print("==> the release's last words:", file=sys.stderr)
        for line in last_lines(log, 40):
            print(line, file=sys.stderr)
        die(f"the release failed in the chroot after {built.seconds()} s; nothing was compared")
    say(f"The release took {built.seconds()} s")
    # What it made is kept, to be looked into, until the next rebuild, owned as the rebuild is.
    rebuilt = kept / "rebuilt"
    shutil.rmtree(rebuilt, ignore_errors=True)
    shutil.move(root / tree.lstrip("/") / "build" / "dist", rebuilt)
    for folder, folders, files in os.walk(rebuilt):
        for path in [folder] + [os.path.join(folder, one) for one in folders + files]:
            os.chown(path, 0, 0, follow_symlinks=False)
    return made.epoch


def compare_all(
    dist: Path,
    scratch: Path,
    parts: Parts,
    rebuilding: set[str],
    archive: str,
    epoch: str,
    unchecked: str,
    timer: Timer,
) -> int:
    rebuilt = CHECKOUT / "build" / "rebuild" / "rebuilt"
    repositories = None
    if (dist / "apt").is_dir() or (dist / "rpm").is_dir():
        repositories = remade_repositories(dist, rebuilt, parts, rebuilding, epoch, scratch)
    comparison = Comparison(
        dist,
        rebuilt,
        repositories,
        scratch / "repositories.log",
        parts,
        rebuilding,
        archive,
        len(rebuilding) >= len(parts.names),
    )
    verdicts = []
    for file in every_file(dist):
        lines = comparison.verdict(file)
        for line in lines:
            say(line)
        verdicts.append(lines[0])
    identical, differing, skipped = counted(verdicts)
    said = f"; {unchecked}" if unchecked else ""
    say(
        f"{identical} identical, {differing} differ, {skipped} not rebuilt, in"
        f" {timer.seconds()} s; the rebuilt files are in {shown(rebuilt)}{said}"
    )
    return 1 if differing else 0


def native_architecture() -> str:
    return subprocess.run(
        ["dpkg", "--print-architecture"], capture_output=True, text=True, check=True
    ).stdout.strip()


def main(arguments: list[str]) -> int:
    # Status 1 says that a file differs, so every refusal here is 2.
    try:
        return rebuild(arguments)
    except Refusal as refusal:
        sys.stdout.flush()
        print(f"{PROGRAM}: {refusal}", file=sys.stderr)
        return 2
    except OSError as error:
        sys.stdout.flush()
        print(f"{PROGRAM}: {error.filename or ''}: {error.strerror}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    entry(PROGRAM, main)
