"""A release's folder (build/dist), the builds that made it (build/release-builds beside it), and
what every stage takes from them."""

import json
import os
import re
from dataclasses import dataclass
from pathlib import Path

from pipeline.command import TOP, die, run
from pipeline.table import Table

# The time zone and locale that a release builds in, whatever the machine's or its user's, so
# that two machines' builds read the same files (their traces agree) and write the same dates and
# messages: packaging/release exports them, and each .buildinfo records them with
# SOURCE_DATE_EPOCH.
BUILD_ENVIRONMENT = {"TZ": "UTC", "LC_ALL": "C.UTF-8"}

# The files of a release that SHA256SUMS does not list, nor the SBOM name: the checksums, their
# signature and the key, which are made after them and checked by the key's fingerprint.
UNLISTED = (
    "SHA256SUMS",
    "SHA256SUMS.asc",
    "sequence-report-release-key.asc",
    "sequence-report-release-key.gpg",
)


def cpack_settings(build: Path) -> dict[str, str]:
    """The CPack settings of BUILD, as CMake reads its CPackConfig.cmake."""
    config = build / "CPackConfig.cmake"
    if not config.is_file():
        die(f"no {config}; make the release with packaging/release")
    settings = json.loads(
        run(
            [
                "cmake",
                "-D",
                f"CONFIG={config}",
                "-P",
                Path(__file__).with_name("cpack-settings.cmake"),
            ]
        )
    )
    return {str(name): str(value) for name, value in settings.items()}


def release_version(builds: Path) -> str | None:
    """The version of the release whose builds are in BUILDS, as the CPack settings of any one of
    its targets' builds give it: all are configured from the one tree, and a release of some
    targets alone (--only) has no other."""
    for config in sorted(builds.glob("*/CPackConfig.cmake")):
        return cpack_settings(config.parent).get("CPACK_PACKAGE_VERSION") or None
    return None


def source_date_epoch() -> str:
    """SOURCE_DATE_EPOCH, the date of everything in a release: as it is set, or the last commit's
    time; refused where it is not whole seconds."""
    epoch = (
        os.environ.get("SOURCE_DATE_EPOCH")
        or run(["git", "-C", TOP, "log", "-1", "--format=%ct"]).strip()
    )
    if not re.fullmatch(r"[0-9]+", epoch):
        die(
            "SOURCE_DATE_EPOCH must be whole seconds since 1970, as git log -1 --format=%ct"
            f" gives them: {epoch}"
        )
    return epoch


@dataclass(frozen=True)
class Release:
    """The release that a check looks at, and the builds that made it."""

    dist: Path
    builds: Path
    version: str

    @classmethod
    def at(cls, dist: str | None) -> "Release":
        folder = Path(dist or "build/dist")
        builds = folder.parent / "release-builds"
        if not folder.is_dir() or not builds.is_dir():
            die(f"no {folder} or {builds}; run packaging/release first")
        version = release_version(builds)
        if version is None:
            die(
                f"no version in the CPackConfig.cmake of any build in {builds}; run"
                " packaging/release again"
            )
        return cls(folder, builds, version)

    def files(self) -> list[str]:
        """The files that SHA256SUMS lists and the SBOM names, sorted as the C locale sorts."""
        return sorted(
            entry.name
            for entry in self.dist.iterdir()
            if entry.is_file() and not entry.is_symlink() and entry.name not in UNLISTED
        )


@dataclass(frozen=True)
class Part:
    """A part of a release that has a .buildinfo: a target (by its name, which for Linux is
    Debian's architecture), the container images, or the source packages; the folder of the
    builds that made it, and the architectures that its .buildinfo names."""

    name: str
    tree: Path
    architectures: tuple[str, ...]


def release_parts(table: Table, builds: Path) -> list[Part]:
    parts = [Part(target.name, builds / target.preset, (target.name,)) for target in table.targets]
    if table.images:
        parts.append(Part("images", builds / "images", tuple(image.name for image in table.images)))
    parts.append(Part("source", builds / "source", ("source",)))
    return parts
