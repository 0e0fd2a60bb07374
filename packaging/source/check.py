#!/usr/bin/python3 -IB
"""Builds the release's source packages as the distributions build them, and checks what they
give. packaging/check-release runs it:

  packaging/source/check [DIST]      (by default build/dist)
  packaging/source/check --chroot    (only the chroot, made ahead of the checks)

- Debian: dpkg-source -x of the .dsc; sbuild in a clean bookworm chroot that mmdebstrap makes
  from this machine's own apt sources, kept as build/source-packages/bookworm.tar.zst so that a
  second check does not download it again, until the archive has a newer version of any package
  in it; lintian on the .dsc, the .changes and the .debs; a second build, which must give the
  same bytes; a cross build for arm64; the .deb installed into a scratch root, where the program
  prints the line; and debian/tests, run by autopkgtest in the same chroot.
- RPM: rpmbuild --rebuild of the SRPM, which runs the tests in %check; rpmlint on the specfile and
  the SRPM; the built .rpm installed into an empty root with rpm --root, and run.
- Arch: makepkg of the PKGBUILD, with Arch's flags (packaging/source/makepkg.conf), which runs
  check(); the package installed with pacman -U --root into an empty root, and run.

sbuild and makepkg run as a scratch user that the check makes, with a range of subordinate IDs
for sbuild's user namespace, and removes, with that range, at its end. It reads only copies in a
scratch folder of its own, so the checkout may be where no other user can enter.
"""

import argparse
import hashlib
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
from collections.abc import Iterable, Sequence
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # packaging/, the imports' root

from debian import deb822, debfile  # noqa: E402

from pipeline.archive import Archive, compare, native_architecture, qualified  # noqa: E402
from pipeline.checks import Checks, prints_line  # noqa: E402
from pipeline.command import TOP, die, entry, refuse_missing, succeeds  # noqa: E402

PROGRAM = "source/check"
CHROOT = Path("build/source-packages/bookworm.tar.zst")
TOOLS = [
    ("sbuild", "sbuild"),
    ("mmdebstrap", "mmdebstrap"),
    ("autopkgtest", "autopkgtest"),
    ("lintian", "lintian"),
    ("rpm", "rpmbuild"),
    ("rpmlint", "rpmlint"),
    ("makepkg", "makepkg"),
    ("pacman-package-manager", "pacman"),
    ("libarchive-tools", "bsdtar"),
    ("uidmap", "newuidmap"),
    ("dpkg-dev", "dpkg-source"),
]


def installed_packages(status: str) -> dict[str, str]:
    """The packages that the dpkg status file STATUS has installed, VERSION by NAME:ARCH (an
    Architecture: all package's as this machine's, where apt keeps it)."""
    found = {}
    for paragraph in deb822.Deb822.iter_paragraphs(status.splitlines(), use_apt_pkg=False):
        if paragraph.get("Status", "").split() != ["install", "ok", "installed"]:
            continue
        architecture = paragraph.get("Architecture", "all")
        name = paragraph["Package"]
        found[qualified(name) if architecture == "all" else f"{name}:{architecture}"] = paragraph[
            "Version"
        ]
    return found


@dataclass(frozen=True)
class Outdated:
    package: str
    version: str
    newest: str


def outdated(installed: dict[str, str], candidates: dict[str, str | None]) -> list[Outdated]:
    """Those of the INSTALLED packages that the archive's CANDIDATES have newer, in order."""
    found = []
    for package, version in installed.items():
        newest = candidates.get(package)
        if newest is not None and compare(version, newest) < 0:
            found.append(Outdated(package, version, newest))
    return found


def chroot_status(chroot: Path) -> str | None:
    """The chroot's dpkg status file, where it holds one."""
    result = subprocess.run(
        ["tar", "--zstd", "-xOf", str(chroot), "./var/lib/dpkg/status"],
        stdin=subprocess.DEVNULL,
        capture_output=True,
    )
    text = result.stdout.decode(errors="replace") if result.returncode == 0 else ""
    return text if text.strip() else None


