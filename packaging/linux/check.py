#!/usr/bin/python3 -IB
"""Checks the Linux programs and packages of a release, against what cmake/targets.cmake says
each target is:

  packaging/linux/check [DIST]      (by default build/dist; packaging/check-release runs it)

For every Linux target: the program is position-independent, static-pie or dynamic as the
table says, with a stack that is not executable, RELRO and immediate binding, and was compiled
and linked with the table's hardening flags; each of its packages holds the files it should,
with the modes it should, and its program, unpacked or installed into an empty root, prints the
report line (through the target's emulator); the .deb, where the table gives the target one, is
lintian-clean, and a static program's Built-Using names the packages of the C library and the
C++ runtime that the link took, no older than the archive's candidates of today (unless the
release was made with --allow-outdated-runtime); the .rpm is rpmlint-clean, with its fields
from the release. Every check runs, and they are counted at the end.
"""

import argparse
import filecmp
import gzip
import os
import re
import socket
import stat
import subprocess
import sys
import tarfile
import tempfile
import zlib
from collections.abc import Iterable, Sequence
from dataclasses import dataclass
from pathlib import Path, PurePosixPath

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # packaging/, the imports' root

from debian import debfile, deb822  # noqa: E402

from pipeline import targets  # noqa: E402
from pipeline.archive import Archive, RuntimePackage, runtime_packages  # noqa: E402
from pipeline.checks import Checks  # noqa: E402
from pipeline.command import TOP, entry, run  # noqa: E402
from pipeline.dist import Release  # noqa: E402
from pipeline.table import Table, Target, read  # noqa: E402

PROGRAM = "linux/check"
NEEDED = [
    ("lintian", "lintian"),
    ("rpmlint", "rpmlint"),
    ("rpm", "rpm"),
    ("groff-base", "groff"),
    ("binutils", "readelf"),
    ("ninja-build", "ninja"),
    ("dpkg", "dpkg-deb"),
    ("python3", "/usr/bin/python3"),
]
# The files that every tarball holds, and those that a static program's holds too.
TARBALL_FILES = (
    "usr/bin/sequence-report",
    "usr/share/man/man1/sequence-report.1.gz",
    "usr/share/doc/sequence-report/LICENSE",
)
STATIC_TARBALL_FILES = (
    "usr/share/doc/sequence-report/NOTICE",
    "usr/share/doc/sequence-report/LGPL-2.1",
)
DEB_FILES = (
    "usr/bin/sequence-report",
    "usr/share/man/man1/sequence-report.1.gz",
    "usr/share/doc/sequence-report/copyright",
    "usr/share/doc/sequence-report/changelog.gz",
)
# The directories that rpm's own packages own, which a package must not.
STANDARD_DIRECTORIES = ("/usr/share/man", "/usr/share/man/man1", "/usr/share/doc")
# What the control-flow flag marks the object file with: Debian 12's start files and libraries
# have no such marks, so the linked program cannot carry them.
CONTROL_FLOW_NOTES = (("-fcf-protection=", "IBT, SHSTK"), ("-mbranch-protection=", "BTI, PAC"))
# The owners that a user's tar gives a release's tarball: its own, root's names without root's
# numbers, or root's numbers without root's names.
OTHER_OWNERS = (
    ("--owner=builder:1234", "--group=builder:1234"),
    ("--owner=root:1234", "--group=root:1234"),
    ("--owner=0", "--group=0", "--numeric-owner"),
)


@dataclass(frozen=True)
class Context:
    """What every target's checks read: the release, the table and the archive's runtimes."""

    release: Release
    table: Table
    runtimes: tuple[RuntimePackage, ...]
    scratch: Path
    epoch: str
    rpm_home: Path
    rpmlint_config: Path


def wrong_modes(entries: Iterable[tuple[str, str]]) -> list[str]:
    """The "MODE PATH" of each entry that is neither a directory of 0755 nor a file of 0644 or,
    for the program, 0755: the modes a package gives whatever the builder's umask."""
    wrong = []
    for mode, path in entries:
        program = path.endswith("/bin/sequence-report")
        if mode == "drwxr-xr-x" or mode == "-rw-r--r--" or (program and mode == "-rwxr-xr-x"):
            continue
        wrong.append(f"{mode} {path}")
    return wrong


