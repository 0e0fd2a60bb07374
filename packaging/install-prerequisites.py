#!/usr/bin/python3 -IB
"""Installs, from Debian's archive, what the build and its tests need, and with no option also
what every target of cmake/targets.cmake and packaging/release need:

  sudo packaging/install-prerequisites [--native] [--upgrade]

--native: only the native build and its tests (the README's commands).
--upgrade: first upgrades every installed package to the archive's newest, as CI's machine
does, so that the versions that a release's .buildinfo records are the archive's, which a
rebuild installs from it (packaging/rebuild): the archive keeps no older point release.

Each target takes Debian's cross compiler (g++-TRIPLET) and qemu-user. Each Linux target whose
architecture Debian's archive has builds against, runs its tests with and computes its Depends
from its own C library and C++ runtime, at that architecture's newest, fetched with apt-get
download and unpacked into build/runtime/TARGET with a dpkg database of their own, and never
installed: libc6 is Multi-Arch: same, and the archive's architectures need not be at one
version, so an installed foreign libc6 would hold the machine's own back. Only what the
machine's own tools need of another architecture is installed: Wine's i386. Windows targets
take MinGW-w64's packages, upgraded to their newest. Before it installs or upgrades anything,
it asks apt whether all of it can be had beside every upgrade, with nothing kept back, and
whether the archive has every target's libraries, and otherwise stops with one line that names
the fix. As root, it first refreshes the package lists, every time. Run as another user, it
prints the commands to run as root instead (and fetches the runtimes as the lists stand), and
fails if anything is missing. Other packages already installed are left as they are.

packaging/install-prerequisites installs Debian's Python and its apt and deb822 libraries, which
this is written in, where the machine lacks them, and then runs this.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))  # packaging/, the imports' root

from pipeline import archive  # noqa: E402
from pipeline.command import TOP, die, entry, run  # noqa: E402
from pipeline.plan import check_plan  # noqa: E402
from pipeline.runtime import deb_name, unpack_runtime  # noqa: E402
from pipeline.table import Table  # noqa: E402
from pipeline.table import read as read_table  # noqa: E402

PROGRAM = "install-prerequisites"
NATIVE = ["g++", "cmake", "ninja-build", "libgtest-dev", "git"]
# The other presets and their checks, the packages, the release and its checks.
FULL = [
    *(
        "clang clang-format shellcheck valgrind devscripts libbenchmark-dev dpkg-dev file rpm"
    ).split(),
    *("rpmlint lintian groff-base binutils hyperfine time gnupg gpgv apt-utils strace").split(),
    *("python3 python3-apt python3-debian python3-pytest mypy black").split(),
    *("createrepo-c dnf buildah skopeo podman runc docker-registry").split(),
    *("sbuild mmdebstrap autopkgtest uidmap makepkg pacman-package-manager").split(),
    *("libarchive-tools fakeroot diffoscope").split(),
]


@dataclass
class Machine:
    """This machine's apt, as root changes it or, for another user, as the commands to run."""

    as_root: bool
    updated: bool = False

    def apt_get(self, *words: str) -> None:
        command = ["apt-get", *archive.cache_options(), *words]
        environment = {**os.environ, "DEBIAN_FRONTEND": "noninteractive"}
        sys.stdout.flush()
        if subprocess.run(command, env=environment).returncode != 0:
            die(f"apt-get {' '.join(words)} failed")

    def update(self) -> None:
        if not self.updated:
            self.apt_get("update")
        self.updated = True

    def install(self, packages: list[str]) -> None:
        """Installs PACKAGES (NAME or NAME=VERSION), or, not as root, prints how."""
        if not packages:
            return
        if not self.as_root:
            print(f"sudo apt-get install -y --no-install-recommends {' '.join(packages)}")
            return
        self.update()
        # CI's machine is its own, so dpkg need not sync every file that it unpacks.
        unsafe = (
            ["-o", "Dpkg::Options::=--force-unsafe-io"] if os.environ.get("CI") == "true" else []
        )
        print(f"install-prerequisites: installing {' '.join(packages)}", flush=True)
        self.apt_get("install", "-y", "--no-install-recommends", *unsafe, *packages)


