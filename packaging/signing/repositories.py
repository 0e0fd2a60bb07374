#!/usr/bin/python3 -IB
"""Makes the apt and dnf repositories of the release's packages in DIR, unsigned: DIR/apt, the
.debs in a pool, an index for each architecture that has one and a Release file of their
hashes; DIR/rpm, the binary .rpms and their metadata, whose times are SOURCE_DATE_EPOCH.
packaging/signing/sign runs it and then signs the Release file and the metadata's index;
packaging/rebuild runs it to make them again from a release's packages, which needs no key:

  SOURCE_DATE_EPOCH=... packaging/signing/repositories DIR

Every path in them is relative, so that they can be copied to any web server as they are."""

import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # packaging/, the imports' root

from pipeline.command import describe, die, entry, run  # noqa: E402
from pipeline.usage import Parser  # noqa: E402

PROGRAM = "signing/repositories"

POOL = "pool/main/s/sequence-report"

# The date of RFC 2822, in English whatever the locale, as `LC_ALL=C date -R` gives it.
DAYS = ("Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun")
MONTHS = ("Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec")


def rfc2822(epoch: int) -> str:
    moment = time.gmtime(epoch)
    return (
        f"{DAYS[moment.tm_wday]}, {moment.tm_mday:02} {MONTHS[moment.tm_mon - 1]}"
        f" {moment.tm_year} {moment.tm_hour:02}:{moment.tm_min:02}:{moment.tm_sec:02} +0000"
    )


def architecture(deb: str) -> str:
    """The architecture that a .deb's name ends in: NAME_VERSION_ARCHITECTURE.deb."""
    return deb.removesuffix(".deb").rsplit("_", 1)[-1]


def output(command: list[str], *, cwd: Path | None = None, given: Path | None = None) -> bytes:
    """The bytes that COMMAND writes, as they are, with GIVEN on its standard input; refused
    with its standard error where it fails."""
    with open(given or os.devnull, "rb") as stdin:
        result = subprocess.run(command, cwd=cwd, stdin=stdin, capture_output=True)
    if result.returncode != 0:
        said = " ".join(result.stderr.decode(errors="replace").split())
        die(f"{describe(command)} exited {result.returncode}: {said}")
    return result.stdout


def apt_repository(folder: Path, epoch: int) -> None:
    apt = folder / "apt"
    pool = apt / POOL
    debs = sorted(path.name for path in folder.glob("*.deb"))
    if not debs:
        die(f"no .deb in {folder} for the apt repository")
    pool.mkdir(parents=True, exist_ok=True)
    for deb in debs:
        shutil.copyfile(folder / deb, pool / deb)
    architectures = sorted({architecture(path.name) for path in pool.glob("*.deb")})
    for each in architectures:
        index = apt / "dists/stable/main" / f"binary-{each}"
        index.mkdir(parents=True, exist_ok=True)
        packages = output(["apt-ftparchive", "--arch", each, "packages", POOL], cwd=apt)
        (index / "Packages").write_bytes(packages)
        # With no name or time in it, so that the same index gives the same bytes.
        (index / "Packages.gz").write_bytes(output(["gzip", "-9n"], given=index / "Packages"))
    options = {
        "Origin": "sequence-report",
        "Label": "sequence-report",
        "Suite": "stable",
        "Codename": "stable",
        "Architectures": " ".join(architectures),
        "Components": "main",
        "Date": rfc2822(epoch),
    }
    words = [
        word
        for name, value in options.items()
        for word in ("-o", f"APT::FTPArchive::Release::{name}={value}")
    ]
    release = output(["apt-ftparchive", *words, "release", "dists/stable"], cwd=apt)
    (apt / "dists/stable/Release").write_bytes(release.rstrip(b"\n") + b"\n")


def rpm_repository(folder: Path, epoch: int) -> None:
    rpm = folder / "rpm"
    rpm.mkdir(parents=True, exist_ok=True)
    # The binary packages: the source RPM is for rebuilding, not for dnf to install.
    for package in sorted(folder.glob("*.rpm")):
        if not package.name.endswith(".src.rpm"):
            shutil.copyfile(package, rpm / package.name)
    packages = sorted(rpm.glob("*.rpm"))
    if not packages:
        die(f"no binary .rpm in {folder} for the dnf repository")
    for package in packages:
        os.utime(package, (epoch, epoch))
    run(
        [
            "createrepo_c",
            "--quiet",
            "--no-database",
            "--revision",
            str(epoch),
            "--set-timestamp-to-revision",
            rpm,
        ]
    )


def epoch() -> int:
    """SOURCE_DATE_EPOCH, which the repositories' times are, as it must be set."""
    given = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not given:
        die("SOURCE_DATE_EPOCH must be set")
    if not given.isdigit():
        die(f"SOURCE_DATE_EPOCH must be whole seconds since 1970: {given}")
    return int(given)


def make(folder: Path, epoch: int) -> None:
    apt_repository(folder, epoch)
    rpm_repository(folder, epoch)


def main(arguments: list[str]) -> int:
    parser = Parser("packaging/signing/repositories", "packaging/signing/repositories DIR")
    parser.add_argument("dir")
    folder = Path(parser.parse_args(arguments).dir)
    make(folder, epoch())
    return 0


if __name__ == "__main__":
    entry(PROGRAM, main)