def first_line(text: str, word: str) -> str:
    return next((line for line in text.splitlines() if word in line), "")


def tail(path: Path, count: int) -> str:
    try:
        lines = path.read_text(errors="replace").splitlines()
    except OSError:
        return ""
    return "\n".join(lines[-count:])


def sbuild_summary(log: str) -> list[str]:
    """The lines of sbuild's summary in LOG: from "| Summary" to "Finished"."""
    lines = log.splitlines()
    start = next((n for n, line in enumerate(lines) if line.startswith("| Summary")), None)
    if start is None:
        return []
    end = next(
        (n for n in range(start + 1, len(lines)) if lines[n].startswith("Finished")), len(lines) - 1
    )
    return lines[start : end + 1]


def computed_depends(depends: str) -> bool:
    """Whether the Depends of a .deb has libc6 at a version no older than some, as
    dpkg-shlibdeps gives it."""
    return any(
        alternative["name"] == "libc6"
        and alternative["version"] is not None
        and alternative["version"][0] == ">="
        for relation in deb822.PkgRelation.parse_relations(depends)
        for alternative in relation
    )


def licence_count(names: Iterable[str]) -> int:
    return sum(
        1
        for name in names
        if re.search(r"usr/share/doc/sequence-report/(LICENSE|copyright)$", name)
    )


def without_signature_filter(config: str) -> str:
    """packaging/linux/rpmlint.toml, filtering also the missing signature of an unsigned
    release's SRPM."""
    lines = []
    for line in config.split("\n"):
        lines.append(line)
        if line == "Filters = [":
            lines.append('    "no-signature",')
    return "\n".join(lines)


def specfile_of(flags_and_names: str) -> str | None:
    """The SRPM's specfile, from rpm's lines "FLAGS NAME" of its files: the one marked s."""
    for line in flags_and_names.splitlines():
        flags, _, name = line.partition(" ")
        if "s" in flags and name:
            return name
    return None


def deb_control(deb: Path) -> deb822.Deb822 | None:
    try:
        return debfile.DebFile(str(deb)).debcontrol()
    except (OSError, debfile.DebError, EOFError, KeyError, ValueError):
        return None


def deb_names(deb: Path) -> list[str]:
    try:
        return list(debfile.DebFile(str(deb)).data.tgz().getnames())
    except (OSError, debfile.DebError, EOFError, KeyError, ValueError):
        return []


def output_of(
    command: Sequence[str | Path], *, errors: bool = True, env: dict[str, str] | None = None
) -> tuple[int, str]:
    """COMMAND's status and its output, with its errors where ERRORS, as 2>&1 gives them."""
    result = subprocess.run(
        [str(word) for word in command],
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT if errors else subprocess.DEVNULL,
        text=True,
        errors="replace",
    )
    return result.returncode, result.stdout


@dataclass
class Scratch:
    """The scratch folder and the scratch user that sbuild and makepkg run as, and the builds
    that run in the background, which end with it."""

    folder: Path
    user: str
    started: list[subprocess.Popen[bytes]] = field(default_factory=list)

    def as_user(self, command: Sequence[str | Path]) -> list[str]:
        return [
            "runuser",
            "-u",
            self.user,
            "--",
            "env",
            f"HOME={self.folder / 'home'}",
            *[str(word) for word in command],
        ]

    def start(self, command: Sequence[str | Path], log: Path, cwd: Path) -> subprocess.Popen[bytes]:
        """COMMAND, started in CWD, its output and errors in LOG."""
        with open(log, "wb") as kept:
            process = subprocess.Popen(
                [str(word) for word in command],
                cwd=cwd,
                stdin=subprocess.DEVNULL,
                stdout=kept,
                stderr=kept,
            )
        self.started.append(process)
        return process

    def give(self, path: Path) -> None:
        """PATH and all in it, the scratch user's and its group's."""
        account = pwd.getpwnam(self.user)
        for each in [path, *path.rglob("*")]:
            os.chown(each, account.pw_uid, account.pw_gid, follow_symlinks=False)

    def user_exists(self) -> bool:
        return succeeds(["id", self.user])

    def remove(self) -> None:
        for process in self.started:
            if process.poll() is None:
                process.kill()
                process.wait()
        if self.user_exists():
            succeeds(["userdel", "--remove", self.user])
        shutil.rmtree(self.folder, ignore_errors=True)