def tar_modes(archive: tarfile.TarFile) -> list[tuple[str, str]]:
    """Each member's mode and path, as tar -tv shows them."""
    kinds = {
        tarfile.DIRTYPE: stat.S_IFDIR,
        tarfile.SYMTYPE: stat.S_IFLNK,
        tarfile.CHRTYPE: stat.S_IFCHR,
        tarfile.BLKTYPE: stat.S_IFBLK,
        tarfile.FIFOTYPE: stat.S_IFIFO,
    }
    found = []
    for member in archive.getmembers():
        mode = stat.filemode(kinds.get(member.type, stat.S_IFREG) | member.mode)
        if member.islnk():
            mode = "h" + mode[1:]
        found.append((mode, member.name + "/" if member.isdir() else member.name))
    return found


def check_modes(checks: Checks, what: str, entries: Sequence[tuple[str, str]]) -> None:
    """The modes of a package's ENTRIES, of which a package that cannot be read has none."""
    wrong = wrong_modes(entries)
    for line in wrong:
        print(f"      {line}")
    if not entries:
        print("      no entries")
    checks.check(f"{what}: modes 0755 and 0644", bool(entries) and not wrong)


def unpack(archive: tarfile.TarFile, root: Path, strip: int) -> None:
    """The regular files and directories of ARCHIVE into ROOT, the first STRIP parts of their
    names left out, and nothing outside ROOT."""
    for member in archive.getmembers():
        parts = PurePosixPath(member.name).parts[strip:]
        if not parts or member.name.startswith("/") or ".." in parts:
            continue
        if not (member.isdir() or member.isfile()):
            continue
        member.name = "/".join(parts)
        archive.extract(member, root)


def readelf(words: list[str]) -> str:
    """What readelf says, in its own words: it translates its headings (Type:, Flags), which the
    checks read, into the user's language."""
    untranslated = {name: value for name, value in os.environ.items() if name != "LANGUAGE"}
    return subprocess.run(
        ["readelf", *words],
        env={**untranslated, "LC_ALL": "C"},
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        errors="replace",
    ).stdout


def check_elf(checks: Checks, program: Path, link: str) -> bool:
    """The program's ELF hardening, and its link as the table says. Gives whether it is
    static."""
    elf = readelf(["-hlWd", str(program)])
    checks.check(
        "position-independent"
        if re.search(r"Type: *DYN", elf)
        else f"{program} is not position-independent",
        bool(re.search(r"Type: *DYN", elf)),
    )
    stack = "GNU_STACK" in elf and not re.search(r"GNU_STACK.*RWE", elf)
    checks.check("stack not executable" if stack else f"{program} has an executable stack", stack)
    checks.check("RELRO" if "GNU_RELRO" in elf else f"{program} has no RELRO", "GNU_RELRO" in elf)
    bound = bool(re.search(r"FLAGS.*BIND_NOW", elf))
    checks.check("BIND_NOW" if bound else f"{program} is not bound now", bound)
    static = "INTERP" not in elf
    if link == "static-pie":
        checks.check(
            "static-pie, as the table says"
            if static
            else f"{program} is dynamic, but the table says static-pie",
            static,
        )
    else:
        checks.check(
            "dynamic, as the table says"
            if not static
            else f"{program} is static, but the table says dynamic",
            not static,
        )
    return static


def control_flow_note(flags: Sequence[str]) -> str | None:
    for prefix, note in CONTROL_FLOW_NOTES:
        if any(flag.startswith(prefix) for flag in flags):
            return note
    return None


