"""Whether this machine can have what packaging/install-prerequisites is about to give it,
decided from apt's own data before anything is installed."""

import apt
import apt_pkg

from pipeline import archive
from pipeline.command import die


def siblings(cache: apt.Cache, package: apt.Package) -> list[apt.Package]:
    """The installed packages of PACKAGE's name for other architectures."""
    found = []
    for architecture in archive.added_architectures():
        name = f"{package.shortname}:{architecture}"
        other = cache[name] if name in cache else None
        if (
            other is not None
            and other.is_installed
            and other.architecture() != package.architecture()
        ):
            found.append(other)
    return found


def why_kept(cache: apt.Cache, kept: list[apt.Package]) -> str:
    """Why apt keeps KEPT back, as a line that names the fix: where it can tell, a Multi-Arch:
    same package of another architecture installed here, whose archive lacks the new version."""
    for package in kept:
        candidate = package.candidate
        if candidate is None:
            continue
        for other in siblings(cache, package):
            if other.candidate is None or other.candidate.version != candidate.version:
                have = other.candidate.version if other.candidate else "no version"
                return (
                    f"{package.fullname} {candidate.version} cannot be installed beside"
                    f" {other.fullname}, for which the archive has {have}, so apt would keep back"
                    f" {', '.join(p.fullname for p in kept)}: remove {other.fullname}"
                    f" (sudo apt-get remove {other.fullname}) unless something of this machine's"
                    " own needs it; the targets take their libraries from build/runtime"
                )
    return f"apt would keep back {', '.join(p.fullname for p in kept)}: see sudo apt-get -s upgrade"


def check_plan(upgrade: bool, install: list[str], fetch: list[str]) -> None:
    """Whether this machine can have INSTALL, with every upgrade where UPGRADE, in one
    transaction, as apt-get install and apt-get upgrade would make it, and FETCH, fetched into a
    folder of the build's own and never installed, which needs only a candidate: refused where
    apt would keep back an upgrade, hold a package of the machine back, or could not install a
    package at all."""
    for name, value in archive.cache_settings().items():
        apt_pkg.config.set(name, value)
    cache = apt.Cache()
    lacking = [name for name in fetch if name not in cache or cache[name].candidate is None]
    if lacking:
        die(
            f"the archive offers no {', '.join(lacking)}, which the targets' libraries are fetched"
            " from: add the architectures and refresh the lists (sudo"
            " packaging/install-prerequisites), or use a mirror that carries them"
        )
    if upgrade:
        cache.upgrade()
    for name in install:
        package = cache[name] if name in cache else None
        if package is None or package.candidate is None:
            die(f"the archive offers no {name}: refresh the lists (sudo apt-get update)")
        if not package.is_installed or package.is_upgradable:
            package.mark_install()
    if cache.broken_count > 0:
        broken = sorted(p.fullname for p in cache if p.is_inst_broken or p.is_now_broken)
        die(
            f"apt cannot install {', '.join(install) or 'the upgrades'} together:"
            f" {', '.join(broken)} would break; see sudo apt-get -s install {' '.join(install)}"
        )
    for name in install:
        package = cache[name]
        if not (
            package.marked_install
            or package.marked_upgrade
            or (package.is_installed and not package.is_upgradable)
        ):
            held = [other.fullname for other in siblings(cache, package)]
            die(
                f"apt cannot install {name} beside this machine's packages"
                f" ({', '.join(held) or 'see sudo apt-get -s install ' + name})"
            )
    if upgrade:
        kept = [p for p in cache if p.is_upgradable and not (p.marked_upgrade or p.marked_delete)]
        if kept:
            die(why_kept(cache, kept))
    removed = sorted(p.fullname for p in cache if p.marked_delete)
    if removed:
        die(
            f"installing {', '.join(install)} would remove {', '.join(removed)}: see sudo"
            " apt-get -s install"
        )
    for package in cache:
        if package.marked_downgrade:
            die(f"installing would downgrade {package.fullname}: see sudo apt-get -s install")
