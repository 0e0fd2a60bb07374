from pathlib import Path
from typing import cast

import pytest

from pipeline import targets
from pipeline.archive import Archive, RuntimePackage
from pipeline.checks import Checks
from pipeline.command import Refusal, die
from pipeline.table import Table, Target

COMPILE = (
    "/usr/bin/c++   -O3 -DNDEBUG -fPIE -D_FORTIFY_SOURCE=3 -fstack-protector-strong"
    " -fcf-protection=full -std=c++20 -MD -MT CMakeFiles/sequence-report.dir/main.cpp.o"
    " -MF CMakeFiles/sequence-report.dir/main.cpp.o.d"
    " -o CMakeFiles/sequence-report.dir/main.cpp.o -c /tree/main.cpp"
)
LINK = (
    ": && /usr/bin/c++ -O3 -Wl,-z,relro,-z,now -static-pie"
    " CMakeFiles/sequence-report.dir/main.cpp.o -o sequence-report && :"
)


def target(name: str, system: str = "Linux") -> Target:
    return Target(name, system, "x", "x", None, None, "static-pie", True, (), name, "c++", ())


def table(*found: Target) -> Table:
    return Table(
        targets=found or (target("amd64"),),
        runtimes=(),
        images=(),
        compile_flags={"Linux": ("-D_FORTIFY_SOURCE=3", "-fstack-protector-strong")},
        link_flags={"Linux": ("-Wl,-z,relro,-z,now",)},
    )


def test_reads_the_compile_of_main_cpp_and_the_link_last() -> None:
    commands = targets.parse_commands(f"{COMPILE}\n{LINK}\n")
    assert commands == targets.Commands(COMPILE, LINK)
    assert targets.parse_commands("") == targets.Commands(None, "")


@pytest.mark.parametrize(
    "flags, lacking",
    [
        (["-D_FORTIFY_SOURCE=3", "-fcf-protection=full"], []),
        # A flag is a whole word: a longer one, or one that a pattern would match, is not it.
        (["-D_FORTIFY_SOURCE=2"], ["-D_FORTIFY_SOURCE=2"]),
        (["-fstack-protector"], ["-fstack-protector"]),
        (["-fcf-protection=f.ll"], ["-fcf-protection=f.ll"]),
        # The last word of the command counts too.
        (["/tree/main.cpp"], []),
    ],
)
def test_a_flag_is_found_only_as_a_word_of_the_command(
    flags: list[str], lacking: list[str]
) -> None:
    assert targets.lacking(COMPILE, flags) == lacking


@pytest.mark.parametrize(
    "compile, link, target_flags, failures",
    [
        (COMPILE, LINK, ("-fcf-protection=full",), []),
        (
            COMPILE.replace(" -fstack-protector-strong", ""),
            LINK,
            ("-fcf-protection=full",),
            ["FAIL: main.cpp is compiled without -fstack-protector-strong in build"],
        ),
        (
            COMPILE,
            LINK.replace("-Wl,-z,relro,-z,now", "-Wl,-z,relro"),
            (),
            ["FAIL: the program of build is linked without -Wl,-z,relro,-z,now"],
        ),
        (
            COMPILE,
            LINK,
            ("-mbranch-protection=standard",),
            ["FAIL: main.cpp is compiled without -mbranch-protection=standard in build"],
        ),
    ],
)
def test_hardening_flags_are_checked_in_the_compile_and_the_link(
    monkeypatch: pytest.MonkeyPatch,
    capsys: pytest.CaptureFixture[str],
    compile: str,
    link: str,
    target_flags: tuple[str, ...],
    failures: list[str],
) -> None:
    monkeypatch.setattr(targets, "build_commands", lambda build: targets.Commands(compile, link))
    checks = Checks("linux/check")
    assert targets.check_flags(checks, table(), "Linux", Path("build"), target_flags) == link
    lines = capsys.readouterr().out.splitlines()
    assert [line for line in lines if line.startswith("FAIL")] == failures
    assert checks.passed == (0 if failures else 1)


def test_no_compile_command_fails_every_compile_flag(
    monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]
) -> None:
    monkeypatch.setattr(targets, "build_commands", lambda build: targets.Commands(None, LINK))
    checks = Checks("linux/check")
    targets.check_flags(checks, table(), "Linux", Path("build"), ())
    assert capsys.readouterr().out.splitlines() == [
        "FAIL: no compile command for main.cpp in build",
        "FAIL: main.cpp is compiled without -D_FORTIFY_SOURCE=3 in build",
        "FAIL: main.cpp is compiled without -fstack-protector-strong in build",
    ]


