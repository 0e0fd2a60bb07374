#!/usr/bin/python3 -IB
"""Writes the release's build information: for each part of the release, a .buildinfo in DIST, as
deb-buildinfo(5) has it, that names the part's files in DIST with their checksums, and the Debian
packages, with their versions, that were installed to build them and that the build used
(Installed-Build-Depends), and for a Linux target the packages of its runtime, which were fetched
into a folder of the build's own and never installed (Fetched-Build-Depends), with the
environment that it ran in:

  packaging/buildinfo/make DIST BUILDS [PART...]

sequence-report_VERSION_NAME.buildinfo for each target of cmake/targets.cmake (NAME its name),
sequence-report_VERSION_images.buildinfo for the container images and
sequence-report_VERSION_source.buildinfo for the source packages. BUILDS is build/release-builds,
where each part's folder (release_parts in pipeline/dist.py) holds the names of the files that it
put into DIST (released-files) and the trace of its build (buildinfo-trace, from
packaging/buildinfo/trace); each part's packages are written there too, as
installed-build-depends. packaging/release runs it once the .rpms and the .dsc are signed, before
the SBOM and SHA256SUMS, with SOURCE_DATE_EPOCH and the build environment set. PART names the
parts to write, by the names that the files take (amd64, images, source); by default all.
"""

import argparse
import os
import sys
from dataclasses import dataclass
from datetime import datetime, timezone
from email.utils import format_datetime
from pathlib import Path
from typing import NoReturn

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # packaging/, the imports' root

from buildinfo.control import Installed, fetched_packages, used_packages  # noqa: E402
from pipeline import buildinfo  # noqa: E402
from pipeline.command import TOP, Refusal, die, entry, refuse_missing, run  # noqa: E402
from pipeline.dist import BUILD_ENVIRONMENT, Part, release_parts  # noqa: E402
from pipeline.dist import release_version, source_date_epoch  # noqa: E402
from pipeline.table import Table, read  # noqa: E402

PROGRAM = "buildinfo/make"
USAGE = "usage: packaging/buildinfo/make DIST BUILDS [PART...]"
# What the .buildinfo records of the environment that the release ran its builds in.
RECORDED = ("SOURCE_DATE_EPOCH", *BUILD_ENVIRONMENT)


