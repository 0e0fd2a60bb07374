#!/usr/bin/python3 -IB
"""Checks the release that packaging/release made, in build/dist and build/release-builds, by
running every stage's check side by side, each one a command of its own:

  packaging/check-release [--authenticode-ca CA.pem] [--without-source-packages]

--authenticode-ca is the CA that the Windows programs' signatures are verified against, for a
release signed by a certificate of one's own (by default the system's CAs).
--without-source-packages leaves packaging/source/check, the longest check, to be run by
itself, as CI runs it beside this one on another clone's identical release. A signed release
gets packaging/signing/check too. Each stage's output is shown in the pipeline's order, then
each one's counts and their sum; any failure, or a stage that stops before its count, fails it.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))  # packaging/, the imports' root

from pipeline.command import TOP, die, entry  # noqa: E402
from pipeline.dist import Release  # noqa: E402

PROGRAM = "check-release"
USAGE = "packaging/check-release [--authenticode-ca CA.pem] [--without-source-packages]"


@dataclass(frozen=True)
class Counts:
    """A stage's checks: how many passed and failed, and what is said of a stage whose own
    count does not tell its failure."""

    passed: int
    failed: int
    note: str | None = None


def stages(source_packages: bool, signed: bool) -> list[str]:
    """The stages, in the pipeline's order."""
    return [
        "linux",
        "windows",
        "images",
        "source/check-builds",
        *(["source"] if source_packages else []),
        "buildinfo",
        "sbom",
        "sums",
        *(["signing"] if signed else []),
        "refusals",
    ]


def command_of(stage: str) -> str:
    return f"packaging/{stage}" if "/" in stage else f"packaging/{stage}/check"


def counts(stage: str, log: str, status: int) -> Counts:
    """The stage's counts, from its output LOG, whose last line is "STAGE: N passed, M failed",
    and its exit STATUS: a stage without that line, or that exits other than 0 where it counted
    no failure, fails once more."""
    last = log.split("\n")[-2] if log.endswith("\n") else log.split("\n")[-1]
    found = re.fullmatch(r"[^ ]*: ([0-9]+) passed, ([0-9]+) failed", last)
    if found is None:
        return Counts(
            0, 1, f"FAIL: {command_of(stage)} stopped with status {status} before its count"
        )
    passed, failed = int(found[1]), int(found[2])
    if status != 0 and failed == 0:
        return Counts(passed, 1, f"FAIL: {command_of(stage)} exited {status}")
    return Counts(passed, failed)


def row(name: str, passed: int, failed: int) -> str:
    return f"{name:<32} {passed:5d} passed {failed:3d} failed"


def summary(counted: list[tuple[str, Counts]]) -> list[str]:
    """The table of each stage's counts and their sum, and the last line."""
    passed = sum(each.passed for _, each in counted)
    failed = sum(each.failed for _, each in counted)
    return [
        "",
        "== Each stage's checks",
        *(row(command_of(stage), each.passed, each.failed) for stage, each in counted),
        row("all", passed, failed),
        f"{PROGRAM}: {passed} passed, {failed} failed",
    ]


def parse(arguments: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="packaging/check-release", usage=USAGE, description=__doc__
    )
    # Given without a file, it is refused as one that cannot be read.
    parser.add_argument("--authenticode-ca", nargs="?", const="", metavar="CA.pem")
    parser.add_argument("--without-source-packages", action="store_true")
    options = parser.parse_args(arguments)
    if options.authenticode_ca is not None:
        ca = Path(options.authenticode_ca)
        if not options.authenticode_ca or not os.access(ca, os.R_OK):
            die("--authenticode-ca takes a readable file of CA certificates in PEM")
        options.authenticode_ca = str(ca.resolve())
    return options


def main(arguments: list[str]) -> int:
    options = parse(arguments)
    os.chdir(TOP)
    release = Release.at(None)
    chosen = stages(not options.without_source_packages, (release.dist / "SHA256SUMS.asc").exists())
    with tempfile.TemporaryDirectory() as scratch:
        running = []
        for stage in chosen:
            words = [command_of(stage)]
            if stage == "windows" and options.authenticode_ca is not None:
                words += ["--authenticode-ca", options.authenticode_ca]
            log = Path(scratch) / f"{stage.replace('/', '-')}.log"
            with open(log, "wb") as output:
                started = subprocess.Popen(
                    words, stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT
                )
            running.append((stage, log, started))
        counted = []
        for stage, log, started in running:
            # As a shell gives the status of a stage that a signal ended.
            status = started.wait()
            status = 128 - status if status < 0 else status
            text = log.read_bytes()
            sys.stdout.flush()
            sys.stdout.buffer.write(text)
            sys.stdout.buffer.flush()
            each = counts(stage, text.decode(errors="replace"), status)
            if each.note is not None:
                print(each.note, flush=True)
            counted.append((stage, each))
    lines = summary(counted)
    print("\n".join(lines), flush=True)
    return 0 if sum(each.failed for _, each in counted) == 0 else 1


if __name__ == "__main__":
    entry(PROGRAM, main)
