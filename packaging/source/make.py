#!/usr/bin/python3 -IB
"""Makes the release's source packages, from which distributions build sequence-report with their
own tools: a Debian source package (sequence-report_VERSION.orig.tar.gz, the source archive;
sequence-report_VERSION-1.debian.tar.xz, packaging/source/debian with its changelog, control and
copyright filled in; and sequence-report_VERSION-1.dsc), a source RPM
(sequence-report-VERSION-1.src.rpm, from packaging/source/sequence-report.rpmspec.in) and an Arch
PKGBUILD. packaging/release runs it, with SOURCE_DATE_EPOCH set, once the source archive is in
DIST:

  packaging/source/make [--trace LOG] DIST BUILDS

BUILDS is build/release-builds, whose CPack settings and files give the version, the packager,
the dates and the copyright file of a dynamically linked program. The same source archive and
packager give the same bytes. DIST, BUILDS and LOG are taken from the repository's top.

With --trace, each tool that makes or reads the packages (cmake, tar, dpkg-source, rpmbuild) runs
under packaging/buildinfo/trace LOG, and this command itself does not: the source packages'
.buildinfo names the packages of the tools that made them, not those of the Python that called
them.
"""

import argparse
import email.utils
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
from collections.abc import Sequence
from dataclasses import dataclass
from datetime import datetime, timezone
from pathlib import Path
from typing import NoReturn

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # packaging/, the imports' root

from pipeline import table  # noqa: E402
from pipeline.command import TOP, die, entry, refuse_missing, run  # noqa: E402

PROGRAM = "source/make"
USAGE = "packaging/source/make [--trace LOG] DIST BUILDS"
HERE = TOP / "packaging" / "source"
RPM_TEMPLATE = HERE / "sequence-report.rpmspec.in"


@dataclass(frozen=True)
class Tools:
    """How the tools are run: under packaging/buildinfo/trace where the release records what
    they open, with TRACE the log; plainly where it is None."""

    trace: Path | None

    def words(self, command: Sequence[str | Path]) -> list[str]:
        traced = [] if self.trace is None else [TOP / "packaging/buildinfo/trace", self.trace, "--"]
        return [str(word) for word in [*traced, *command]]

    def output(self, command: Sequence[str | Path]) -> str | None:
        """COMMAND's standard output, run in the repository's top, its standard error shown;
        None where it fails."""
        result = subprocess.run(
            self.words(command),
            cwd=TOP,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            text=True,
        )
        return result.stdout if result.returncode == 0 else None

    def logged(
        self, command: Sequence[str | Path], cwd: Path, failure: str, *, keep_output: bool
    ) -> None:
        """Runs COMMAND in CWD, its standard error (and its output, where KEEP_OUTPUT) kept in a
        log that is shown where it fails, with the refusal FAILURE."""
        result = subprocess.run(
            self.words(command),
            cwd=cwd,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE if keep_output else subprocess.DEVNULL,
            stderr=subprocess.STDOUT if keep_output else subprocess.PIPE,
        )
        if result.returncode != 0:
            sys.stderr.buffer.write(result.stdout if keep_output else result.stderr)
            sys.stderr.flush()
            die(failure)


@dataclass(frozen=True)
class Release:
    """What the source packages are made of, as the release's builds give it."""

    version: str
    contact: str
    epoch: int
    archive: Path  # the source archive, in DIST
    copyright: Path  # a dynamically linked target's copyright file
    rpm_changelog: str


class Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        die(f"usage: {USAGE}")


def arguments_of(words: list[str]) -> argparse.Namespace:
    parser = Parser(prog="packaging/source/make", usage=USAGE, add_help=False)
    parser.add_argument("--trace", metavar="LOG")
    parser.add_argument("dist")
    parser.add_argument("builds")
    return parser.parse_args(words)


def cpack_settings(tools: Tools, build: Path) -> dict[str, str]:
    """BUILD's CPack settings, as CMake reads its CPackConfig.cmake."""
    config = build / "CPackConfig.cmake"
    if not config.is_file():
        die(f"no {config}; make the release with packaging/release")
    script = TOP / "packaging/pipeline/cpack-settings.cmake"
    printed = tools.output(["cmake", "-D", f"CONFIG={config}", "-P", script])
    if printed is None:
        die(f"cmake cannot read {config}; make the release with packaging/release")
    return {str(name): str(value) for name, value in json.loads(printed).items()}


def dynamic_presets(targets: table.Table) -> list[str]:
    """The builds of the table's dynamically linked targets that Debian's archive has, in its
    order."""
    return [target.preset for target in targets.targets if target.link == "dynamic" and target.deb]


def copyright_file(builds: Path, presets: Sequence[str]) -> Path | None:
    """A dynamic target's copyright file: the licence alone, as the distribution's build carries
    it, and every dynamic target's is the same; the first of those built (a rebuild may build
    some only)."""
    for preset in presets:
        candidate = builds / preset / "packaging" / "copyright"
        if candidate.is_file():
            return candidate
    return None