def subordinate(user: str) -> bool:
    """Whether /etc/subuid gives USER a range."""
    try:
        with open("/etc/subuid", encoding="utf-8") as ranges:
            return any(line.startswith(f"{user}:") for line in ranges)
    except FileNotFoundError:
        return False


def fresh_chroot(checks: Checks, scratch: Scratch) -> None:
    """The chroot, from this machine's own apt sources, kept under build/ and made anew
    whenever the archive has a newer version of any package in it, so that nothing is built
    with last month's packages."""
    chroot = TOP / CHROOT
    if chroot.is_file() and chroot.stat().st_size > 0:
        status = chroot_status(chroot)
        if status is None:
            print(f"      {CHROOT} holds no package list: made anew", flush=True)
            chroot.unlink()
        else:
            installed = installed_packages(status)
            archive = Archive.open()
            stale = outdated(installed, {name: archive.candidate(name) for name in installed})
            if stale:
                first = stale[0]
                print(
                    f"      {CHROOT} is older than the archive in {len(stale)} of its packages"
                    f" ({first.package.partition(':')[0]} {first.version}, where the archive has"
                    f" {first.newest}): made anew",
                    flush=True,
                )
                chroot.unlink()
    if chroot.is_file() and chroot.stat().st_size > 0:
        checks.ok(f"{CHROOT} is as new as the archive")
        return
    chroot.parent.mkdir(parents=True, exist_ok=True)
    listed = sorted(Path("/etc/apt/sources.list.d").glob("*.sources"))
    sources = listed[0] if listed else Path("/etc/apt/sources.list")
    made = scratch.folder / "chroot.tar.zst"
    log = scratch.folder / "mmdebstrap.log"
    scratch.folder.chmod(0o777)
    command: list[str | Path] = [
        "mmdebstrap",
        "--quiet",
        "--variant=buildd",
        "--mode=unshare",
        "bookworm",
        made,
    ]
    process = scratch.start(scratch.as_user([*command, sources]), log, scratch.folder)
    if process.wait() == 0:
        shutil.move(made, chroot)
        os.chown(chroot, os.getuid(), os.getgid())
        checks.ok(
            f"mmdebstrap makes a clean bookworm chroot from this machine's apt sources, {CHROOT}"
        )
    else:
        checks.fail(f"mmdebstrap cannot make the chroot: {tail(log, 5)}")
    scratch.folder.chmod(0o755)


def given_copy(source: Path, target: Path) -> None:
    """SOURCE for the scratch user to read, as install -m 644 gives it; nothing where it is not
    there, which the builds that need it then say."""
    try:
        shutil.copyfile(source, target)
        target.chmod(0o644)
    except OSError:
        pass


@dataclass(frozen=True)
class Sources:
    """The release's source packages."""

    dist: Path
    dsc: Path
    version: str  # the upstream version

    @property
    def srpm(self) -> Path:
        return self.dist / f"sequence-report-{self.version}-1.src.rpm"

    def debian_files(self) -> list[Path]:
        """The .dsc and the files that it names."""
        with open(self.dsc, encoding="utf-8") as text:
            named = [entry["name"] for entry in deb822.Dsc(text).get("Files", [])]
        return [self.dsc, *(self.dist / name for name in named)]


