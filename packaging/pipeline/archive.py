"""Debian's archive and this machine's packages, as apt and dpkg keep them: candidates and
installed versions from apt's cache (apt_pkg), a folder's packages from its dpkg status file
(python3-debian), and versions compared as dpkg compares them. apt's data, never its words,
which are translated."""

import os
from collections.abc import Iterable
from dataclasses import dataclass
from pathlib import Path

import apt_pkg
from debian import deb822

from pipeline.command import TOP
from pipeline.table import Table

apt_pkg.init()
# python3-apt's stubs lack it.
INSTALLED: int = apt_pkg.CURSTATE_INSTALLED  # type: ignore[attr-defined]


def compare(left: str, right: str) -> int:
    """Below, at or above 0 as LEFT is older than, the same as or newer than RIGHT."""
    return int(apt_pkg.version_compare(left, right))


def native_architecture() -> str:
    return str(apt_pkg.config.find("APT::Architecture"))


def qualified(package: str) -> str:
    """PACKAGE as NAME:ARCH, this machine's architecture where it names none."""
    return package if ":" in package else f"{package}:{native_architecture()}"


def cache_settings() -> dict[str, str]:
    """apt's settings for a cache of the package lists. apt builds one on every call where the
    machine keeps none (Dir::Cache::pkgcache "", as container images often set), which with
    several architectures' lists is seconds of work each time; there the pipeline keeps one of
    its own in build/apt, which apt checks against the lists and makes anew when they change, as
    it does its own."""
    folder = TOP / "build" / "apt"
    ours = str(folder / f"pkgcache-{os.getuid()}.bin")
    if apt_pkg.config.find("Dir::Cache::pkgcache") not in ("", ours):
        return {}
    try:
        folder.mkdir(parents=True, exist_ok=True)
    except OSError:
        return {}
    return {"Dir::Cache::pkgcache": ours}


def cache_options() -> list[str]:
    """cache_settings as apt-get's options."""
    return [word for name, value in cache_settings().items() for word in ("-o", f"{name}={value}")]


@dataclass
class Archive:
    """apt's cache of the package lists and of what is installed, read once."""

    cache: apt_pkg.Cache
    policy: apt_pkg.DepCache

    @classmethod
    def open(cls) -> "Archive":
        for name, value in cache_settings().items():
            apt_pkg.config.set(name, value)
        cache = apt_pkg.Cache(None)
        return cls(cache, apt_pkg.DepCache(cache))

    def package(self, package: str) -> apt_pkg.Package | None:
        name, _, architecture = qualified(package).partition(":")
        try:
            return self.cache[name, architecture]
        except KeyError:
            return None

    def candidate(self, package: str) -> str | None:
        """The version of PACKAGE (NAME or NAME:ARCH) that apt would install, where it has one."""
        found = self.package(package)
        version = self.policy.get_candidate_ver(found) if found is not None else None
        return None if version is None else str(version.ver_str)

    def installed(self, package: str) -> str | None:
        """The version of PACKAGE installed here, where dpkg has it installed."""
        found = self.package(package)
        if found is None or found.current_state != INSTALLED:
            return None
        return None if found.current_ver is None else str(found.current_ver.ver_str)


def added_architectures() -> list[str]:
    """This machine's architecture and those that dpkg has added, as apt reads their lists."""
    return [str(architecture) for architecture in apt_pkg.get_architectures()]


def candidate_fix(package: str) -> str:
    """The command that gives apt a candidate of PACKAGE (NAME:ARCH) where it offers none: the
    lists of an architecture that dpkg has not added are never read, so that comes first."""
    architecture = qualified(package).partition(":")[2]
    if architecture not in added_architectures():
        return f"sudo dpkg --add-architecture {architecture} && sudo apt-get update"
    return "sudo apt-get update"


def folder_versions(folder: Path) -> dict[str, str]:
    """The packages installed in a runtime FOLDER's own dpkg database (FOLDER/status), by
    NAME:ARCH."""
    versions: dict[str, str] = {}
    try:
        with open(folder / "status", encoding="utf-8") as status:
            for paragraph in deb822.Deb822.iter_paragraphs(status, use_apt_pkg=False):
                if paragraph.get("Status", "").split() == ["install", "ok", "installed"]:
                    name = f"{paragraph['Package']}:{paragraph['Architecture']}"
                    versions[name] = paragraph["Version"]
    except FileNotFoundError:
        pass
    return versions


@dataclass(frozen=True)
class RuntimePackage:
    """A package of a static target's runtime: where it is, what version is there (None for
    none) and the archive's candidate (None where it offers none)."""

    target: str
    folder: str | None  # None where it is installed on this machine
    package: str  # NAME:ARCH
    version: str | None
    candidate: str | None

    @property
    def outdated(self) -> bool:
        """Missing, older than the candidate, or not known to be the newest."""
        return (
            self.version is None
            or self.candidate is None
            or compare(self.version, self.candidate) < 0
        )


def runtime_packages(
    table: Table, archive: Archive, targets: Iterable[str] | None = None
) -> list[RuntimePackage]:
    """Every package of the runtimes of the table's targets (or of TARGETS alone), in the
    table's order."""
    wanted = None if targets is None else set(targets)
    found = []
    for runtime in table.runtimes:
        if wanted is not None and runtime.name not in wanted:
            continue
        here = None if runtime.folder is None else folder_versions(TOP / runtime.folder)
        for package in runtime.packages:
            name = qualified(package)
            version = archive.installed(name) if here is None else here.get(name)
            found.append(
                RuntimePackage(runtime.name, runtime.folder, name, version, archive.candidate(name))
            )
    return found