def changelog_date(epoch: int) -> str:
    """EPOCH as Debian's changelog dates it, date -R's form, in UTC."""
    return email.utils.format_datetime(datetime.fromtimestamp(epoch, timezone.utc))


def debian_changelog(version: str, contact: str, epoch: int) -> str:
    return (
        f"sequence-report ({version}-1) bookworm; urgency=medium\n"
        "\n"
        f"  * Release {version} of sequence-report.\n"
        "\n"
        f" -- {contact}  {changelog_date(epoch)}\n"
    )


def lines_of(text: str) -> list[str]:
    """TEXT's lines, split at line feeds alone; a last line needs none."""
    lines = text.split("\n")
    return lines[:-1] if lines[-1] == "" else lines


def specfile(template: str, version: str, changelog: str) -> str:
    """The RPM specfile from its TEMPLATE: the version in place of each @VERSION@, and the
    changelog in place of the line @CHANGELOG@, both taken as they stand."""
    filled = [
        changelog if line == "@CHANGELOG@" else line.replace("@VERSION@", version)
        for line in lines_of(template)
    ]
    return "".join(f"{line}\n" for line in filled)


def specfile_name(template: Path) -> str:
    """rpm and rpmlint take a package's specfile by the package's name and rpm's own suffix: the
    template's name without its "rpm" and its ".in"."""
    return template.name.removesuffix(".in").replace(".rpm", ".", 1)


def pkgbuild(version: str, sha256: str) -> str:
    return f"""# The distribution's build of sequence-report: a dynamic PIE with makepkg's flags, its tests
# run in check().
pkgname=sequence-report
pkgver={version}
pkgrel=1
pkgdesc='Report the fifth term of an arithmetic sequence'
arch=(x86_64 aarch64 i686)
license=(MIT)
depends=(gcc-libs glibc)
makedepends=(cmake)
checkdepends=(gtest)
source=("sequence-report-$pkgver.tar.gz")
sha256sums=('{sha256}')

build() {{
    cmake -S "sequence-report-$pkgver" -B build -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=None
    cmake --build build
}}

check() {{
    ctest --test-dir build --output-on-failure
}}

package() {{
    DESTDIR="$pkgdir" cmake --install build
    # The licence where Arch keeps licences, once.
    install -Dm644 "sequence-report-$pkgver/LICENSE" "$pkgdir/usr/share/licenses/$pkgname/LICENSE"
    rm "$pkgdir/usr/share/doc/sequence-report/LICENSE"
    rmdir "$pkgdir/usr/share/doc/sequence-report" "$pkgdir/usr/share/doc"
}}
"""


def copy(source: Path, target: Path) -> None:
    """SOURCE's bytes into TARGET, a new file taking SOURCE's mode less the umask, as cp does."""
    with open(source, "rb") as reading:
        descriptor = os.open(
            target, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, source.stat().st_mode & 0o7777
        )
        with os.fdopen(descriptor, "wb") as writing:
            shutil.copyfileobj(reading, writing)


def settled_mode(mode: int, folder: bool) -> int:
    """u=rwX,go=rX: what dpkg-source keeps of a file of debian/, whatever the umask."""
    return 0o755 if folder or mode & 0o111 else 0o644


def settle(tree: Path, epoch: int) -> None:
    """TREE and all in it with settled modes, dated EPOCH."""
    paths = [tree, *sorted(tree.rglob("*"))]
    for path in paths:
        if not path.is_symlink():
            path.chmod(settled_mode(path.stat().st_mode, path.is_dir()))
    for path in paths:
        os.utime(path, (epoch, epoch), follow_symlinks=False)


def debian_package(tools: Tools, release: Release, dist: Path, scratch: Path) -> list[str]:
    """The source tree with debian/, made into a source package by dpkg-source, beside the
    source archive under the name Debian gives an upstream tarball."""
    version = release.version
    orig = f"sequence-report_{version}.orig.tar.gz"
    copy(release.archive, dist / orig)
    copy(release.archive, scratch / orig)
    run(tools.words(["tar", "-xzf", release.archive, "-C", scratch]))
    tree = scratch / f"sequence-report-{version}"
    debian = tree / "debian"
    shutil.copytree(HERE / "debian", debian, symlinks=True, copy_function=shutil.copy)
    control = debian / "control"
    control.write_text(
        control.read_text(encoding="utf-8").replace("@CONTACT@", release.contact), encoding="utf-8"
    )
    copy(release.copyright, debian / "copyright")
    (debian / "changelog").write_text(
        debian_changelog(version, release.contact, release.epoch), encoding="utf-8"
    )
    settle(debian, release.epoch)
    tools.logged(
        ["dpkg-source", "--build", tree.name],
        scratch,
        "dpkg-source cannot build the Debian source package",
        keep_output=True,
    )
    made = [f"sequence-report_{version}-1.debian.tar.xz", f"sequence-report_{version}-1.dsc"]
    for name in made:
        copy(scratch / name, dist / name)
    return [orig, *made]