def sources_in(dist: Path) -> Sources | None:
    found = sorted(dist.glob("sequence-report_*.dsc"))
    if not found:
        return None
    dsc = found[0]
    version = dsc.name.removeprefix("sequence-report_").removesuffix("-1.dsc")
    return Sources(dist, dsc, version)


def judge(checks: Checks, good: bool, passed: str, failed: str) -> bool:
    (checks.ok if good else checks.fail)(passed if good else failed)
    return good


def runs(checks: Checks, command: Sequence[str | Path]) -> bool:
    """Whether COMMAND prints the line; where not, what it did instead is said."""
    instead = prints_line(command)
    if instead is not None:
        print(instead, flush=True)
    return instead is None


def built_debs(changes: Path) -> list[Path]:
    """The .debs that a build's .changes names."""
    try:
        with open(changes, encoding="utf-8") as text:
            files = deb822.Changes(text).get("Files", [])
    except OSError:
        return []
    return [changes.parent / entry["name"] for entry in files if entry["name"].endswith(".deb")]


def lint(checks: Checks, folder: Path, files: Sequence[Path]) -> None:
    # Not for Debian's own archive, so no bug closes an intent to package it.
    status, said = output_of(
        [
            *("lintian", "--fail-on", "error,warning"),
            *("--suppress-tags", "initial-upload-closes-no-bugs"),
            *files,
        ]
    )
    report = "\n".join(
        line for line in said.splitlines() if "running with root privileges" not in line
    )
    judge(
        checks,
        status == 0 and not report,
        "lintian: the .dsc, the .changes and the .debs are clean, but for"
        " initial-upload-closes-no-bugs",
        f"lintian: {report}",
    )


