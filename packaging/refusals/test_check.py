import os
import subprocess
from pathlib import Path

import apt_pkg
import pytest

from pipeline import table
from pipeline.archive import compare, native_architecture
from pipeline.command import Refusal
from refusals import check

HEAD = """\
fields target name system triplet processor rpm emulator link deb flags preset compiler packages
fields runtime name folder packages
"""
NATIVE = "target amd64 Linux x86_64-linux-gnu x86_64 x86_64 - static-pie yes - release g++ g++\n"
ARM64 = (
    "target arm64 Linux aarch64-linux-gnu aarch64 aarch64 qemu static-pie yes - arm64"
    " aarch64-linux-gnu-g++ g++\n"
)
WINDOWS = (
    "target windows-x86 Windows i686-w64-mingw32 x86 - wine static no - windows-x86"
    " i686-w64-mingw32-g++-posix wine\n"
)
RUNTIMES = """\
runtime amd64 build/runtime/amd64 libc6-dev:amd64,libc6:amd64
runtime windows-x86 - mingw-w64-i686-dev
runtime arm64 build/runtime/arm64 libc6-dev:arm64,libc6:arm64
"""


def test_hides_the_last_cross_compiler_and_fakes_the_first() -> None:
    read = table.parse(HEAD + NATIVE + ARM64 + WINDOWS)
    assert check.cross_compilers(read) == ("i686-w64-mingw32-g++-posix", "aarch64-linux-gnu-g++")
    with pytest.raises(Refusal, match="fewer than two cross targets"):
        check.cross_compilers(table.parse(HEAD + NATIVE + ARM64))


def test_leaves_out_a_static_target_s_architecture_other_than_this_machine_s() -> None:
    read = table.parse(HEAD + NATIVE + ARM64 + WINDOWS + RUNTIMES)
    assert check.unadded_architecture(read, "amd64") == "arm64"
    assert check.lacking_library(read) == "libsequence-report-lacking:amd64"
    alone = table.parse(HEAD + NATIVE + WINDOWS + RUNTIMES.splitlines(keepends=True)[0])
    with pytest.raises(Refusal, match="no static target of another architecture"):
        check.unadded_architecture(alone, "amd64")


CASE = check.Case("case", "a case", "cannot do that", "clone")


@pytest.mark.parametrize(
    "status, output, left, passes",
    [
        (1, "release: cannot do that here", None, True),
        (2, "release: cannot do that here", None, False),
        (0, "release: cannot do that here", None, False),
        (1, "release: cannot do this", None, False),
        (1, "building\nrelease: cannot do that here", None, False),
        (1, "release: cannot do that here\n\nmore", None, False),
        (1, "release: cannot do that here", "dist", False),
        (1, "release: cannot do that here", "release-builds", False),
    ],
)
def test_passes_a_refusal_in_one_line_with_nothing_built(
    tmp_path: Path, status: int, output: str, left: str | None, passes: bool
) -> None:
    if left is not None:
        (tmp_path / "build" / left).mkdir(parents=True)
    good, line = check.verdict(CASE, status, output, tmp_path, 3)
    assert good is passes
    assert line == (
        f'a case: refused in 3 s, "{output}"'
        if passes
        else f'a case: status {status}, nothing said of "cannot do that" in one line, or a build'
        f" left: {output}"
    )


def test_the_cases_are_named_apart_and_run_in_clones_of_their_own() -> None:
    facts = check.Facts("hidden-g++", "impostor-g++", "arm64", "x86_64-linux-gnu")
    cases = check.cases(Path("/scratch"), facts, "1.0.0")
    names = [case.name for case in cases]
    assert len(set(names)) == len(names)
    assert "authenticode-anotherskey" in names
    # A tree unpacked from the archive, which the rebuild's clone makes, is no clone itself.
    assert {case.clone for case in cases if case.within} == {"rebuild"}


def apt_reads(configuration: Path, code: str, **environment: str) -> str:
    """What python3-apt, set up anew with CONFIGURATION, gives CODE to print."""
    return subprocess.run(
        ["/usr/bin/python3", "-c", f"import apt_pkg\napt_pkg.init()\n{code}"],
        env={**os.environ, "APT_CONFIG": str(configuration), **environment},
        capture_output=True,
        text=True,
        check=True,
    ).stdout.strip()


def foreign() -> str:
    """An architecture that this machine's apt reads the lists of, other than its own."""
    others = [name for name in apt_pkg.get_architectures() if name != native_architecture()]
    if not others:
        pytest.skip("apt here reads the lists of no other architecture")
    return str(others[0])


def test_apt_and_dpkg_leave_out_the_architecture(tmp_path: Path) -> None:
    unadded = foreign()
    check.without_architecture(tmp_path, unadded)
    dpkg = {"DPKG_ADMINDIR": str(tmp_path / "dpkg")}
    apt = apt_reads(tmp_path / "apt.conf", "print(*apt_pkg.get_architectures())").split()
    assert unadded not in apt
    assert set(apt) == set(apt_pkg.get_architectures()) - {unadded}
    added = subprocess.run(
        ["dpkg", "--print-foreign-architectures"],
        env={**os.environ, **dpkg},
        capture_output=True,
        text=True,
        check=True,
    ).stdout.split()
    assert set(added) == set(apt) - {native_architecture()}


def test_without_lists_apt_reads_only_what_is_installed(tmp_path: Path) -> None:
    check.without_lists(tmp_path)
    code = (
        "status = apt_pkg.config.find_file('Dir::State::status')\n"
        "print(sorted({file.filename == status for file in apt_pkg.Cache(None).file_list}))"
    )
    assert apt_reads(tmp_path / "apt.conf", code) == "[True]"


def test_a_local_repository_offers_a_newer_library_beside_the_archive(tmp_path: Path) -> None:
    native = native_architecture()
    cache = apt_pkg.Cache(None)
    policy = apt_pkg.DepCache(cache)
    libc = policy.get_candidate_ver(cache["libc6", native])
    # One that only the lists offer, which nothing installed here stands in for.
    listed = next(
        (
            package
            for package in cache.packages
            if package.current_ver is None and policy.get_candidate_ver(package) is not None
        ),
        None,
    )
    if libc is None or listed is None:
        pytest.skip("apt here has no lists")
    offered = policy.get_candidate_ver(listed)
    assert offered is not None
    check.with_newer(tmp_path, f"libc6:{native}", libc.ver_str)
    code = (
        "cache = apt_pkg.Cache(None)\npolicy = apt_pkg.DepCache(cache)\n"
        f"for name, architecture in ('libc6', '{native}'), ('{listed.name}', '{listed.architecture}'):\n"
        "    print(policy.get_candidate_ver(cache[name, architecture]).ver_str)"
    )
    newer, other = apt_reads(tmp_path / "apt.conf", code).split()
    assert compare(newer, libc.ver_str) > 0
    assert other == offered.ver_str