def source_rpm(tools: Tools, release: Release, dist: Path, scratch: Path) -> str:
    """The specfile, with its version and changelog, and the source archive, as rpmbuild -bs
    makes them into a source RPM, dated SOURCE_DATE_EPOCH."""
    top = scratch / "rpm"
    sources, specs = top / "SOURCES", top / "SPECS"
    sources.mkdir(parents=True)
    specs.mkdir()
    copy(release.archive, sources / release.archive.name)
    name = specfile_name(RPM_TEMPLATE)
    filled = specs / name
    filled.write_text(
        specfile(RPM_TEMPLATE.read_text(encoding="utf-8"), release.version, release.rpm_changelog),
        encoding="utf-8",
    )
    # The SRPM holds its files' modes and times: the same whatever the umask.
    for path in (sources / release.archive.name, filled):
        path.chmod(0o644)
        os.utime(path, (release.epoch, release.epoch))
    # rpm keeps the parsed specfile in the SRPM, its folders spelled out: they are named through
    # /proc/self/cwd, the folder rpmbuild runs in, so that no scratch folder's name goes in.
    defines = {
        "_topdir": "/proc/self/cwd",
        "use_source_date_epoch_as_buildtime": "1",
        "packager": release.contact,
        "_buildhost": "reproducible",
    }
    command = ["rpmbuild", "-bs", "--quiet"]
    for macro, value in defines.items():
        command += ["--define", f"{macro} {value}"]
    tools.logged(
        [*command, f"SPECS/{name}"],
        top,
        "rpmbuild -bs cannot make the source RPM",
        keep_output=False,
    )
    made = f"sequence-report-{release.version}-1.src.rpm"
    copy(top / "SRPMS" / made, dist / made)
    return made


def arch_package(release: Release, dist: Path) -> str:
    """A PKGBUILD for the source archive, beside it."""
    sha256 = hashlib.sha256(release.archive.read_bytes()).hexdigest()
    path = dist / "PKGBUILD"
    path.write_text(pkgbuild(release.version, sha256), encoding="utf-8")
    os.utime(path, (release.epoch, release.epoch))
    return path.name


def release_of(tools: Tools, dist: Path, builds: Path, given: str) -> Release:
    printed = tools.output(["cmake", "-P", "cmake/targets.cmake"])
    if printed is None:
        die("cmake -P cmake/targets.cmake failed; the table of targets must be mended first")
    targets = table.parse(printed)
    settings = cpack_settings(tools, builds / "release")
    version = settings.get("CPACK_PACKAGE_VERSION", "")
    contact = settings.get("CPACK_PACKAGE_CONTACT", "")
    archive = dist / f"sequence-report-{version}.tar.gz"
    if not archive.is_file():
        die(f"no {archive} to make the source packages of")
    copyright = copyright_file(builds, dynamic_presets(targets))
    if copyright is None:
        die(
            f"no build of a dynamically linked target in {given} has the copyright file for the"
            " source package"
        )
    changelog_file = builds / "release/packaging/rpm-changelog"
    if not changelog_file.is_file():
        die(f"no {changelog_file}; make the release with packaging/release")
    changelog = changelog_file.read_text(encoding="utf-8").rstrip("\n")
    return Release(version, contact, epoch_of(), archive, copyright, changelog)


def epoch_of() -> int:
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not epoch:
        die("SOURCE_DATE_EPOCH must be set")
    if not epoch.isdigit():
        die(f"SOURCE_DATE_EPOCH must be whole seconds since 1970: {epoch}")
    return int(epoch)


def main(words: list[str]) -> int:
    arguments = arguments_of(words)
    dist = (TOP / arguments.dist).resolve()
    builds = TOP / arguments.builds
    tools = Tools(None if arguments.trace is None else TOP / arguments.trace)
    if tools.trace is not None:
        refuse_missing([("strace", "strace")])
    epoch_of()
    release = release_of(tools, dist, builds, arguments.builds)
    with tempfile.TemporaryDirectory() as folder:
        scratch = Path(folder)
        made = debian_package(tools, release, dist, scratch)
        made.append(source_rpm(tools, release, dist, scratch))
        made.append(arch_package(release, dist))
    # What this part put into DIST, for its .buildinfo (packaging/buildinfo/make).
    (builds / "source").mkdir(parents=True, exist_ok=True)
    (builds / "source" / "released-files").write_text(
        "".join(f"{name}\n" for name in made), encoding="utf-8"
    )
    print(f"source-packages: {' '.join(made)}")
    return 0


if __name__ == "__main__":
    entry(PROGRAM, main)