@pytest.mark.parametrize(
    "version, newest, stale, good, said",
    [
        ("2.36-9+deb12u15", "2.36-9+deb12u15", False, True, "is no older than the archive's"),
        ("2.36-9+deb12u15", "2.36-9+deb12u4", False, True, "is no older than the archive's"),
        ("2.36-9+deb12u4", "2.36-9+deb12u15", False, False, "older than the archive's"),
        ("2.36-9+deb12u4", "2.36-9+deb12u15", True, True, "as the release allowed"),
        ("2.36-9", None, False, False, "give apt one with: sudo"),
        ("2.36-9", None, True, True, "whether it is the newest is not known"),
        ("1:1.0", "2.0", False, True, "is no older than"),
    ],
)
def test_the_newest_runtime_decision(
    monkeypatch: pytest.MonkeyPatch,
    version: str,
    newest: str | None,
    stale: bool,
    good: bool,
    said: str,
) -> None:
    monkeypatch.setattr(targets, "candidate_fix", lambda package: f"sudo fix {package}")
    verdict = targets.newest_verdict(
        "the linked runtime", "libc6-dev:armel", version, newest, stale
    )
    assert verdict[0] is good
    assert said in verdict[1] and verdict[1].startswith("the linked runtime: ")


@pytest.mark.parametrize(
    "version, source",
    [
        ("12.2.0-14+deb12u1+25.2+b1", "12.2.0-14+deb12u1+25.2"),
        ("2.36-9+b12", "2.36-9"),
        ("2.36-9+deb12u15", "2.36-9+deb12u15"),
        ("1.0+bpo1", "1.0+bpo1"),
    ],
)
def test_a_binary_rebuild_is_the_source_version(version: str, source: str) -> None:
    assert targets.without_binary_rebuild(version) == source


def test_the_linked_runtime_is_compared_with_the_candidate_of_its_package(
    capsys: pytest.CaptureFixture[str],
) -> None:
    runtimes = [
        RuntimePackage("windows-x64", None, "mingw-w64-x86-64-dev:amd64", "10.0.0-3", "10.0.0-4"),
        RuntimePackage("windows-x64", None, "g++-mingw-w64-x86-64-posix:amd64", "12", "12"),
    ]
    settings = {
        "CPACK_SEQUENCE_REPORT_LIBC_PACKAGE": "mingw-w64-x86-64-dev:amd64",
        "CPACK_SEQUENCE_REPORT_LIBC_VERSION": "10.0.0-3",
        "CPACK_SEQUENCE_REPORT_RUNTIME_PACKAGE": "g++-mingw-w64-x86-64-posix:amd64",
        "CPACK_SEQUENCE_REPORT_RUNTIME_VERSION": "12",
    }
    checks = Checks("windows/check")
    targets.runtime_is_newest(checks, settings, runtimes)
    assert (checks.passed, checks.failed) == (1, 1)
    assert "10.0.0-3 is older than the archive's 10.0.0-4" in capsys.readouterr().out
    targets.runtime_is_newest(
        checks, {**settings, "CPACK_SEQUENCE_REPORT_OUTDATED_RUNTIME": "yes"}, runtimes
    )
    assert (checks.passed, checks.failed) == (3, 1)


def test_targets_are_shown_in_the_table_s_order_and_a_stopped_one_fails(
    tmp_path: Path, capsys: pytest.CaptureFixture[str]
) -> None:
    def check(found: Target, checks: Checks) -> None:
        print(f"== {found.name}")
        checks.ok(f"{found.name} checked")
        if found.name == "refused":
            die("a tool is missing")
        if found.name == "crashed":
            raise ValueError("a fault")
        checks.fail(f"{found.name} fails once")

    checks = Checks("linux/check")
    listed = table(
        target("one"), target("refused"), target("windows", "Windows"), target("crashed")
    )
    targets.each_target(listed, "Linux", check, checks, tmp_path)
    out = capsys.readouterr().out
    shown = [line for line in out.splitlines() if line.startswith(("==", "ok", "FAIL", "linux"))]
    assert shown == [
        "== one",
        "ok:   one checked",
        "FAIL: one fails once",
        "== refused",
        "ok:   refused checked",
        "linux/check: a tool is missing",
        "FAIL: the checks of refused stopped before their end",
        "== crashed",
        "ok:   crashed checked",
        "FAIL: the checks of crashed stopped before their end",
    ]
    assert "ValueError: a fault" in out
    assert (checks.passed, checks.failed) == (3, 3)


class Installed:
    """An archive of which dpkg has installed the packages NAMED."""

    def __init__(self, *named: str) -> None:
        self.named = named

    def installed(self, package: str) -> str | None:
        return "1" if package in self.named else None


def test_the_missing_tools_are_commands_and_the_target_packages_of_one_system() -> None:
    listed = table(
        Target(
            "amd64",
            "Linux",
            "x",
            "x",
            None,
            None,
            "dynamic",
            True,
            (),
            "release",
            "c++",
            ("g++", "qemu-user-static"),
        ),
        Target(
            "windows-x64",
            "Windows",
            "x",
            "x",
            None,
            "wine64",
            "static",
            False,
            (),
            "windows-x64",
            "x",
            ("wine64",),
        ),
    )
    needed = [
        ("coreutils", "ls"),
        ("sequence-report-none", "sequence-report-no-such-command"),
        ("python3", "/usr/bin/python3"),
        ("absent", "/no/such/command"),
    ]
    archive = cast(Archive, Installed("g++"))
    assert targets.missing_tools(needed, listed, "Linux", archive) == [
        "absent",
        "qemu-user-static",
        "sequence-report-none",
    ]
    with pytest.raises(Refusal, match="^missing wine64; install them with: sudo packaging/"):
        targets.refuse_missing_tools([], listed, "Windows", archive)