def check_tarball(
    checks: Checks, context: Context, target: Target, static: bool, emulator: list[str]
) -> None:
    found = sorted(context.release.dist.glob(f"sequence-report-*-Linux-{target.name}.tar.gz"))
    if not found:
        checks.fail(f"no tarball for {target.name}")
        return
    tgz = found[0]
    root = context.scratch / f"tgz-{target.name}"
    root.mkdir(parents=True, exist_ok=True)
    try:
        with tarfile.open(tgz) as archive:
            modes = tar_modes(archive)
            unpack(archive, root, 1)
    except (OSError, EOFError, zlib.error, tarfile.TarError) as error:
        checks.fail(f"cannot read {tgz}: {error}")
        return
    wanted = TARBALL_FILES + (STATIC_TARBALL_FILES if static else ())
    for file in wanted:
        if not (root / file).is_file():
            checks.fail(f"{tgz} lacks {file}")
    if static:
        licence = root / "usr/share/doc/sequence-report/LGPL-2.1"
        debian = Path("/usr/share/common-licenses/LGPL-2.1")
        if not (licence.is_file() and debian.is_file() and filecmp.cmp(licence, debian, False)):
            checks.fail(f"{tgz} does not carry the LGPL 2.1 as Debian ships it")
    check_modes(checks, tgz.name, modes)
    targets.check_owners(checks, f"{tgz.name}: every entry 0:0, root and root", tgz)
    targets.check_prints_line(
        checks,
        [*emulator, root / "usr/bin/sequence-report"],
        f"{tgz.name}: unpacked, prints the line",
        f"the program in {tgz} does not print the line",
    )


@dataclass(frozen=True)
class Deb:
    """A .deb's control fields and the entries of its files."""

    control: dict[str, str]
    modes: list[tuple[str, str]]
    copyright: bytes | None

    @classmethod
    def read(cls, path: Path) -> "Deb":
        package = debfile.DebFile(str(path))
        data = package.data.tgz()
        modes = tar_modes(data)
        copyright = None
        try:
            member = data.extractfile("./usr/share/doc/sequence-report/copyright")
            copyright = member.read() if member is not None else None
        except KeyError:
            pass
        return cls({k: str(v) for k, v in package.debcontrol().items()}, modes, copyright)

    def field(self, name: str) -> str:
        return self.control.get(name, "")

    @property
    def names(self) -> set[str]:
        return {path for _, path in self.modes}


def built_using_version(built_using: str, source: str) -> str:
    """The version that Built-Using gives the source package SOURCE, or nothing."""
    for alternatives in deb822.PkgRelation.parse_relations(built_using):
        for relation in alternatives:
            version = relation.get("version")
            if relation["name"] == source and version:
                return str(version[1])
    return ""


def linked_file(trace: str, library: str) -> str:
    """The file of the LIBRARY (its file name) that the linker's --trace reports taking."""
    for line in trace.splitlines():
        if line.rsplit("/", 1)[-1] == library:
            return os.path.realpath(line)
    return ""


def dpkg_query(database: list[str], words: list[str]) -> str:
    return subprocess.run(
        ["dpkg-query", *database, *words],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        errors="replace",
    ).stdout


def check_built_using(
    checks: Checks,
    context: Context,
    target: Target,
    deb: Path,
    link_command: str,
    build: Path,
    built_using: str,
    stale: bool,
) -> None:
    """That Built-Using names the packages of the C library and the C++ runtime that the link
    takes, as the linker reports them, at their installed versions, and that they are the
    archive's newest."""
    relink = link_command.removeprefix(": && ").removesuffix(" && :")
    relink = relink.replace(
        " -o sequence-report ", f" -o {context.scratch}/relinked-{target.name} ", 1
    )
    trace = subprocess.run(
        ["bash", "-c", f"{relink} -Wl,--trace"],
        cwd=build,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
        errors="replace",
    ).stdout
    runtime = context.table.runtime(target.name)
    for library in ("libc.a", "libstdc++.a"):
        linked = linked_file(trace, library)
        # A file of the target's runtime folder is owned in that folder's own dpkg database.
        database: list[str] = []
        path = linked
        if runtime is not None and runtime.folder is not None:
            folder = f"{TOP}/{runtime.folder}"
            if linked.startswith(folder + "/"):
                database = [f"--admindir={folder}"]
                path = linked.removeprefix(folder)
        owner = dpkg_query(database, ["--search", path]).split("\n", 1)[0] if path else ""
        package = owner.split(": ", 1)[0] if owner else ""
        source = (
            dpkg_query(database, ["-W", "-f=${source:Package} (= ${source:Version})", package])
            if package
            else ""
        )
        if package and source and source in built_using:
            checks.ok(f"Built-Using names {source} (the link took {linked}, from {package})")
        else:
            checks.fail(
                f"{deb} says Built-Using: {built_using}, but the link took {linked}, of"
                f" {source or 'no package'}"
            )
        newest = targets.newest_of(context.runtimes, package)
        source_name = source.split(" ", 1)[0]
        targets.is_newest(
            checks,
            f"Built-Using's {source_name}",
            package,
            built_using_version(built_using, source_name),
            None if newest is None else targets.without_binary_rebuild(newest),
            stale,
        )


