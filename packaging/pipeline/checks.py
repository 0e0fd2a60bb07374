"""Counted checks: each says which way it went, and the command reports the counts at its end,
in the line that packaging/check-release adds up."""

import re
import subprocess
import tempfile
from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path

# The line that the program writes, and a line feed, are all that a run of it may write.
REPORT_LINE = b"The #5 term in the sequence is 5\n"


@dataclass
class Checks:
    program: str
    passed: int = 0
    failed: int = 0

    def ok(self, what: str) -> None:
        print(f"ok:   {what}", flush=True)
        self.passed += 1

    def fail(self, what: str) -> None:
        print(f"FAIL: {what}", flush=True)
        self.failed += 1

    def check(self, what: str, good: bool) -> bool:
        (self.ok if good else self.fail)(what)
        return good

    def add(self, log: str) -> None:
        """Adds the counted checks of a part that ran apart, from its output LOG."""
        self.passed += len(re.findall(r"^ok: ", log, re.MULTILINE))
        self.failed += len(re.findall(r"^FAIL: ", log, re.MULTILINE))

    def finish(self) -> int:
        """The last line of the checks, and the command's status: 0 when nothing failed."""
        print(f"{self.program}: {self.passed} passed, {self.failed} failed", flush=True)
        return 0 if self.failed == 0 else 1


def prints_line(command: Sequence[str | Path]) -> str | None:
    """Runs COMMAND (an emulator's words first, where it has one) and gives None where it wrote
    exactly the report line on standard output, nothing on standard error, and exited 0;
    otherwise what it did instead."""
    words = [str(word) for word in command]
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        status = subprocess.run(words, stdin=subprocess.DEVNULL, stdout=out, stderr=err).returncode
        out.seek(0)
        err.seek(0)
        output, errors = out.read(), err.read()
    if status == 0 and not errors and output == REPORT_LINE:
        return None
    shown = output[:200].decode(errors="replace").replace("\n", "|")
    said = errors[:200].decode(errors="replace").replace("\n", " ")
    return (
        f"      {' '.join(words)} exited {status}, with {len(output)} bytes on standard output,"
        f' "{shown}", and on standard error "{said}"'
    )
