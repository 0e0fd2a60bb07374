"""Running the commands that the pipeline is made of, and refusing in one line."""

import os
import shlex
import shutil
import subprocess
import sys
from collections.abc import Callable, Iterable, Mapping, Sequence
from pathlib import Path
from typing import NoReturn

# The repository, whose packaging/ folder holds this package.
TOP = Path(__file__).resolve().parents[2]


class Refusal(Exception):
    """A failure that ends the command, in one line that names the fix."""


def die(message: str) -> NoReturn:
    raise Refusal(message)


def entry(program: str, main: Callable[[list[str]], int]) -> NoReturn:
    """Runs MAIN with the command's arguments and exits with its status; a refusal is printed as
    "PROGRAM: MESSAGE" on standard error, and exits 1."""
    try:
        status = main(sys.argv[1:])
    except Refusal as refusal:
        sys.stdout.flush()
        print(f"{program}: {refusal}", file=sys.stderr)
        status = 1
    except KeyboardInterrupt:
        status = 130
    sys.exit(status)


def describe(command: Sequence[str | Path]) -> str:
    return shlex.join(str(word) for word in command)


def run(
    command: Sequence[str | Path],
    *,
    cwd: Path | str | None = None,
    env: Mapping[str, str] | None = None,
    input: str | None = None,
    what: str | None = None,
) -> str:
    """Runs COMMAND and gives its standard output; where it fails, refuses with the command (or
    WHAT it was for), its status and the last lines of its standard error."""
    try:
        result = subprocess.run(
            [str(word) for word in command],
            cwd=cwd,
            env=None if env is None else dict(env),
            input=input,
            stdin=None if input is not None else subprocess.DEVNULL,
            capture_output=True,
            text=True,
        )
    except OSError as error:
        die(f"{what or describe(command)} cannot run: {error.strerror}")
    if result.returncode != 0:
        words = " ".join((result.stderr or result.stdout).split("\n")[-6:]).split()
        said = f": {' '.join(words)}" if words else ""
        die(f"{what or describe(command)} exited {result.returncode}{said}")
    return result.stdout


def succeeds(command: Sequence[str | Path], *, cwd: Path | str | None = None) -> bool:
    """Whether COMMAND exits 0, its output discarded."""
    return (
        subprocess.run(
            [str(word) for word in command],
            cwd=cwd,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        ).returncode
        == 0
    )


def lacking(needed: Iterable[tuple[str, str]]) -> set[str]:
    """The PACKAGE of each (PACKAGE, COMMAND) pair whose COMMAND is not on PATH (or, given as a
    path, not there)."""
    return {
        package
        for package, command in needed
        if not (os.access(command, os.X_OK) if "/" in command else shutil.which(command))
    }


def refuse_lacking(packages: Iterable[str]) -> None:
    """Refuses, before anything is made, where PACKAGES names any, naming them all."""
    missing = sorted(set(packages))
    if missing:
        die(
            f"missing {', '.join(missing)}; install them with: sudo packaging/install-prerequisites"
        )


def refuse_missing(needed: Iterable[tuple[str, str]]) -> None:
    """Refuses, before anything is made, where a (PACKAGE, COMMAND) pair's COMMAND is not on PATH
    (or, given as a path, not there), naming every package that would give them."""
    refuse_lacking(lacking(needed))