def check_deb(
    checks: Checks,
    context: Context,
    target: Target,
    path: Path,
    link_command: str,
    build: Path,
    settings: dict[str, str],
    emulator: list[str],
) -> None:
    stale = bool(settings.get("CPACK_SEQUENCE_REPORT_OUTDATED_RUNTIME"))
    try:
        deb = Deb.read(path)
    except Exception as error:  # python3-debian raises its own and tarfile's
        checks.fail(f"cannot read {path}: {error}")
        return
    if deb.field("Architecture") != target.name:
        checks.fail(f"{path} is not labelled {target.name}")
    for wanted in DEB_FILES:
        if f"./{wanted}" not in deb.names:
            checks.fail(f"{path} lacks {wanted}")
    check_modes(checks, path.name, deb.modes)
    lintian = subprocess.run(
        ["lintian", "--fail-on", "error,warning", str(path)],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        text=True,
        errors="replace",
    )
    report = lintian.stdout.rstrip("\n")
    checks.check(
        f"{path.name}: lintian-clean"
        if lintian.returncode == 0 and not report
        else f"lintian: {report}",
        lintian.returncode == 0 and not report,
    )
    built_using = deb.field("Built-Using")
    if target.link == "static-pie":
        if "./usr/share/lintian/overrides/sequence-report" not in deb.names:
            checks.fail(f"{path} lacks its lintian override")
        if deb.field("Depends"):
            checks.fail(f"{path} of a static program has Depends")
        check_built_using(checks, context, target, path, link_command, build, built_using, stale)
        if deb.copyright is None or b"LGPL-2.1-or-later" not in deb.copyright:
            checks.fail(f"the copyright file of {path} does not carry the notice")
    else:
        if built_using:
            checks.fail(f"{path} of a dynamic program has Built-Using: {built_using}")
        if "libc6 (>= " not in deb.field("Depends"):
            checks.fail(f"{path} has no Depends on libc6")
    root = context.scratch / f"deb-{target.name}"
    subprocess.run(["dpkg-deb", "-x", str(path), str(root)], stdin=subprocess.DEVNULL)
    targets.check_prints_line(
        checks,
        [*emulator, root / "usr/bin/sequence-report"],
        f"{path.name}: unpacked, prints the line",
        f"the program in {path} does not print the line",
    )
    check_manual(checks, path, root, deb.field("Version"))


def check_manual(checks: Checks, deb: Path, root: Path, version: str) -> None:
    """That the manual page shows the version, and groff reads it without a warning."""
    page = root / "sequence-report.1"
    try:
        page.write_bytes(
            gzip.decompress((root / "usr/share/man/man1/sequence-report.1.gz").read_bytes())
        )
    except (OSError, gzip.BadGzipFile, EOFError):
        page.write_bytes(b"")
    text = page.read_text(errors="replace")
    heading = rf'^\.TH SEQUENCE-REPORT 1 [0-9-]* "sequence-report {re.escape(version)}"'
    if not re.search(heading, text, re.MULTILINE):
        checks.fail(f"the manual page in {deb} does not show version {version}")
    groff = subprocess.run(
        ["groff", "-man", "-z", "-ww", str(page)],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
        errors="replace",
    )
    warnings = groff.stdout.rstrip("\n")
    if warnings:
        checks.fail(f"sequence-report.1 in {deb}: {warnings}")


def rpm_query(words: list[str]) -> str:
    # Debian's rpm warns on every query that it is not the system's package manager.
    return subprocess.run(
        ["rpm", *words], stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace"
    ).stdout


