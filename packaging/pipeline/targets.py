"""What the checks of the targets' programs and packages share (linux/check, windows/check): the
targets of a system checked side by side, the hardening flags of a build's commands, whether the
runtime that a program links is the archive's newest, and the checks of an archive's owners and
of a program's line."""

import os
import re
import shutil
import subprocess
import sys
import traceback
from collections.abc import Callable, Iterable, Sequence
from dataclasses import dataclass
from pathlib import Path

from pipeline import owners
from pipeline.archive import Archive, RuntimePackage, candidate_fix, compare, qualified
from pipeline.checks import Checks, prints_line
from pipeline.command import Refusal, die
from pipeline.dist import cpack_settings
from pipeline.table import Table, Target


def settings_of(build: Path) -> dict[str, str]:
    """The CPack settings of BUILD, none where it was never configured: its checks then fail,
    rather than the whole check."""
    return cpack_settings(build) if (build / "CPackConfig.cmake").is_file() else {}


def missing_tools(
    needed: Iterable[tuple[str, str]], table: Table, system: str, archive: Archive
) -> list[str]:
    """The packages of the (PACKAGE, COMMAND) pairs whose COMMAND is not there, and those that
    the table's targets of SYSTEM need (their compilers and emulators) and dpkg has not
    installed."""
    missing = {
        package
        for package, command in needed
        if not (os.access(command, os.X_OK) if "/" in command else shutil.which(command))
    }
    for target in table.targets:
        if target.system == system:
            missing.update(p for p in target.packages if archive.installed(p) is None)
    return sorted(missing)


def refuse_missing_tools(
    needed: Iterable[tuple[str, str]], table: Table, system: str, archive: Archive
) -> None:
    """Every tool, first, so that a missing one is named at once rather than failing checks."""
    missing = missing_tools(needed, table, system, archive)
    if missing:
        die(
            f"missing {', '.join(missing)}; install them with: sudo packaging/install-prerequisites"
        )