def debian_checks(checks: Checks, scratch: Scratch, sources: Sources, chroot: Path) -> None:
    folder, version, dsc = scratch.folder, sources.version, sources.dsc
    print(f"== Debian: {dsc.name}", flush=True)

    def sbuild_in(name: str, *options: str) -> subprocess.Popen[bytes]:
        """The source package built by sbuild in a folder of its own, NAME."""
        into = folder / name
        into.mkdir()
        for path in sources.debian_files():
            given_copy(path, into / path.name)
        scratch.give(into)
        command = [
            *("sbuild", "--chroot-mode=unshare", f"--chroot={chroot}", "-d", "bookworm"),
            *("--no-run-lintian", "--no-apt-upgrade", "--no-apt-distupgrade", "--nolog"),
            *options,
            dsc.name,
        ]
        return scratch.start(scratch.as_user(command), folder / f"{name}.log", into)

    unpacked = folder / "unpacked"
    judge(
        checks,
        succeeds(["dpkg-source", "--no-check", "-x", dsc, "unpacked"], cwd=folder)
        and os.access(unpacked / "debian/rules", os.X_OK)
        and (unpacked / "CMakeLists.txt").is_file(),
        "dpkg-source -x unpacks the source and its debian/",
        f"dpkg-source -x {dsc.name} fails",
    )
    native_build = sbuild_in("native")
    again_build = sbuild_in("again")
    cross_build = sbuild_in("cross", "--host=arm64", "--profiles=cross,nocheck")
    native_status = native_build.wait()
    native_log = (folder / "native.log").read_text(errors="replace")
    summary = sbuild_summary(native_log)
    if native_status == 0 and "Status: successful" in summary:
        build_time = next((line for line in summary if line.startswith("Build-Time:")), "")
        checks.ok(
            f"sbuild in the clean chroot: {build_time}, {first_line(native_log, 'tests passed')}"
        )
        for line in summary:
            if re.match(r"(Build-Time|Install-Time|Package-Time|Status):", line):
                print(f"      {line}")
        for line in native_log.splitlines():
            if re.match(r" *[0-9]+/[0-9]+ Test", line):
                print(f"      {line.lstrip(' ')}")
        sys.stdout.flush()
    else:
        checks.fail(f"sbuild fails: {tail(folder / 'native.log', 20)}")
    architecture = native_architecture()
    deb = folder / f"native/sequence-report_{version}-1_{architecture}.deb"
    changes = folder / f"native/sequence-report_{version}-1_{architecture}.changes"
    lint(checks, folder, [dsc, changes, *built_debs(changes)])
    control = deb_control(deb)
    depends = "" if control is None else control.get("Depends", "")
    judge(
        checks,
        control is not None and not control.get("Built-Using") and computed_depends(depends),
        f"the .deb is the distribution's build: {depends}",
        f"the .deb is not dynamic with its Depends computed: {depends}",
    )
    judge(
        checks,
        licence_count(deb_names(deb)) == 1,
        "the licence is in the .deb once, as its copyright file",
        "the .deb carries the licence other than once",
    )
    root = folder / "deb-root"
    (root / "var/lib/dpkg/info").mkdir(parents=True)
    (root / "var/lib/dpkg/updates").mkdir()
    (root / "var/lib/dpkg/status").touch()
    dpkg = ["dpkg", f"--root={root}", "--log=/dev/null", "--force-depends"]
    judge(
        checks,
        succeeds([*dpkg, "--force-script-chrootless", "-i", deb])
        and runs(checks, [root / "usr/bin/sequence-report"]),
        "dpkg --root installs the .deb into a scratch root, and its program prints the line",
        "the .deb does not install into a scratch root, or its program does not print the line",
    )
    # debian/tests, in the same chroot, with the package just built.
    # The chroot keeps no package lists, which autopkgtest's own setup needs.
    # The scratch user reads the source package from its own copy: DIST may be another's.
    log = folder / "autopkgtest.log"
    command: list[str | Path] = [
        *("autopkgtest", "--quiet", "--setup-commands=apt-get -q update", deb),
        *(folder / "native" / dsc.name, "--", "unshare", "--tarball", chroot),
    ]
    if scratch.start(scratch.as_user(command), log, folder).wait() == 0:
        passed = re.sub(" +", " ", first_line_matching(log, r"report +PASS"))
        checks.ok(f"autopkgtest runs debian/tests in the chroot: {passed}")
    else:
        checks.fail(f"autopkgtest: {tail(log, 10)}")
    again_build.wait()
    again = folder / f"again/sequence-report_{version}-1_{architecture}.deb"
    if same_bytes(deb, again):
        checks.ok(
            "a second sbuild gives the same .deb, byte for byte"
            f" ({hashlib.sha256(deb.read_bytes()).hexdigest()[:16]}…)"
        )
    else:
        checks.fail("a second sbuild gives another .deb")
    cross_build.wait()
    cross = folder / f"cross/sequence-report_{version}-1_arm64.deb"
    cross_control = deb_control(cross)
    judge(
        checks,
        cross_control is not None and cross_control.get("Architecture") == "arm64",
        f"sbuild --host=arm64 --profiles=cross,nocheck builds {cross.name}",
        f"the arm64 cross build fails: {tail(folder / 'cross.log', 20)}",
    )


def first_line_matching(log: Path, pattern: str) -> str:
    try:
        lines = log.read_text(errors="replace").splitlines()
    except OSError:
        return ""
    return "\n".join(line for line in lines if re.match(pattern, line))


def same_bytes(left: Path, right: Path) -> bool:
    try:
        return left.read_bytes() == right.read_bytes()
    except OSError:
        return False