def check_rpm(
    checks: Checks,
    context: Context,
    rpm: Path,
    link: str,
    deb: Path | None,
    emulator: list[str],
) -> None:
    rpmlint = subprocess.run(
        ["rpmlint", "-c", str(context.rpmlint_config), str(rpm)],
        env={**os.environ, "HOME": str(context.rpm_home)},
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
        errors="replace",
    )
    report = rpmlint.stdout.rstrip("\n")
    clean = rpmlint.returncode == 0 and " 0 errors, 0 warnings" in report
    checks.check(f"{rpm.name}: rpmlint-clean" if clean else f"rpmlint: {report}", clean)
    fields = rpm_query(
        ["-qp", "--qf", "%{LICENSE}|%{PACKAGER}|%{BUILDTIME}|%{BUILDHOST}", str(rpm)]
    ).split("\n", 1)[0]
    license, packager, buildtime, buildhost = (fields.split("|") + ["", "", "", ""])[:4]
    if license != "MIT":
        checks.fail(f"{rpm} has License: {license}")
    if not packager or packager == "(none)":
        checks.fail(f"{rpm} has no Packager")
    if deb is not None:
        try:
            maintainer = str(debfile.DebFile(str(deb)).debcontrol().get("Maintainer", ""))
        except Exception:  # the .deb's own check names what is wrong with it
            maintainer = ""
        if packager != maintainer:
            checks.fail(f"{rpm}'s Packager is not the .deb's Maintainer")
    if buildtime != context.epoch:
        checks.fail(f"{rpm} was built at {buildtime}, not at SOURCE_DATE_EPOCH {context.epoch}")
    if buildhost == socket.gethostname():
        checks.fail(f"{rpm} names the build host")
    if not rpm_query(["-qp", "--changelog", str(rpm)]).strip():
        checks.fail(f"{rpm} has no changelog")
    files = rpm_query(["-qpl", str(rpm)]).splitlines()
    if any(directory in files for directory in STANDARD_DIRECTORIES):
        checks.fail(f"{rpm} owns a standard directory")
    modes = rpm_query(["-qp", "--qf", "[%{FILEMODES:perms} %{FILENAMES}\n]", str(rpm)])
    check_modes(
        checks,
        rpm.name,
        [(line.partition(" ")[0], line.partition(" ")[2]) for line in modes.splitlines()],
    )
    if "/usr/share/doc/sequence-report/LICENSE" not in files:
        checks.fail(f"{rpm} lacks LICENSE")
    if link == "static-pie":
        # A static-pie program needs no loader and no library, as rpm would assume.
        requires = [
            line
            for line in rpm_query(["-qpR", str(rpm)]).splitlines()
            if not line.startswith("rpmlib(")
        ]
        checks.check(
            f"{rpm.name}: requires nothing but rpm's own features"
            if not requires
            else f"{rpm} of a static program requires {' '.join(' '.join(requires).split())}",
            not requires,
        )
        if "/usr/share/doc/sequence-report/NOTICE" not in files:
            checks.fail(f"{rpm} lacks the notice")
        if "/usr/share/doc/sequence-report/LGPL-2.1" not in files:
            checks.fail(f"{rpm} lacks the LGPL")
    install_rpm(checks, context, rpm, emulator)


