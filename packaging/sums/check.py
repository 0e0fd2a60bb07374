#!/usr/bin/python3 -IB
"""Checks a release's SHA256SUMS, and that the release holds what it should and nothing else:

  packaging/sums/check [DIST]      (by default build/dist; packaging/check-release runs it)

SHA256SUMS verifies and lists every other file but its signature and the key, sorted; the
release holds each target's packages as the table gives them (a tarball and an .rpm for Linux,
and a .deb where the table says so; a .zip and an .msi for Windows), the images, the source
archive and source packages, a .buildinfo of each part, the SBOM and SHA256SUMS, and where it
was signed the signature, the key, the two repositories and the images' signatures; and its
files are 0644 and its folders 0755. Every check runs, and they are counted at the end."""

import argparse
import os
import stat
import subprocess
import sys
from collections.abc import Iterator
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # packaging/, the imports' root

from pipeline import sums, table  # noqa: E402
from pipeline.checks import Checks  # noqa: E402
from pipeline.command import TOP, entry  # noqa: E402
from pipeline.dist import Release, cpack_settings, release_parts  # noqa: E402

PROGRAM = "sums/check"

# What a signed release holds beside what it would hold unsigned.
SIGNED = (
    "SHA256SUMS.asc",
    "sequence-report-release-key.asc",
    "sequence-report-release-key.gpg",
    "apt",
    "rpm",
    "sigstore",
)


def windows_architecture(build: Path) -> str:
    """The architecture that BUILD's Windows packages are named for; none where BUILD has no
    settings, so that the release's files are not the expected ones."""
    if not (build / "CPackConfig.cmake").is_file():
        return ""
    return cpack_settings(build).get("CPACK_SEQUENCE_REPORT_WINDOWS_ARCHITECTURE", "")


def expected(release: Release, targets: table.Table, signed: bool) -> list[str]:
    """The names of everything that RELEASE should hold, sorted as the C locale sorts."""
    version = release.version
    names = []
    for target in targets.targets:
        if target.system == "Windows":
            arch = windows_architecture(release.builds / target.preset)
            names += [f"sequence-report-{version}-Windows-{arch}.{kind}" for kind in ("zip", "msi")]
            continue
        names.append(f"sequence-report-{version}-Linux-{target.name}.tar.gz")
        if target.rpm is not None:
            names.append(f"sequence-report-{version}-1.{target.rpm}.rpm")
        if target.deb:
            names.append(f"sequence-report_{version}_{target.name}.deb")
    names += [
        "SHA256SUMS",
        f"sequence-report-{version}.tar.gz",
        f"sequence-report-{version}.cdx.json",
        f"sequence-report-{version}-oci.tar",
        f"sequence-report_{version}.orig.tar.gz",
        f"sequence-report_{version}-1.debian.tar.xz",
        f"sequence-report_{version}-1.dsc",
        f"sequence-report-{version}-1.src.rpm",
        "PKGBUILD",
    ]
    names += [
        f"sequence-report_{version}_{part.name}.buildinfo"
        for part in release_parts(targets, release.builds)
    ]
    if signed:
        names += SIGNED
    return sorted(names, key=sums.c_order)


def entries(folder: Path) -> Iterator[tuple[os.stat_result, str]]:
    """FOLDER and everything in it, each folder before what it holds, in the order that the
    folders give them; with each path relative to FOLDER ("" for FOLDER)."""

    def walk(path: Path, relative: str) -> Iterator[tuple[os.stat_result, str]]:
        status = path.lstat()
        yield status, relative
        if stat.S_ISDIR(status.st_mode):
            for name in os.listdir(path):
                yield from walk(path / name, f"{relative}/{name}" if relative else name)

    return walk(folder, "")


def misplaced_modes(folder: Path) -> list[str]:
    """What in FOLDER is not a 0644 file or a 0755 folder, as "MODE PATH"."""
    wanted = {stat.S_IFREG: 0o644, stat.S_IFDIR: 0o755}
    return [
        f"{stat.filemode(status.st_mode)} {relative}"
        for status, relative in entries(folder)
        if wanted.get(stat.S_IFMT(status.st_mode)) != stat.S_IMODE(status.st_mode)
    ]


def check_sums(checks: Checks, release: Release) -> None:
    verified = subprocess.run(
        ["sha256sum", "--quiet", "--strict", "-c", sums.NAME], cwd=release.dist
    ).returncode
    checks.check("sha256sum -c SHA256SUMS", verified == 0)
    try:
        listed = [entry.name for entry in sums.read(release.dist)]
    except OSError as error:
        checks.fail(f"SHA256SUMS cannot be read: {error.strerror}")
        return
    except ValueError as error:
        checks.fail(str(error))
        return
    if listed == release.files():
        checks.ok("SHA256SUMS lists every other file, sorted")
    else:
        checks.fail("SHA256SUMS does not list exactly the other files, sorted by name")


def check_contents(checks: Checks, release: Release, targets: table.Table) -> None:
    signed = (release.dist / "SHA256SUMS.asc").exists()
    held = sorted(
        (name for name in os.listdir(release.dist) if not name.startswith(".")), key=sums.c_order
    )
    dist = release.dist
    if held != expected(release, targets, signed):
        checks.fail(f"{dist} holds other files than the release's: " + "\n".join(held))
    elif signed:
        checks.ok(
            f"{dist} holds the packages, the images, the source archive, the .buildinfo files,"
            " the SBOM, SHA256SUMS, its signature, the key, the two repositories and the images'"
            " signatures, and nothing else"
        )
    else:
        checks.ok(
            f"{dist} holds the packages, the images, the source archive, the .buildinfo files,"
            " the SBOM and SHA256SUMS, and nothing else: an unsigned release"
        )
    # Copied to a web server as it is, the release must be readable by all, and writable by no
    # one but its owner, whatever umask it was made under.
    modes = misplaced_modes(dist)
    if modes:
        checks.fail(
            f"{dist} holds what is not a 0644 file or a 0755 folder: {', '.join(modes[:5])}"
        )
    else:
        checks.ok(f"every file of {dist} is 0644 and every folder 0755")


def main(arguments: list[str]) -> int:
    parser = argparse.ArgumentParser(prog="packaging/sums/check")
    parser.add_argument("dist", nargs="?")
    dist = parser.parse_args(arguments).dist
    os.chdir(TOP)
    release = Release.at(dist)
    targets = table.read()
    checks = Checks(PROGRAM)
    print(f"== {release.dist}", flush=True)
    check_sums(checks, release)
    check_contents(checks, release, targets)
    return checks.finish()


if __name__ == "__main__":
    entry(PROGRAM, main)
