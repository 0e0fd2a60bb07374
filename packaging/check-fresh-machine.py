#!/usr/bin/python3 -IB
"""Sets up a fresh machine as a newcomer would, and releases from it:

  sudo packaging/check-fresh-machine [--keep]

A clean Debian root, made by mmdebstrap from this machine's apt sources (its security suite
among them), gets a clone of this commit, and in it, as root, runs the README's set-up, its run
line and its test command, then packaging/install-prerequisites --upgrade and a release of every
target. A provisioned machine hides a step that only works there; this root has nothing but
Debian's own packages, and of this machine's only the certificate authorities that its
environment names for Node.js (NODE_EXTRA_CA_CERTS), through which npm reaches its registry
here. Each step is a counted check; the root is removed at the end unless --keep is given, and
then stays in build/fresh-machine/root.
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))  # packaging/, the imports' root

from pipeline.archive import folder_versions  # noqa: E402
from pipeline.checks import REPORT_LINE, Checks  # noqa: E402
from pipeline.command import TOP, die, entry, run  # noqa: E402
from pipeline.table import Table, read  # noqa: E402

PROGRAM = "check-fresh-machine"
# What enters the root as a machine's own root.
ENTER_ROOT = TOP / "packaging" / "pipeline" / "enter_root.py"
# Inside the root.
CLONE = "/root/sequence-report"
CERTIFICATES = "/usr/local/share/fresh-machine/node-extra-ca-certs.crt"
ENVIRONMENT = {
    "HOME": "/root",
    "USER": "root",
    "LOGNAME": "root",
    "CI": "true",
    "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
}
RUN_LINE = "the README's run line"
# What a newcomer runs, in order: each is a counted check, and the first that fails ends them.
STEPS = [
    ("the README's set-up", "sudo packaging/install-prerequisites --native"),
    (
        RUN_LINE,
        "cmake --workflow --preset program >/dev/null && build/program/sequence-report > build/line",
    ),
    ("the README's test command", "cmake --workflow --preset dev"),
    ("packaging/install-prerequisites --upgrade", "packaging/install-prerequisites --upgrade"),
    (
        "a release of every target",
        "packaging/release --contact 'sequence-report CI <ci@example.org>' --no-tests",
    ),
]
# Exits with the number of packages that apt would still upgrade.
UPGRADABLE = (
    "/usr/bin/python3 -c 'import apt, sys; sys.exit(sum(p.is_upgradable for p in apt.Cache()))'"
)


def counted(checks: Checks, what: str, good: bool, why: str) -> bool:
    """A counted check whose failure says WHY."""
    return checks.check(what if good else f"{what}: {why}", good)


def sources() -> list[str]:
    """This machine's Debian sources, as apt reads them."""
    found = sorted(glob.glob("/etc/apt/sources.list.d/*.sources")) + sorted(
        glob.glob("/etc/apt/sources.list.d/*.list")
    )
    if os.path.exists("/etc/apt/sources.list"):
        found.append("/etc/apt/sources.list")
    if not found:
        die("this machine has no apt sources to make the root from")
    return found


def in_root(root: Path, script: str, log: Path, environment: dict[str, str]) -> int:
    """Runs the shell SCRIPT in the clone, in ROOT, as root, its output appended to LOG."""
    words = [f"{name}={value}" for name, value in environment.items()]
    # The root as a machine's own, in namespaces of its own.
    command = [
        *("unshare", "--mount", "--propagation", "private", "--pid", "--fork", "--"),
        *(str(ENTER_ROOT), str(root)),
        *("env", "-i", *words),
        *("bash", "-c", f"cd {CLONE} && {script}"),
    ]
    with open(log, "ab") as output:
        output.write(f"\n==> {script}\n".encode())
        output.flush()
        return subprocess.run(
            command, stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT
        ).returncode


def refuse_unready() -> None:
    """Refuses where this machine cannot make the root, or the work tree is not the commit."""
    if os.geteuid() != 0:
        die(
            "it makes a root and installs into it as root: run it as root (sudo packaging/check-fresh-machine)"
        )
    for tool, package in (("mmdebstrap", "mmdebstrap"), ("unshare", "util-linux"), ("git", "git")):
        if shutil.which(tool) is None:
            die(f"missing {package}; install it with: sudo packaging/install-prerequisites")
    status = subprocess.run(
        ["git", "-C", str(TOP), "status", "--porcelain"], capture_output=True, text=True
    )
    if status.returncode != 0 or status.stdout.strip():
        die(
            "the work tree differs from the last commit; the check clones the commit (commit or stash first)"
        )


def remove_last(root: Path) -> None:
    if root.exists():
        try:
            shutil.rmtree(root)
        except OSError as error:
            die(f"cannot remove the last root, {root}: {error}; grep {root} /proc/mounts")


def quoted(command: list[str]) -> str:
    """What a failed command is called in its refusal: its first words."""
    return f"{' '.join(command[:3])}..."


