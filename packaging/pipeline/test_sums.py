import os
import subprocess
from pathlib import Path

import pytest

from pipeline import sums

HASH = "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb"  # of "a"

# Names that a shell pipeline of them splits or mangles; and a byte that is no UTF-8, which the C
# locale sorts before a letter that Python's code points sort it after.
NAMES = ["a b", "c\\d", "e\nf", "g\rh", 'q"uote', "-dash", "Zed", "z\udce9", "z\ud7a3"]


@pytest.fixture
def folder(tmp_path: Path) -> Path:
    for number, name in enumerate(NAMES):
        (tmp_path / name).write_text(str(number))
    (tmp_path / "folder").mkdir()
    (tmp_path / "link").symlink_to("Zed")
    return tmp_path


def test_writes_what_sha256sum_writes_and_reads_it_back(folder: Path) -> None:
    sums.write(folder)
    written = (folder / "SHA256SUMS").read_bytes()
    ordered = sorted(NAMES, key=os.fsencode)
    assert (
        written
        == subprocess.run(
            ["sha256sum", "--", *ordered], cwd=folder, capture_output=True, check=True
        ).stdout
    )
    subprocess.run(["sha256sum", "--quiet", "--strict", "-c", "SHA256SUMS"], cwd=folder, check=True)
    assert [entry.name for entry in sums.read(folder)] == ordered
    # Written again with SHA256SUMS there, it lists the same files.
    sums.write(folder)
    assert (folder / "SHA256SUMS").read_bytes() == written


@pytest.mark.parametrize("failing", ["digest", "replace"])
def test_a_failure_leaves_no_sums(
    folder: Path, monkeypatch: pytest.MonkeyPatch, failing: str
) -> None:
    """Neither where a file cannot be read, nor where the written one cannot be put in place."""

    def fail(*arguments: object) -> None:
        raise PermissionError(13, "Permission denied")

    monkeypatch.setattr(sums if failing == "digest" else os, failing, fail)
    with pytest.raises(PermissionError):
        sums.write(folder)
    assert sorted(os.listdir(folder)) == sorted([*NAMES, "folder", "link"])


@pytest.mark.parametrize(
    "line, name",
    [
        (f"{HASH}  a b", "a b"),
        (f"{HASH} *a", "a"),
        (f"{HASH.upper()}  a", "a"),
        (f"\\{HASH}  c\\\\d\\n\\r", "c\\d\n\r"),
        (f"{HASH}  c\\d", "c\\d"),  # unescaped, a backslash is itself
    ],
)
def test_reads_the_lines_that_sha256sum_writes(line: str, name: str) -> None:
    assert sums.parse(f"{line}\n".encode()) == [sums.Sum(HASH, name)]


@pytest.mark.parametrize(
    "line",
    [
        "not a checksum line",
        f"{HASH[:-1]}  a",
        f"{HASH}a",
        f"{HASH}  ",
        f"\\{HASH}  a\\tb",
        f"\\{HASH}  a\\",
        f"SHA256 (a) = {HASH}",
        "",
    ],
)
def test_refuses_a_line_that_is_not_a_checksum_line(line: str) -> None:
    with pytest.raises(ValueError, match="line 2 of SHA256SUMS is not a checksum line"):
        sums.parse(f"{HASH}  a\n{line}\n".encode())
