#!/usr/bin/python3 -IB
"""Checks a release's SBOM: valid CycloneDX, by the schema of its version, naming every file of
the release but SHA256SUMS, its signature and the key, and describing each thing in a sentence:

  packaging/sbom/check [DIST]      (by default build/dist; packaging/check-release runs it)
"""

import argparse
import json
import os
import subprocess
import sys
from collections.abc import Iterator
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # packaging/, the imports' root

from pipeline.checks import Checks  # noqa: E402
from pipeline.command import TOP, entry, refuse_missing  # noqa: E402
from pipeline.dist import Release  # noqa: E402

PROGRAM = "sbom/check"

VALIDATOR = Path(__file__).with_name("validate-sbom.js")
LIBRARY = Path(__file__).with_name("node_modules") / "@cyclonedx" / "cyclonedx-library"


def values(document: object, key: str) -> Iterator[str]:
    """Every string that DOCUMENT, read from JSON, gives KEY, at any depth, in its order."""
    if isinstance(document, list):
        for item in document:
            yield from values(item, key)
    elif isinstance(document, dict):
        if isinstance(document.get(key), str):
            yield document[key]
        for value in document.values():
            yield from values(value, key)


def is_sentence(line: str) -> bool:
    """Whether LINE is a whole sentence: a description is read by people, from its capital to its
    full stop, so that one cut short in the making shows."""
    return len(line) >= 3 and line[0].isupper() and line[-2] != " " and line[-1] == "."


def check_sbom(checks: Checks, sbom: Path, present: list[str]) -> None:
    checks.check(
        "SBOM validates",
        subprocess.run(["node", VALIDATOR, sbom], stdin=subprocess.DEVNULL).returncode == 0,
    )
    try:
        document = json.loads(sbom.read_text(encoding="utf-8"))
    except (OSError, UnicodeDecodeError, json.JSONDecodeError) as error:
        checks.fail(f"the SBOM cannot be read as JSON: {error}")
        return
    names = set(values(document, "name"))
    for name in present:
        if name != sbom.name and name not in names:
            checks.fail(f"the SBOM does not list {name}")
    # Line by line, as they were printed to be read.
    descriptions = [
        line for description in values(document, "description") for line in description.split("\n")
    ]
    unfinished = [description for description in descriptions if not is_sentence(description)]
    if not descriptions:
        checks.fail("the SBOM has no descriptions")
    elif unfinished:
        for description in unfinished:
            checks.fail(f'the SBOM\'s description "{description}" is not a whole sentence')
    else:
        checks.ok(f"each of the SBOM's {len(descriptions)} descriptions is a whole sentence")


def main(arguments: list[str]) -> int:
    parser = argparse.ArgumentParser(prog="packaging/sbom/check")
    parser.add_argument("dist", nargs="?")
    dist = parser.parse_args(arguments).dist
    os.chdir(TOP)
    release = Release.at(dist)
    refuse_missing([("nodejs", "node"), ("the SBOM validator's npm packages", str(LIBRARY))])
    checks = Checks(PROGRAM)
    print("== The SBOM", flush=True)
    sbom = release.dist / f"sequence-report-{release.version}.cdx.json"
    if sbom.exists():
        check_sbom(checks, sbom, release.files())
    else:
        checks.fail(f"no SBOM, {sbom}")
    return checks.finish()


if __name__ == "__main__":
    entry(PROGRAM, main)
