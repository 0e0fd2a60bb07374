#!/usr/bin/python3 -IB
"""Writes DIST/SHA256SUMS: the SHA-256 of every other file in DIST, sorted by name as the C
locale sorts, so that the same files give the same bytes. packaging/release runs it once the
release is whole but for its signatures:

  packaging/sums/make DIST
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # packaging/, the imports' root

from pipeline import sums  # noqa: E402
from pipeline.command import die, entry  # noqa: E402
from pipeline.usage import Parser  # noqa: E402

PROGRAM = "sums/make"


def main(arguments: list[str]) -> int:
    parser = Parser("packaging/sums/make", "packaging/sums/make DIST")
    parser.add_argument("dist")
    dist = Path(parser.parse_args(arguments).dist)
    if not dist.is_dir():
        die(f"no folder {dist}")
    try:
        sums.write(dist)
    except OSError as error:
        print(f"{PROGRAM}: {error.filename}: {error.strerror}", file=sys.stderr)
        # Nor is an earlier one left, which would not be of these files.
        (dist / sums.NAME).unlink(missing_ok=True)
        die(f"sha256sum failed in {dist}")
    return 0


if __name__ == "__main__":
    entry(PROGRAM, main)