def rpm_checks(
    checks: Checks, scratch: Scratch, sources: Sources, build: subprocess.Popen[bytes]
) -> None:
    folder, srpm = scratch.folder, sources.srpm
    print(f"== RPM: {srpm.name}", flush=True)
    log = folder / "rpmbuild.log"
    if build.wait() == 0:
        checks.ok(
            f"rpmbuild --rebuild: {first_line(log.read_text(errors='replace'), 'tests passed')} in %check"
        )
    else:
        checks.fail(f"rpmbuild --rebuild fails: {tail(log, 20)}")
    # The specfile, as the SRPM marks it among its files.
    status, listed = output_of(
        ["rpm", "-qp", "--qf", "[%{FILEFLAGS:fflags} %{FILENAMES}\n]", srpm], errors=False
    )
    specfile = specfile_of(listed if status == 0 else "") or ""
    unpacked = folder / "specfile"
    unpacked.mkdir()
    if specfile:
        with subprocess.Popen(["rpm2cpio", str(srpm)], stdout=subprocess.PIPE) as payload:
            subprocess.run(
                ["cpio", "-i", "--quiet", specfile],
                cwd=unpacked,
                stdin=payload.stdout,
                stderr=subprocess.DEVNULL,
            )
    # A signed release's SRPM is checked against its key, which rpmlint finds in the rpm
    # database that a scratch home's macros name; an unsigned one's may lack the signature.
    home = folder / "rpm-home"
    (home / "rpmdb").mkdir(parents=True)
    config = TOP / "packaging/linux/rpmlint.toml"
    key = sources.dist / "sequence-report-release-key.asc"
    if key.is_file():
        (home / ".rpmmacros").write_text(f"%_dbpath {home / 'rpmdb'}\n", encoding="utf-8")
        succeeds(["rpmkeys", "--dbpath", home / "rpmdb", "--import", key])
    else:
        unsigned = folder / "rpmlint.toml"
        unsigned.write_text(
            without_signature_filter(config.read_text(encoding="utf-8")), encoding="utf-8"
        )
        config = unsigned
    _, report = output_of(
        ["rpmlint", "-c", config, unpacked / specfile, srpm], env={**os.environ, "HOME": str(home)}
    )
    report = report.rstrip("\n")
    judge(
        checks,
        " 0 errors, 0 warnings" in report,
        "rpmlint: the specfile and the SRPM are clean",
        f"rpmlint: {report}",
    )
    # Whoever made the release, rpm records each file's owner by name: root, as in root's release.
    status, owned = output_of(
        ["rpm", "-qp", "--qf", "[%{FILEUSERNAME}:%{FILEGROUPNAME}\n]", srpm], errors=False
    )
    owners = " ".join(sorted(set(owned.split()))) if status == 0 else ""
    judge(
        checks,
        owners == "root:root",
        "the SRPM's files belong to root:root",
        f"the SRPM's files belong to {owners or 'no one that rpm can read'}, not root:root",
    )
    rpms = sorted((folder / "rpmbuild/RPMS").glob(f"*/sequence-report-{sources.version}-1.*.rpm"))
    root = folder / "rpm-root"
    root.mkdir()
    succeeds(["rpm", "--root", root, "--initdb"])
    judge(
        checks,
        bool(rpms)
        and succeeds(["rpm", "--root", root, "-i", "--nodeps", rpms[0]])
        and runs(checks, [root / "usr/bin/sequence-report"]),
        f"rpm --root installs {rpms[0].name if rpms else ''} into an empty root, and its program"
        " prints the line",
        "the rebuilt .rpm does not install into an empty root, or its program does not print the"
        " line",
    )


def arch_checks(
    checks: Checks, scratch: Scratch, sources: Sources, build: subprocess.Popen[bytes]
) -> None:
    folder = scratch.folder
    print("== Arch: PKGBUILD", flush=True)
    log = folder / "makepkg.log"
    if build.wait() == 0:
        tests = first_line(log.read_text(errors="replace"), "tests passed")
        checks.ok(f"makepkg builds the PKGBUILD, with Arch's flags: {tests} in check()")
    else:
        checks.fail(f"makepkg fails: {tail(log, 20)}")
    packages = sorted((folder / "arch").glob(f"sequence-report-{sources.version}-1-*.pkg.tar.zst"))
    root = folder / "pacman-root"
    (root / "var/lib/pacman").mkdir(parents=True)
    # Arch's glibc and GCC runtime are not packages here: -dd installs without them.
    pacman: list[str | Path] = [
        "pacman",
        "-U",
        "--noconfirm",
        "-dd",
        "--root",
        root,
        "--dbpath",
        root / "var/lib/pacman",
    ]
    judge(
        checks,
        bool(packages)
        and succeeds([*pacman, packages[0]])
        and runs(checks, [root / "usr/bin/sequence-report"])
        and (root / "usr/share/licenses/sequence-report/LICENSE").is_file(),
        f"pacman -U --root installs {packages[0].name if packages else ''} into an empty root,"
        " with its licence, and its program prints the line",
        "the Arch package does not install into an empty root, or its program does not print the"
        " line",
    )