def each_target(
    table: Table,
    system: str,
    check: Callable[[Target, Checks], None],
    checks: Checks,
    scratch: Path,
) -> None:
    """Runs CHECK for each target of SYSTEM, side by side, each in a process of its own whose
    output (its tools' too) goes to a log in SCRATCH; then shows the logs in the table's order
    and adds up their counts. A target whose checks stop before their end fails."""
    names = []
    pids = []
    sys.stdout.flush()
    sys.stderr.flush()
    for target in table.targets:
        if target.system != system:
            continue
        names.append(target.name)
        pid = os.fork()
        if pid == 0:
            status = 1
            try:
                log = os.open(scratch / f"{target.name}.log", os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
                # The tools' output, and Python's, whatever sys.stdout was.
                os.dup2(log, 1)
                os.dup2(log, 2)
                sys.stdout = open(1, "w", closefd=False)
                sys.stderr = open(2, "w", closefd=False)
                check(target, Checks(checks.program))
                (scratch / f"{target.name}.done").write_text("done\n")
                status = 0
            except Refusal as refusal:
                print(f"{checks.program}: {refusal}", file=sys.stderr)
            except BaseException:
                traceback.print_exc()
            finally:
                sys.stdout.flush()
                sys.stderr.flush()
                os._exit(status)
        pids.append(pid)
    for pid in pids:
        os.waitpid(pid, 0)
    for name in names:
        log_file = scratch / f"{name}.log"
        text = log_file.read_text(errors="replace") if log_file.exists() else ""
        print(text, end="", flush=True)
        checks.add(text)
        if not (scratch / f"{name}.done").exists():
            checks.fail(f"the checks of {name} stopped before their end")


@dataclass(frozen=True)
class Commands:
    """What ninja runs to make a build's program: main.cpp's compile and the program's link."""

    compile: str | None
    link: str


def parse_commands(text: str) -> Commands:
    """The commands of `ninja -t commands sequence-report`, in the order that ninja runs them:
    the link is the last."""
    lines = text.splitlines()
    compiles = [line for line in lines if re.search(r" -c .*main\.cpp$", line)]
    return Commands("\n".join(compiles) if compiles else None, lines[-1] if lines else "")


def build_commands(build: Path) -> Commands:
    result = subprocess.run(
        ["ninja", "-C", str(build), "-t", "commands", "sequence-report"],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        errors="replace",
    )
    return parse_commands(result.stdout)


def lacking(command: str, flags: Sequence[str]) -> list[str]:
    """The FLAGS that COMMAND lacks, each as a whole word of it."""
    return [flag for flag in flags if f" {flag} " not in f"{command} "]


def check_flags(
    checks: Checks, table: Table, system: str, build: Path, target_flags: Sequence[str]
) -> str:
    """That main.cpp was compiled, and the program linked, with the system's hardening and the
    target's own flags. Gives the link command."""
    compile_flags = table.compile_flags.get(system, ())
    link_flags = table.link_flags.get(system, ())
    commands = build_commands(build)
    before = checks.failed
    if commands.compile is None:
        checks.fail(f"no compile command for main.cpp in {build}")
    for flag in lacking(commands.compile or "", [*compile_flags, *target_flags]):
        checks.fail(f"main.cpp is compiled without {flag} in {build}")
    for flag in lacking(commands.link, link_flags):
        checks.fail(f"the program of {build} is linked without {flag}")
    if checks.failed == before:
        checks.ok(
            f"hardening flags: {' '.join(compile_flags)} {' '.join(target_flags)}"
            f" {' '.join(link_flags)}"
        )
    return commands.link


def newest_of(runtimes: Iterable[RuntimePackage], package: str) -> str | None:
    """The archive's candidate of PACKAGE (NAME:ARCH) among the runtimes' packages."""
    return next((found.candidate for found in runtimes if found.package == package), None)


def without_binary_rebuild(version: str) -> str:
    """VERSION without the suffix of a binary rebuild (+bN), which the source's version lacks."""
    found = list(re.finditer(r"\+b[0-9]", version))
    return version[: found[-1].start()] if found else version


def newest_verdict(
    what: str, package: str, version: str, newest: str | None, stale: bool
) -> tuple[bool, str]:
    """Whether VERSION of PACKAGE (NAME:ARCH) is no older than the archive's NEWEST (None where it
    offers none), or, where it is older or cannot be compared, the release allowed that (STALE:
    it was made with --allow-outdated-runtime); and the check's line."""
    if not newest:
        if stale:
            return True, (
                f"{what}: {package} {version}: the archive offers no candidate, so whether it is"
                " the newest is not known, as the release allowed (--allow-outdated-runtime)"
            )
        return False, (
            f"{what}: the archive offers no candidate of {package} to compare {version} with;"
            f" give apt one with: {candidate_fix(package)}, and check again"
        )
    if compare(version, newest) >= 0:
        return True, f"{what}: {package} {version} is no older than the archive's {newest}"
    if stale:
        return True, (
            f"{what}: {package} {version} is older than the archive's {newest}, as the release"
            " allowed (--allow-outdated-runtime)"
        )
    return False, (
        f"{what}: {package} {version} is older than the archive's {newest}: run sudo"
        " packaging/install-prerequisites and release again"
    )


def is_newest(
    checks: Checks, what: str, package: str, version: str, newest: str | None, stale: bool
) -> None:
    good, line = newest_verdict(what, package, version, newest, stale)
    checks.check(line, good)


def runtime_is_newest(
    checks: Checks, settings: dict[str, str], runtimes: Iterable[RuntimePackage]
) -> None:
    """That the packages whose C library and C++ runtime a static program links are the
    archive's newest, as its build's CPack SETTINGS name them, unless the release allowed
    otherwise."""
    stale = bool(settings.get("CPACK_SEQUENCE_REPORT_OUTDATED_RUNTIME"))
    found = list(runtimes)
    for library in ("LIBC", "RUNTIME"):
        package = qualified(settings.get(f"CPACK_SEQUENCE_REPORT_{library}_PACKAGE", ""))
        version = settings.get(f"CPACK_SEQUENCE_REPORT_{library}_VERSION", "")
        is_newest(checks, "the linked runtime", package, version, newest_of(found, package), stale)


def check_owners(checks: Checks, what: str, archive: Path) -> None:
    """That root owns every entry of ARCHIVE, the first few that it does not shown."""
    try:
        found = owners.faults(archive)
    except owners.Unreadable as unreadable:
        print(f"      {unreadable}", flush=True)
        checks.fail(what)
        return
    for line in owners.shown(archive, found):
        print(line)
    checks.check(what, not found)


def refused_owners(checks: Checks, what: str, archive: Path) -> None:
    """That the owners' check refuses ARCHIVE, which a user's release would have: WHAT is the
    kind of archive, and the line names the first fault."""
    try:
        found = owners.faults(archive)
    except owners.Unreadable as unreadable:
        checks.fail(f"the owners' check does not refuse {what}: {unreadable}")
        return
    if found:
        checks.ok(f"{what} is refused: {found[0]}")
    else:
        checks.fail(f"the owners' check does not refuse {what}: ")


def check_prints_line(
    checks: Checks, command: Sequence[str | Path], passed: str, failed: str
) -> bool:
    """That COMMAND prints the report line: PASSED where it does, and otherwise what it did
    instead, then FAILED."""
    said = prints_line(command)
    if said is not None:
        print(said, flush=True)
    return checks.check(passed if said is None else failed, said is None)