def make_root(root: Path) -> dict[str, str]:
    """Makes the clean ROOT with a clone of the commit, and gives the environment of its steps."""
    # In a mount namespace of its own: mmdebstrap mounts /proc and the rest in the root, and a
    # mount that it fails to undo, busy at its end, then goes with the namespace.
    making = [
        *("unshare", "--mount", "--propagation", "private", "--", "mmdebstrap"),
        *("--mode=root", "--variant=important", "--include=git,sudo,ca-certificates"),
        "--hook-dir=/usr/share/mmdebstrap/hooks/merged-usr",
        *("bookworm", str(root), *sources()),
    ]
    run(making, what=quoted(making))
    cloning = ["git", "clone", "--quiet", str(TOP), str(root) + CLONE]
    run(cloning, what=quoted(cloning))
    # The machine's network settings, which a fresh machine has its own of.
    for settings in ("/etc/resolv.conf", "/etc/hosts"):
        if os.path.isfile(settings):
            shutil.copyfile(settings, str(root) + settings)
    environment = dict(ENVIRONMENT)
    extra = os.environ.get("NODE_EXTRA_CA_CERTS")
    if extra and os.path.isfile(extra):
        (root / CERTIFICATES.lstrip("/")).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(extra, root / CERTIFICATES.lstrip("/"))
        environment["NODE_EXTRA_CA_CERTS"] = CERTIFICATES
    return environment


def libc_versions(root: Path, clone: Path, table: Table) -> list[str]:
    """The root's libc6 (with Wine's i386 one beside it, where it has that), then each target's
    runtime's, "none" where its folder has none."""
    machine = folder_versions(root / "var" / "lib" / "dpkg")
    versions = [
        f"the machine's {name} {version}"
        for name, version in sorted(machine.items())
        if name.startswith("libc6:")
    ]
    for runtime in table.runtimes:
        if runtime.folder is not None:
            found = folder_versions(clone / runtime.folder).get(f"libc6:{runtime.name}")
            versions.append(f"{runtime.name} {found or 'none'}")
    return versions


def without_deb(dist: Path, table: Table) -> list[str]:
    """The targets that the table gives a .deb and that DIST has none of."""
    return [
        target.name
        for target in table.targets
        if target.deb and not list(dist.glob(f"sequence-report_*_{target.name}.deb"))
    ]


def check_release(checks: Checks, root: Path, clone: Path, log: Path, env: dict[str, str]) -> None:
    """What the steps left: nothing to upgrade, and a .deb of each target that has one."""
    # The upgrade held nothing of the machine back.
    kept = in_root(root, UPGRADABLE, log, env)
    counted(
        checks,
        "after --upgrade, apt has nothing left to upgrade (0 not upgraded)",
        kept == 0,
        f"{kept} upgradable",
    )
    table = read(clone)
    print(f"libc6: {', '.join(libc_versions(root, clone, table))}")
    debs = [target.name for target in table.targets if target.deb]
    lacking = without_deb(clone / "build" / "dist", table)
    counted(
        checks,
        f"the release has a .deb for each of {' '.join(debs)}",
        not lacking,
        f"none for {' '.join(lacking)}",
    )


def main(arguments: list[str]) -> int:
    parser = argparse.ArgumentParser(
        prog=f"packaging/{PROGRAM}", description="Set up a fresh root and release from it."
    )
    parser.add_argument(
        "--keep", action="store_true", help="keep the root in build/fresh-machine/root"
    )
    options = parser.parse_args(arguments)
    refuse_unready()

    folder = TOP / "build" / "fresh-machine"
    root = folder / "root"
    log = folder / "log"
    remove_last(root)
    folder.mkdir(parents=True, exist_ok=True)
    log.write_bytes(b"")
    checks = Checks(PROGRAM)
    started = os.times().elapsed

    print(f"Making a clean root from {', '.join(sources())}", flush=True)
    environment = make_root(root)
    print(
        f"The root is made, in {os.times().elapsed - started:.0f} s; the steps' output is in {log}",
        flush=True,
    )

    clone = root / CLONE.lstrip("/")
    for what, script in STEPS:
        began = os.times().elapsed
        good = in_root(root, script, log, environment) == 0
        took = os.times().elapsed - began
        counted(checks, f"{what}: {script} ({took:.0f} s)", good, f"see {log}")
        if not good:
            break
        if what == RUN_LINE:
            printed = (clone / "build" / "line").read_bytes()
            counted(checks, "the program prints its line", printed == REPORT_LINE, repr(printed))

    if checks.failed == 0:
        check_release(checks, root, clone, log, environment)

    if not options.keep:
        try:
            shutil.rmtree(root)
        except OSError as error:
            checks.fail(f"the root is removed: {error}; grep {root} /proc/mounts")
    return checks.finish()


if __name__ == "__main__":
    entry(PROGRAM, main)