def packages_checks(checks: Checks, scratch: Scratch, sources: Sources) -> None:
    folder = scratch.folder
    # The scratch user reads nothing of the checkout's, which may be in a folder that only its
    # owner can enter: the chroot and makepkg's configuration are given to it in the scratch
    # folder.
    chroot = folder / "bookworm.tar.zst"
    given_copy(TOP / CHROOT, chroot)
    given_copy(TOP / "packaging/source/makepkg.conf", folder / "makepkg.conf")
    # The RPM and Arch builds need no chroot: they start first, beside the Debian ones.
    # Debian's rpm database holds none of the build's requirements, which Debian's packages give.
    rpm_build = scratch.start(
        [
            "rpmbuild",
            "--rebuild",
            "--nodeps",
            "--define",
            f"_topdir {folder / 'rpmbuild'}",
            sources.srpm,
        ],
        folder / "rpmbuild.log",
        folder,
    )
    arch = folder / "arch"
    arch.mkdir()
    for name in ("PKGBUILD", f"sequence-report-{sources.version}.tar.gz"):
        given_copy(sources.dist / name, arch / name)
    scratch.give(arch)
    # Arch's makedepends and checkdepends are not Arch packages here: Debian's give them.
    makepkg: list[str | Path] = [
        "makepkg",
        "--config",
        folder / "makepkg.conf",
        "--nodeps",
        "--noconfirm",
    ]
    arch_build = scratch.start(scratch.as_user(makepkg), folder / "makepkg.log", arch)
    debian_checks(checks, scratch, sources, chroot)
    rpm_checks(checks, scratch, sources, rpm_build)
    arch_checks(checks, scratch, sources, arch_build)


def main(arguments: list[str]) -> int:
    parser = argparse.ArgumentParser(prog="packaging/source/check")
    parser.add_argument("--chroot", action="store_true", help="only make the chroot")
    parser.add_argument("dist", nargs="?", default="build/dist", metavar="DIST")
    given = parser.parse_args(arguments)
    dist = Path(os.path.realpath(TOP / given.dist))
    refuse_missing(TOOLS)
    if os.getuid() != 0:
        die("it makes a scratch user for sbuild and makepkg: run it as root")
    sources = sources_in(dist)
    if sources is None and not given.chroot:
        die(f"no source packages in {dist}; run packaging/release first")
    checks = Checks(PROGRAM)
    scratch = Scratch(Path(tempfile.mkdtemp()), f"srcpkg-{os.getpid()}")
    try:
        scratch.folder.chmod(0o755)
        home = scratch.folder / "home"
        if not succeeds(["useradd", "--create-home", "--home-dir", home, scratch.user]):
            die(f"useradd cannot make the scratch user {scratch.user}")
        if not subordinate(scratch.user):
            die(f"useradd gave {scratch.user} no subordinate IDs (/etc/subuid), which sbuild needs")
        fresh_chroot(checks, scratch)
        if given.chroot or sources is None:
            return checks.finish()
        packages_checks(checks, scratch, sources)
    finally:
        scratch.remove()
    judge(
        checks,
        not subordinate(scratch.user),
        f"the scratch user {scratch.user} and its subordinate IDs are removed",
        f"/etc/subuid still has {scratch.user}",
    )
    return checks.finish()


if __name__ == "__main__":
    entry(PROGRAM, main)
