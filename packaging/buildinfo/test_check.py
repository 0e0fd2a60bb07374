from pathlib import Path

import pytest

from buildinfo import check
from pipeline import table
from pipeline.checks import Checks
from pipeline.dist import Release
from pipeline.test_table import PRINTOUT


def context() -> check.Context:
    return check.Context(
        release=Release(Path("dist"), Path("builds"), "1.0.0"),
        table=table.parse(PRINTOUT),
        native="amd64",
        here={("libc6:amd64", "2.36-9"), ("tzdata:all", "2024a"), ("libc6:i386", "2.36-8")},
        origin="Debian",
        date="Mon, 04 Jan 2027 04:36:03 +0000",
        environment=['LC_ALL="C.UTF-8"'],
        signed=True,
    )


@pytest.mark.parametrize(
    "lines, failure",
    [
        (["", "a (= 1),", "b (= 1)"], None),
        (["a (= 1)"], "names no package"),
        ([], "names no package"),
        (["x", "a (= 1)"], "a value on the field's first line"),
        (["", "a (= 1)", "b (= 1)"], "a line without its comma, or the last with one"),
        (["", "a (= 1),", "b (= 1),"], "a line without its comma, or the last with one"),
        (["", "b (= 1),", "a (= 1)"], "entries out of order, or twice"),
        (["", "a (= 1),", "a (= 1)"], "entries out of order, or twice"),
        # "-" sorts before ":", as the C locale has it.
        (["", "a:armel (= 1),", "a-dev:armel (= 1)"], "entries out of order"),
    ],
)
def test_a_field_of_packages_is_written_as_debian_writes_it(
    capsys: pytest.CaptureFixture[str], lines: list[str], failure: str | None
) -> None:
    checks = Checks("test")
    fields = check.Fields([("Installed-Build-Depends", lines)] if lines else [])
    check.written_as_debian(checks, fields, "Installed-Build-Depends")
    said = capsys.readouterr().out
    assert (checks.passed, checks.failed) == ((1, 0) if failure is None else (0, 1))
    assert failure is None or failure in said


@pytest.mark.parametrize(
    "entry, why",
    [
        ("libc6 (= 2.36-9)", None),
        ("tzdata (= 2024a)", None),
        ("libc6:i386 (= 2.36-8)", None),
        ("libc6 (= 2.36-8)", "not installed here at that version"),
        ("libc6:i386 (= 2.36-9)", "not installed here at that version"),
        ("libc6:amd64 (= 2.36-9)", "the native architecture named"),
        ("libc6 (>= 2.36-9)", "not NAME (= VERSION)"),
    ],
)
def test_an_installed_package_is_here_at_its_version(entry: str, why: str | None) -> None:
    assert check.not_installed(context(), [entry]) == ([] if why is None else [f"{entry} ({why})"])


@pytest.mark.parametrize(
    "entry, package, named",
    [
        ("g++ (= 4:12.2.0-3)", "g++", True),
        ("wine32:i386 (= 8.0)", "wine32", True),
        ("g++-12 (= 12.2.0-14)", "g++", False),
        ("g++", "g++", False),
    ],
)
def test_a_required_package_is_named_of_any_architecture(
    entry: str, package: str, named: bool
) -> None:
    assert check.is_of(entry, package) is named


def test_what_a_part_cannot_be_built_without() -> None:
    assert check.required(context(), "windows-x86") == [
        ("wine", False),
        ("cmake", False),
        ("ninja-build", False),
        ("wixl", False),
        ("msitools", False),
        ("osslsigncode", False),
        ("mingw-w64-i686-dev", False),
    ]
    assert ("libc6:amd64", True) in check.required(context(), "amd64")
    assert check.required(context(), "images") == [("buildah", False)]