def missing(here: archive.Archive, packages: list[str]) -> list[str]:
    """Those of PACKAGES (NAME or NAME=VERSION) that dpkg has not installed HERE."""
    return [package for package in packages if here.installed(package.split("=")[0]) is None]


def fetch_runtimes(fetches: dict[str, list[tuple[str, str]]]) -> None:
    """Fetches every FOLDER's (PACKAGE, VERSION)s with one apt-get download, which reads the
    whole archive's lists each time it runs, then unpacks each folder's, anew."""
    with tempfile.TemporaryDirectory() as download:
        wanted = [
            f"{package}={version}" for found in fetches.values() for package, version in found
        ]
        # apt's sandbox user cannot write to a scratch folder of root's.
        user = run(["id", "-un"]).strip()
        command = ["apt-get", *archive.cache_options(), "-q", "-o", f"APT::Sandbox::User={user}"]
        sys.stdout.flush()
        if subprocess.run([*command, "download", *wanted], cwd=download).returncode != 0:
            die(f"apt-get download {' '.join(wanted)} failed")
        for folder, found in fetches.items():
            debs = [Path(download, deb_name(package, version)) for package, version in found]
            for deb in debs:
                if not deb.is_file():
                    die(f"apt-get download gave no {deb}")
            named = " ".join(f"{package}={version}" for package, version in found)
            try:
                unpack_runtime(TOP / folder, debs)
            except (OSError, ValueError) as error:
                die(f"cannot unpack {named} into {folder}: {error}")
            print(f"install-prerequisites: {folder} holds {named}", flush=True)


def targets_wanted(table: Table) -> tuple[list[str], list[str], list[str]]:
    """The targets' tools, the architectures that they and the runtimes need, and the packages
    fetched into the runtimes' folders."""
    tools: list[str] = []
    architectures: list[str] = []
    fetched: list[str] = []
    for target in table.targets:
        if target.preset == "release":
            continue
        # A package of another architecture needs that architecture added.
        tools += target.packages
        architectures += [
            package.partition(":")[2] for package in target.packages if ":" in package
        ]
    # The targets' libraries are fetched, never installed, but apt reads the lists of an
    # architecture only once dpkg has it.
    for runtime in table.runtimes:
        if runtime.folder is not None:
            architectures.append(runtime.name)
            fetched += runtime.packages
    return tools, architectures, fetched


def runtimes(table: Table, machine: Machine) -> list[str]:
    """The static targets' runtimes: MinGW-w64's installed at its newest (apt-get install
    upgrades what is older), and each Linux target's fetched anew into its folder wherever any of
    its packages is older than the archive's, all at the archive's versions of today. Gives the
    packages to upgrade."""
    found = archive.runtime_packages(table, archive.Archive.open())
    native = archive.native_architecture()
    upgrades = []
    fetches: dict[str, list[tuple[str, str]]] = {}
    for package in found:
        if not package.outdated:
            continue
        if package.candidate is None:
            die(
                f"the archive offers no {package.package}: is its architecture added (dpkg"
                " --add-architecture) and are the lists current (apt-get update)?"
            )
        if package.folder is None:
            upgrades.append(package.package.removesuffix(f":{native}"))
        elif package.folder not in fetches:
            # All of the target's packages, at the archive's versions, so that they are one set.
            fetches[package.folder] = [
                (other.package, other.candidate or "")
                for other in found
                if other.target == package.target
            ]
    if fetches:
        fetch_runtimes(fetches)
    sudo_user = os.environ.get("SUDO_USER")
    if sudo_user and (TOP / "build" / "runtime").is_dir():
        run(["chown", "-R", f"{sudo_user}:", TOP / "build"])
    return upgrades


