#!/usr/bin/python3 -IB
"""Continuous integration's steps after the prerequisites, which .ci/run installs first: the
project's own commands, each one a developer can run alone, in lanes, and any failing one fails
the run:

  /usr/bin/python3 -IB .ci/lanes.py [--started SECONDS]

--started is when the run began, in seconds since the epoch (by default now): each step says how
long after it it began.
"""

import argparse
import dataclasses
import os
import re
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable, Mapping, Sequence
from concurrent.futures import Future, ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "packaging"))  # the imports' root

from debian import deb822  # noqa: E402

from pipeline.command import TOP, describe, die, entry, run  # noqa: E402

PROGRAM = "CI"
WORKFLOWS = ("dev", "asan", "clang", "distro", "bench")
JOBS = (*WORKFLOWS, "first", "second", "rebuild", "fresh")
REBUILT_PARTS = ("amd64", "arm64", "armhf", "windows-x64", "source")
WHAT = {
    "dev": "cmake --workflow --preset dev, the README's test command",
    "first": "the release, then packaging/check-release --without-source-packages",
    "second": "the second clone's release, then packaging/source/check of its source packages",
    "rebuild": f"packaging/check-rebuild of the first release's {' '.join(REBUILT_PARTS)}",
    "fresh": "packaging/check-fresh-machine: the README's set-up, an upgrade and a release in a"
    " clean root",
}
# Side by side the lanes keep some twenty processes busy at their peak: the release's targets,
# the workflows and the second release. On fewer processors they run one after another.
SIDE_BY_SIDE = 8
# What the second clone differs in: its path's depth, its umask, its time zone and locale.
CLONE = Path("two", "deeper", "still", "sequence-report")
UMASK = 0o077
SHIFTED = {"TZ": "Pacific/Kiritimati", "LC_ALL": "C.UTF-8"}
# This kind of machine comes with osslsigncode from the archive's backports, which its apt
# sources do not name: the rebuild's sources are the machine's with the backports beside the
# updates.
UPDATES, BACKPORTS = "bookworm-updates", "bookworm-backports"
APT_SOURCES = Path("/etc/apt")


def seconds_since(started: int) -> int:
    """Whole seconds since STARTED, as a shell counts its SECONDS."""
    return int(time.time()) - started


def step(started: int, what: str) -> None:
    print(f"\n==> [{seconds_since(started)}s] {what}", flush=True)


def side_by_side(processors: int) -> bool:
    return processors >= SIDE_BY_SIDE


def plan(processors: int) -> str:
    """What the lanes' step says of how they run."""
    if side_by_side(processors):
        return f"Side by side on {processors} processors: {' '.join(JOBS)}"
    rest = " ".join(job for job in JOBS if job != "fresh")
    return f"One after another on {processors} processors: {rest}, with fresh beside them"


