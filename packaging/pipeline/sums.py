"""SHA256SUMS, in the lines that sha256sum writes and `sha256sum -c` reads: "HASH  NAME", the
files sorted by name as the C locale sorts. A name with a backslash, a line feed or a carriage
return is written escaped, its line begun by a backslash, as sha256sum does, so that every name
is one line and reads back the same."""

import hashlib
import os
import re
from dataclasses import dataclass
from pathlib import Path

NAME = "SHA256SUMS"

# What sha256sum escapes in a name, and how; no other escape reads back.
ESCAPES = {"\\": "\\\\", "\n": "\\n", "\r": "\\r"}
UNESCAPES = {escaped: character for character, escaped in ESCAPES.items()}

# A line as sha256sum writes it: the hash, a blank, then a blank for text or * for binary.
LINE = re.compile(rb"(\\?)([0-9a-fA-F]{64}) [ *](.+)", re.DOTALL)


@dataclass(frozen=True)
class Sum:
    digest: str
    name: str  # as the file system has it, undecodable bytes escaped as os.fsdecode does


def c_order(name: str) -> bytes:
    """The key that sorts names as the C locale does: by their bytes."""
    return os.fsencode(name)


def digest(path: Path) -> str:
    with path.open("rb") as file:
        return hashlib.file_digest(file, "sha256").hexdigest()


def line(entry: Sum) -> bytes:
    if any(character in entry.name for character in ESCAPES):
        escaped = "".join(ESCAPES.get(character, character) for character in entry.name)
        return os.fsencode(f"\\{entry.digest}  {escaped}\n")
    return os.fsencode(f"{entry.digest}  {entry.name}\n")


def unescape(name: str) -> str | None:
    """NAME of an escaped line as it is, or None where it holds an escape that sha256sum never
    writes."""
    parts = re.split(r"(\\.?)", name, flags=re.DOTALL)
    unescaped = [UNESCAPES.get(part) if part.startswith("\\") else part for part in parts]
    return None if None in unescaped else "".join(part or "" for part in unescaped)


def parse(text: bytes) -> list[Sum]:
    """The checksums of TEXT, a SHA256SUMS; ValueError where a line is not a checksum line."""
    lines = text.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    sums = []
    for number, read in enumerate(lines, 1):
        match = LINE.fullmatch(read)
        name = os.fsdecode(match.group(3)) if match else None
        if match and match.group(1) and name is not None:
            name = unescape(name)
        if match is None or not name:
            raise ValueError(f"line {number} of {NAME} is not a checksum line: {os.fsdecode(read)}")
        sums.append(Sum(match.group(2).decode().lower(), name))
    return sums


def read(folder: Path) -> list[Sum]:
    """FOLDER's SHA256SUMS; OSError where it cannot be read, ValueError where a line is not a
    checksum line."""
    return parse((folder / NAME).read_bytes())


def listed(folder: Path) -> list[str]:
    """Every regular file of FOLDER but SHA256SUMS itself, sorted as the C locale sorts."""
    return sorted(
        (
            entry.name
            for entry in os.scandir(folder)
            if entry.is_file(follow_symlinks=False) and entry.name != NAME
        ),
        key=c_order,
    )


def write(folder: Path) -> None:
    """Writes FOLDER/SHA256SUMS of every other regular file of FOLDER, whole or not at all: it is
    written beside, under a name that it cannot list, and put in place when it is complete.
    OSError where a file cannot be read or SHA256SUMS written."""
    text = b"".join(line(Sum(digest(folder / name), name)) for name in listed(folder))
    partial = folder / f".{NAME}.{os.getpid()}"
    # Made as the shell's redirection makes a file, its mode by the umask.
    descriptor = os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
    try:
        with os.fdopen(descriptor, "wb") as file:
            file.write(text)
        os.replace(partial, folder / NAME)
    except BaseException:
        partial.unlink(missing_ok=True)
        raise