class Arguments(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        die(USAGE)


@dataclass(frozen=True)
class Packages:
    """A part's packages: those installed here that its build used, and its runtime's."""

    installed: list[buildinfo.Entry]
    fetched: list[buildinfo.Entry]


def chosen(parts: list[Part], names: list[str]) -> list[Part]:
    """The parts NAMES, in the release's order; all of them where none is named."""
    known = [part.name for part in parts]
    for name in names:
        if name not in known:
            die(f"there is no part {name}; the parts are {' '.join(known)}")
    return [part for part in parts if not names or part.name in names]


def released_files(part: Part, dist: Path) -> list[str]:
    """The files that PART put into DIST, as its folder records them; refused unless its build
    was traced and every one is there."""
    trace, record = part.tree / "buildinfo-trace", part.tree / "released-files"
    if not trace.is_file() or trace.stat().st_size == 0:
        die(
            f"no trace of the build of {part.name} in {trace}; make the release with"
            " packaging/release"
        )
    if not record.is_file() or record.stat().st_size == 0:
        die(
            f"no record in {record} of the files that {part.name} put into {dist}; make the"
            " release with packaging/release"
        )
    files = record.read_text(encoding="utf-8").splitlines()
    for file in files:
        if not (dist / file).is_file():
            die(f"{record} names {file}, which is not in {dist}")
    return files


def usable_architectures(table: Table, part: Part, native: str) -> list[str]:
    """The architectures whose packages the part's build can use: this machine's, a Linux
    target's own, and those of its tools (Wine's i386)."""
    uses = set()
    for target in table.targets:
        if target.name == part.name:
            if target.system == "Linux":
                uses.add(target.name)
            uses |= {tool.split(":")[1] for tool in target.packages if tool.count(":") == 1}
    return [native, *sorted(uses - {native})]


def part_packages(table: Table, part: Part, installed: Installed) -> Packages:
    used = used_packages(
        installed,
        [str(part.tree / "buildinfo-trace")],
        usable_architectures(table, part, installed.native),
    )
    runtime = table.runtime(part.name)
    if runtime is None or runtime.folder is None:
        return Packages(used, [])
    return Packages(used, fetched_packages(runtime.folder, runtime.packages))


@dataclass(frozen=True)
class Build:
    """What every part's .buildinfo shares: the release's version, and where, when and in what
    environment its builds ran."""

    version: str
    origin: str
    architecture: str
    date: str
    environment: dict[str, str]


def record(part: Part, build: Build, files: list[Path], packages: Packages) -> buildinfo.BuildInfo:
    # A source package is no binary, so the source part names none.
    return buildinfo.BuildInfo(
        source="sequence-report",
        binary=None if part.name == "source" else "sequence-report",
        architectures=part.architectures,
        version=build.version,
        files=tuple(buildinfo.File.of(file) for file in files),
        origin=build.origin,
        build_architecture=build.architecture,
        date=build.date,
        installed=tuple(packages.installed),
        fetched=tuple(packages.fetched),
        environment=build.environment,
    )


def write_all(outputs: list[tuple[Path, str]]) -> None:
    """Writes each (PATH, TEXT) beside its PATH, and moves them all into place once every one is
    written: where one fails, no partial file stays, and nothing is replaced."""
    written: list[Path] = []
    try:
        for path, text in outputs:
            written.append(path.with_name(f"{path.name}.partial"))
            written[-1].write_text(text, encoding="utf-8")
        for partial, (path, _) in zip(written, outputs):
            partial.replace(path)
    finally:
        for partial in written:
            partial.unlink(missing_ok=True)


def main(arguments: list[str]) -> int:
    parser = Arguments(prog="packaging/buildinfo/make", add_help=False)
    parser.add_argument("dist", type=Path)
    parser.add_argument("builds", type=Path)
    parser.add_argument("parts", nargs="*")
    options = parser.parse_args(arguments)
    os.chdir(TOP)
    dist, builds = options.dist, options.builds
    refuse_missing([("python3", "/usr/bin/python3"), ("dpkg-dev", "dpkg-vendor")])
    for variable in RECORDED:
        if not os.environ.get(variable):
            die(
                f"{variable} is not set; packaging/release sets it for its builds, which the"
                " .buildinfo records"
            )
    epoch = source_date_epoch()
    table = read()
    version = release_version(builds)
    if not version:
        die(
            f"no version in the CPackConfig.cmake of any build in {builds}; make the release"
            " with packaging/release"
        )
    parts = chosen(release_parts(table, builds), options.parts)
    # Every part's trace and files, before anything is written.
    files = {part.name: released_files(part, dist) for part in parts}

    installed: Installed | None = None
    packages = {}
    for part in parts:
        try:
            # dpkg's database is read once, for the first part, and names it where it fails.
            installed = installed or Installed.read("")
            packages[part.name] = part_packages(table, part, installed)
        except Refusal as refusal:
            die(f"cannot tell the packages of {part.name}: {refusal}")

    build = Build(
        version=version,
        origin=run(["dpkg-vendor", "--query", "Vendor"]).strip(),
        architecture=run(["dpkg", "--print-architecture"]).strip(),
        date=format_datetime(datetime.fromtimestamp(int(epoch), timezone.utc)),
        environment={variable: os.environ[variable] for variable in RECORDED},
    )
    outputs = []
    for part in parts:
        for name, listed in (
            ("installed-build-depends", packages[part.name].installed),
            ("fetched-build-depends", packages[part.name].fetched),
        ):
            outputs.append((part.tree / name, "".join(f"{package}\n" for package in listed)))
    for part in parts:
        written = record(
            part, build, [dist / file for file in files[part.name]], packages[part.name]
        )
        outputs.append(
            (dist / f"sequence-report_{version}_{part.name}.buildinfo", buildinfo.write(written))
        )
    write_all(outputs)
    print(f"buildinfo: {len(parts)} .buildinfo files in {dist}")
    return 0


if __name__ == "__main__":
    entry(PROGRAM, main)