def sbom_validator(machine: Machine) -> None:
    """The SBOM validator's npm packages, as packaging/sbom/package-lock.json pins them, in
    packaging/sbom/."""
    sbom = TOP / "packaging" / "sbom"
    installed = sbom / "node_modules" / ".package-lock.json"
    if (
        installed.exists()
        and installed.stat().st_mtime > (sbom / "package-lock.json").stat().st_mtime
    ):
        return
    npm = ["npm", "ci", "--prefix", "packaging/sbom", "--no-audit", "--no-fund"]
    sudo_user = os.environ.get("SUDO_USER")
    if not machine.as_root and shutil.which("npm") is None:
        print(" ".join(npm))
        return
    if sudo_user:
        # Into the checkout of the user who called sudo, owned by that user.
        npm = ["runuser", "-u", sudo_user, "--", *npm]
    sys.stdout.flush()
    if subprocess.run(npm, cwd=TOP).returncode != 0:
        die(f"{' '.join(npm)} failed")


def main(arguments: list[str]) -> int:
    parser = argparse.ArgumentParser(prog="packaging/install-prerequisites", allow_abbrev=False)
    parser.add_argument("--native", action="store_true", help="only the native build and its tests")
    parser.add_argument("--upgrade", action="store_true", help="first upgrade every package")
    options = parser.parse_args(arguments)
    os.chdir(TOP)
    machine = Machine(as_root=os.geteuid() == 0)
    if options.upgrade and not machine.as_root:
        die("--upgrade upgrades this machine's packages: run it as root")

    here = archive.Archive.open()
    wanted = missing(here, NATIVE if options.native else NATIVE + FULL)
    if not options.native and shutil.which("npm") is None:
        wanted += missing(here, ["nodejs", "npm"])
    # The table needs cmake, so it comes first.
    if shutil.which("cmake") is None:
        if not machine.as_root:
            machine.install([*wanted, "cmake"])
            die("then run packaging/install-prerequisites again, for the targets")
        if not options.native:
            machine.install(["cmake"])

    table = None
    architectures: list[str] = []
    fetched: list[str] = []
    if not options.native:
        table = read_table(TOP)
        tools, architectures, fetched = targets_wanted(table)
        wanted += missing(here, tools)
    native = archive.native_architecture()
    foreign = run(["dpkg", "--print-foreign-architectures"]).split()
    added = sorted({a for a in architectures if a and a != native and a not in foreign})
    if added:
        if machine.as_root:
            for architecture in added:
                run(["dpkg", "--add-architecture", architecture])
            # apt takes the machine's architectures once in a process, from dpkg, and this one
            # has asked for them before they were added: the rest runs in a new process, whose
            # apt reads the lists of every architecture.
            sys.stdout.flush()
            os.execv(sys.executable, [sys.executable, "-IB", __file__, *arguments])
        else:
            for architecture in added:
                print(f"sudo dpkg --add-architecture {architecture}")
            print("sudo apt-get update")
    # The lists as the archive has them today, so that what is installed and fetched is its
    # newest.
    if machine.as_root:
        machine.update()
    wanted = sorted(set(wanted))

    # Before anything is installed or upgraded: that apt can install it all beside every
    # upgrade, holding nothing of the machine back, and that the archive has every target's
    # libraries. Not as root, with architectures still to add, the lists cannot tell yet.
    if machine.as_root or not added:
        check_plan(options.upgrade, wanted, fetched)

    if options.upgrade:
        print("install-prerequisites: upgrading every package to the archive's newest", flush=True)
        machine.apt_get(
            "upgrade", "-y", "--no-install-recommends", "-o", "Dpkg::Options::=--force-confold"
        )
    machine.install(wanted)

    upgrades: list[str] = []
    if table is not None:
        upgrades = runtimes(table, machine)
        machine.install(upgrades)
        sbom_validator(machine)

    if not machine.as_root and (wanted or upgrades or added):
        die("not root: run the commands above, or sudo packaging/install-prerequisites")
    print("install-prerequisites: everything is installed")
    return 0


if __name__ == "__main__":
    entry(PROGRAM, main)