def half(processors: set[int]) -> str:
    """The lower half of PROCESSORS (at least one), as taskset -c takes them."""
    ordered = sorted(processors)
    return ",".join(str(processor) for processor in ordered[: max(1, len(ordered) // 2)])


def with_backports(text: str, form: str) -> str:
    """The apt sources TEXT, of the FORM "sources" (deb822) or "list" (one line each), with the
    backports wherever the updates are named: a deb822 entry's Suites gets them (unless it has
    them already), and a one-line entry is followed by its copy for them. A deb822 file's
    comments, which apt skips, are left out."""
    if form == "sources":
        entries = []
        for source in deb822.Deb822.iter_paragraphs(text.splitlines(True), use_apt_pkg=False):
            suites = source.get("Suites", "").split()
            if UPDATES in suites and BACKPORTS not in suites:
                source["Suites"] = f"{source['Suites']} {BACKPORTS}"
            entries.append(source.dump())
        return "\n".join(entries)
    lines = []
    for line in text.splitlines():
        lines.append(line)
        if re.match(rf"deb .* {UPDATES}( |$)", line):
            lines.append(line.replace(f" {UPDATES}", f" {BACKPORTS}", 1))
    return "".join(f"{line}\n" for line in lines)


def machine_sources(folder: Path = APT_SOURCES) -> Path:
    """The machine's first deb822 sources file, or else its sources.list."""
    found = sorted((folder / "sources.list.d").glob("*.sources"))
    return found[0] if found else folder / "sources.list"


def into(
    log: Path,
    command: Sequence[str | Path],
    *,
    cwd: Path = TOP,
    env: Mapping[str, str] | None = None,
    umask: int = -1,
) -> int:
    """Runs COMMAND with its output added to LOG, and gives its status as a shell does."""
    try:
        with open(log, "ab") as output:
            try:
                status = subprocess.run(
                    [str(word) for word in command],
                    cwd=cwd,
                    env=None if env is None else dict(env),
                    umask=umask,
                    stdin=subprocess.DEVNULL,
                    stdout=output,
                    stderr=subprocess.STDOUT,
                ).returncode
            except OSError as error:
                output.write(f"{command[0]}: {error.strerror}\n".encode())
                return 127
    except OSError as error:
        print(f"{PROGRAM}: cannot write {log}: {error.strerror}", file=sys.stderr)
        return 1
    return 128 - status if status < 0 else status


@dataclass(frozen=True)
class Lanes:
    """What the lanes share: the scratch folder of their logs, keys and second clone, the
    timeline of when each step ended, and the results that one lane waits on another for."""

    scratch: Path
    started: int
    halved: str  # the second clone's processors
    env: Mapping[str, str]
    laps: list[str] = field(default_factory=list)
    chroot: Future[int] = field(default_factory=Future)
    release: Future[int] = field(default_factory=Future)

    @property
    def keys(self) -> Path:
        return self.scratch / "keys"

    @property
    def clone(self) -> Path:
        return self.scratch / CLONE

    def log(self, job: str) -> Path:
        return self.scratch / f"{job}.log"

    def lap(self, what: str) -> None:
        """WHAT has ended, for the timeline."""
        self.laps.append(f"[{seconds_since(self.started)}s] {what}")

    def release_command(self) -> list[str]:
        return [
            *("packaging/release", "--contact", "sequence-report CI <ci@example.org>"),
            *("--sign-key-file", str(self.keys / "release-key.asc")),
            *("--authenticode-cert", str(self.keys / "signing-chain.pem")),
            *("--authenticode-key", str(self.keys / "signing.key")),
        ]


def chroot(lanes: Lanes) -> int:
    """The chroot of the second clone's source packages, made from the start: it mostly waits
    on the network."""
    status = into(lanes.log("chroot"), ["packaging/source/check", "--chroot"], env=lanes.env)
    lanes.chroot.set_result(status)
    lanes.lap("chroot")
    return status


def workflow(lanes: Lanes, preset: str) -> int:
    status = into(lanes.log(preset), ["cmake", "--workflow", "--preset", preset], env=lanes.env)
    if status == 0:
        lanes.lap(preset)
    return status


def first(lanes: Lanes) -> int:
    """The release and its checks but for the source packages."""
    log = lanes.log("first")
    status = into(log, lanes.release_command(), env=lanes.env)
    lanes.release.set_result(status)
    if status != 0:
        return status
    lanes.lap("release")
    status = into(
        log,
        [
            *("packaging/check-release", "--authenticode-ca", lanes.keys / "ca.pem"),
            "--without-source-packages",
        ],
        env=lanes.env,
    )
    if status == 0:
        lanes.lap("check-release")
    return status


def second(lanes: Lanes) -> int:
    """The second clone, at another depth, with another umask, time zone and locale, fetches its
    own static runtimes as any fresh checkout does, and releases on half the processors, without
    the tests that the first runs: it only has to give the same bytes, and files that all may
    read (packaging/sums/check). Its source packages are the first's, byte for byte (the diff at
    the end shows it), built in the chroot that is made from the start."""
    log, clone = lanes.log("second"), lanes.clone
    shifted = {**lanes.env, **SHIFTED}
    steps: list[tuple[list[str], Mapping[str, str], int]] = [
        (["packaging/install-prerequisites"], lanes.env, -1),
        (["taskset", "-c", lanes.halved, *lanes.release_command(), "--no-tests"], shifted, UMASK),
        (["packaging/sums/check"], shifted, UMASK),
    ]
    for command, env, umask in steps:
        status = into(log, command, cwd=clone, env=env, umask=umask)
        if status != 0:
            return status
    lanes.lap("the second clone's release")
    status = lanes.chroot.result()
    with open(log, "ab") as output:
        output.write(lanes.log("chroot").read_bytes())
    if status != 0:
        return status
    status = into(log, ["packaging/source/check", clone / "build" / "dist"], env=lanes.env)
    if status == 0:
        lanes.lap("packaging/source/check")
    return status


def rebuild(lanes: Lanes) -> int:
    """The first release rebuilt from its own source archive and .buildinfo files, in a chroot
    made afresh, with no network, on fewer processors, under another path and user: every file
    of the parts rebuilt must be the release's byte for byte, signatures transplanted."""
    log = lanes.log("rebuild")
    machine = machine_sources()
    form = machine.suffix.lstrip(".")
    sources = lanes.scratch / f"rebuild.{form}"
    try:
        sources.write_text(with_backports(machine.read_text(), form))
    except OSError as error:
        log.write_text(f"cannot read {machine}: {error.strerror}\n")
        return 1
    if lanes.release.result() != 0:
        log.write_text("no release to rebuild\n")
        return 1
    status = into(
        log,
        ["packaging/check-rebuild", "--sources", sources, "build/dist", *REBUILT_PARTS],
        env=lanes.env,
    )
    if status == 0:
        lanes.lap("rebuild")
    return status


def fresh(lanes: Lanes) -> int:
    """A clean root, made from this machine's apt sources, set up as a newcomer's fresh machine
    is, and released from: what this provisioned machine cannot show."""
    status = into(lanes.log("fresh"), ["packaging/check-fresh-machine"], env=lanes.env)
    if status == 0:
        lanes.lap("packaging/check-fresh-machine")
    return status


def lane(job: str) -> Callable[[Lanes], int]:
    if job in WORKFLOWS:
        return lambda lanes: workflow(lanes, job)
    return {"first": first, "second": second, "rebuild": rebuild, "fresh": fresh}[job]


def run_lanes(lanes: Lanes, processors: int) -> dict[str, int]:
    """Runs every job, as the processors allow, and gives each one's status."""
    with ThreadPoolExecutor(max_workers=len(JOBS) + 1) as pool:
        pool.submit(chroot, lanes)
        step(lanes.started, plan(processors))
        if side_by_side(processors):
            running = {job: pool.submit(lane(job), lanes) for job in JOBS}
            return {job: running[job].result() for job in JOBS}
        # Each workflow's ctest runs as many tests at once as there are processors. The fresh
        # root mostly waits on the network and on dpkg, so it runs beside the others.
        lanes = dataclasses.replace(
            lanes, env={**lanes.env, "CTEST_PARALLEL_LEVEL": str(processors)}
        )
        beside = pool.submit(fresh, lanes)
        statuses = {job: lane(job)(lanes) for job in JOBS if job != "fresh"}
        statuses["fresh"] = beside.result()
        return statuses


def shown(command: Sequence[str | Path]) -> None:
    """Runs COMMAND, its output shown, and refuses where it fails."""
    status = subprocess.run([str(word) for word in command], cwd=TOP).returncode
    if status != 0:
        die(f"{describe(command)} exited {status}")


def show(log: Path) -> None:
    sys.stdout.flush()
    if log.exists():
        sys.stdout.buffer.write(log.read_bytes())
        sys.stdout.buffer.flush()


def test_times() -> list[str]:
    """The lines of the release's build logs that say how long their tests took."""
    return [
        line
        for log in sorted((TOP / "build" / "release-builds").glob("*.log"))
        for line in log.read_text(errors="replace").splitlines()
        if "Total Test time" in line
    ]


def report(lanes: Lanes, statuses: Mapping[str, int]) -> None:
    """Each job's log, in the jobs' order, up to the first that failed, which ends the run; then
    the tests' times and the timeline."""
    for job in JOBS:
        step(lanes.started, f"{job}: {WHAT.get(job, f'cmake --workflow --preset {job}')}")
        show(lanes.log(job))
        if statuses[job] != 0:
            die(f"{job} failed: see its log above")
    times = test_times()
    if not times:
        die("no log of build/release-builds says its tests' Total Test time")
    print("\n".join(times))
    step(lanes.started, "When each step ended")
    print("\n".join(lanes.laps), flush=True)


def compare_releases(lanes: Lanes) -> None:
    step(
        lanes.started,
        f"The second clone's release, on the processors {lanes.halved}, gives the same bytes",
    )
    theirs = lanes.clone / "build" / "dist"
    if subprocess.run(["diff", "-r", "build/dist", theirs], cwd=TOP).returncode != 0:
        die("the two clones' releases differ")
    print("Both clones' releases are the same bytes, signatures and repositories included")


def main(arguments: list[str]) -> int:
    parser = argparse.ArgumentParser(prog=".ci/lanes.py", description=__doc__)
    parser.add_argument("--started", type=int, default=int(time.time()), metavar="SECONDS")
    started = parser.parse_args(arguments).started
    with tempfile.TemporaryDirectory() as folder:
        scratch = Path(folder)
        step(
            started,
            "packaging/signing/throwaway-keys: a release key and Authenticode certificates, for"
            " both releases",
        )
        shown(["packaging/signing/throwaway-keys", scratch / "keys"])
        lanes = Lanes(
            scratch=scratch,
            started=started,
            halved=half(os.sched_getaffinity(0)),
            env=dict(os.environ),
        )
        shown(["git", "clone", "--quiet", ".", lanes.clone])
        report(lanes, run_lanes(lanes, int(run(["nproc"]))))
        compare_releases(lanes)
        step(started, f"CI passed in {seconds_since(started)} s")
    return 0


if __name__ == "__main__":
    entry(PROGRAM, main)