def install_rpm(checks: Checks, context: Context, rpm: Path, emulator: list[str]) -> None:
    root = context.scratch / f"rpm-{rpm.name}"
    root.mkdir(parents=True, exist_ok=True)
    subprocess.run(
        ["rpm", "--root", str(root), "--initdb"],
        stdin=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    install = subprocess.run(
        ["rpm", "--root", str(root), "-i", "--nodeps", "--ignorearch", str(rpm.resolve())],
        stdin=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
        errors="replace",
    )
    if install.returncode == 0:
        targets.check_prints_line(
            checks,
            [*emulator, root / "usr/bin/sequence-report"],
            f"{rpm.name}: installed, prints the line",
            f"the program installed from {rpm} does not print the line",
        )
    else:
        print(install.stderr, end="", flush=True)
        checks.fail(f"{rpm} does not install")


def check_target(context: Context, target: Target, checks: Checks) -> None:
    """One target's program and packages."""
    build = context.release.builds / target.preset
    program = build / "sequence-report"
    print(f"== {target.name} ({target.preset})", flush=True)
    settings = targets.settings_of(build)
    if settings.get("CPACK_DEBIAN_PACKAGE_ARCHITECTURE") != target.name:
        checks.fail(f"{build} was not configured for {target.name}")
    if not (program.is_file() and os.access(program, os.X_OK)):
        checks.fail(f"no program in {build}")
        return
    emulator = [w for w in settings.get("CPACK_SEQUENCE_REPORT_EMULATOR", "").split(";") if w]
    static = check_elf(checks, program, target.link)
    link_command = targets.check_flags(checks, context.table, "Linux", build, target.flags)
    note = control_flow_note(target.flags)
    if note is not None:
        notes = readelf(["-n", str(build / "CMakeFiles/sequence-report.dir/main.cpp.o")])
        checks.check(
            f"main.cpp.o marked {note}" if note in notes else f"main.cpp.o is not marked {note}",
            note in notes,
        )
    check_tarball(checks, context, target, static, emulator)

    debs = sorted(context.release.dist.glob(f"sequence-report_*_{target.name}.deb"))
    deb = debs[0] if debs else None
    if not target.deb:
        checks.check(
            "no .deb, as the table says"
            if deb is None
            else f"{deb} exists, but the table gives {target.name} no .deb",
            deb is None,
        )
    elif deb is None:
        checks.fail(f"no .deb for {target.name}")
    else:
        check_deb(checks, context, target, deb, link_command, build, settings, emulator)

    version = settings.get("CPACK_PACKAGE_VERSION", "")
    architecture = settings.get("CPACK_RPM_PACKAGE_ARCHITECTURE", "")
    rpm = context.release.dist / f"sequence-report-{version}-1.{architecture}.rpm"
    if not rpm.exists():
        checks.fail(f"no {rpm} for {target.name}")
    else:
        check_rpm(checks, context, rpm, target.link, deb, emulator)


def rpm_keys(checks: Checks, release: Release, scratch: Path) -> tuple[Path, Path]:
    """A scratch home for rpmlint, and its configuration. A signed release: its .rpms are checked
    against its own key, which rpmlint finds in the rpm database that the home's macros name.
    An unsigned one: rpmlint lets no-signature pass."""
    home = scratch / "home"
    (home / "rpmdb").mkdir(parents=True)
    config = TOP / "packaging/linux/rpmlint.toml"
    if (release.dist / "SHA256SUMS.asc").exists():
        (home / ".rpmmacros").write_text(f"%_dbpath {home}/rpmdb\n")
        key = release.dist / "sequence-report-release-key.asc"
        imported = subprocess.run(
            ["rpmkeys", "--dbpath", str(home / "rpmdb"), "--import", str(key)],
            stdin=subprocess.DEVNULL,
        )
        if imported.returncode != 0:
            checks.fail(f"rpmkeys cannot import {key}")
        return home, config
    unsigned = scratch / "rpmlint.toml"
    unsigned.write_text(
        re.sub(r"^Filters = \[$", 'Filters = [\n    "no-signature",', config.read_text(), 1, re.M)
    )
    return home, unsigned


def check_owners_refused(checks: Checks, scratch: Path) -> None:
    """The owners' check, on tarballs that say what a user's release would say."""
    print(
        "== Reading owners: packaging/pipeline/owners.py, on tarballs of other owners", flush=True
    )
    (scratch / "owned/usr/bin").mkdir(parents=True)
    (scratch / "owned/usr/bin/sequence-report").touch()
    for owner in OTHER_OWNERS:
        tarball = scratch / "owned.tar.gz"
        run(["tar", "-czf", tarball, "-C", scratch, *owner, "owned"])
        targets.refused_owners(checks, f"a tarball made with {' '.join(owner)}", tarball)


def main(arguments: list[str]) -> int:
    parser = argparse.ArgumentParser(prog="packaging/linux/check", usage="%(prog)s [DIST]")
    parser.add_argument("dist", nargs="?", metavar="DIST")
    given = parser.parse_args(arguments)
    os.chdir(TOP)
    release = Release.at(given.dist)
    table = read()
    archive = Archive.open()
    targets.refuse_missing_tools(NEEDED, table, "Linux", archive)
    runtimes = tuple(runtime_packages(table, archive))
    epoch = os.environ.get("SOURCE_DATE_EPOCH") or run(["git", "log", "-1", "--format=%ct"]).strip()
    checks = Checks(PROGRAM)
    with tempfile.TemporaryDirectory() as folder:
        scratch = Path(folder)
        home, config = rpm_keys(checks, release, scratch)
        context = Context(release, table, runtimes, scratch, epoch, home, config)
        check_owners_refused(checks, scratch)
        targets.each_target(
            table,
            "Linux",
            lambda target, target_checks: check_target(context, target, target_checks),
            checks,
            scratch,
        )
    return checks.finish()


if __name__ == "__main__":
    entry(PROGRAM, main)
