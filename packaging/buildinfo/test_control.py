from pathlib import Path

import pytest

from buildinfo import control, madeup
from pipeline.command import Refusal


@pytest.fixture(scope="module")
def root(tmp_path_factory: pytest.TempPathFactory) -> Path:
    made = tmp_path_factory.mktemp("made-up")
    madeup.make_system(made)
    return made


def read(root: Path, lines: tuple[str, ...], architectures: list[str] | None = None) -> list[str]:
    trace = root / "trace"
    trace.write_text("".join(f"{line}\n" for line in lines))
    installed = control.Installed.read(str(root))
    return [str(entry) for entry in control.used_packages(installed, [str(trace)], architectures)]


@pytest.mark.parametrize("reading", madeup.READINGS, ids=[r.what for r in madeup.READINGS])
def test_reads_a_trace_of_the_made_up_system(root: Path, reading: madeup.Reading) -> None:
    output = read(root, reading.trace)
    assert output == sorted(output)
    assert set(reading.present) <= set(output)
    assert not [
        line
        for line in output
        for name in reading.absent
        if line.startswith((f"{name} ", f"{name}:"))
    ]


def test_a_script_read_and_not_run_needs_no_interpreter(root: Path) -> None:
    assert "interp (= 3.11)" not in read(root, (madeup.opened("/usr/bin/script"),))


def test_a_file_of_an_architecture_that_the_build_cannot_use_is_not_counted(root: Path) -> None:
    lines = (madeup.opened("/usr/lib/foreign-tuple/libz.so.1"),)
    assert "zlib1g:arm64 (= 1:1.2.13)" in read(root, lines)
    kept = read(root, lines, ["amd64"])
    assert kept and not [line for line in kept if ":arm64 " in line]


@pytest.mark.parametrize(
    "version, operator, wanted, satisfied",
    [
        ("1:1.2:3-1", ">=", "1:1.2:3", True),
        ("1:1.2:3-1", ">", "1:1.2:10-1", False),
        ("1:1.2:3-1", "=", "1:1.2:3-1", True),
        ("2.0", ">=", "1:0", False),
        ("1.0~rc1", "<", "1.0", True),
        ("1.0", "<=", "1.0", True),
        (None, ">=", "1", False),
        (None, "", "", True),
    ],
)
def test_versions_compare_as_dpkg_compares_them(
    version: str | None, operator: str, wanted: str, satisfied: bool
) -> None:
    assert control.satisfies(version, operator, wanted) is satisfied


def test_relations_keep_their_architecture_qualifiers() -> None:
    groups = control.relations("libc6 (>= 2.14), perl:any | awk, foo (<< 1:1.2:3-1)")
    assert groups == [
        [control.Relation("libc6", None, ">=", "2.14")],
        [control.Relation("perl", "any", "", ""), control.Relation("awk", None, "", "")],
        [control.Relation("foo", None, "<", "1:1.2:3-1")],
    ]


@pytest.mark.parametrize(
    "line, path, executed",
    [
        ('9 execve("/usr/bin/c++", ["c++"], 0x1 /* 3 vars */) = 0', "/usr/bin/c++", True),
        ('openat(AT_FDCWD, "/a\\x41\\101\\"\\n", O_RDONLY) = 3', '/aAA"\n', False),
        ('7 open("/etc/\\303\\251", O_RDONLY) = 4', "/etc/é", False),
        ('7 openat(AT_FDCWD, "/etc/x", O_RDONLY) = -1 ENOENT (No such file)', None, False),
        ('7 openat(AT_FDCWD, "relative", O_RDONLY) = 3', None, False),
    ],
)
def test_reads_the_paths_of_the_calls_that_succeeded(
    tmp_path: Path, line: str, path: str | None, executed: bool
) -> None:
    trace = tmp_path / "trace"
    trace.write_text(f"{line}\n{madeup.executed('/bin/sh')}\n")
    found = control.traced([str(trace)])
    assert found.pop("/bin/sh") is True
    assert found == ({} if path is None else {path: executed})


def test_a_trace_that_opened_nothing_is_refused(tmp_path: Path) -> None:
    (tmp_path / "trace").write_text("--- SIGCHLD {si_signo=SIGCHLD} ---\n")
    with pytest.raises(Refusal, match="names no file opened or executed"):
        control.traced([str(tmp_path / "trace")])


@pytest.mark.parametrize(
    "wanted, result",
    [
        (["libc6-dev:amd64"], "libc6-dev:amd64 (= 2.36-9+deb12u99)"),
        (["libstdc++6:amd64"], "has no libstdc++6:amd64: run packaging/install-prerequisites"),
        (["libc6-dev"], "has no libc6-dev: run"),
        (["libc6-dev:arm64"], "has no libc6-dev:arm64: run"),
    ],
)
def test_names_a_runtimes_packages_with_their_architecture(
    root: Path, wanted: list[str], result: str
) -> None:
    try:
        said = " ".join(
            str(entry) for entry in control.fetched_packages(str(root / "runtime"), wanted)
        )
    except Refusal as refusal:
        said = str(refusal)
    assert result in said


def test_finds_one_package_at_two_versions(tmp_path: Path) -> None:
    (tmp_path / "twice.buildinfo").write_text(madeup.TWICE)
    assert control.repeated(str(tmp_path / "twice.buildinfo")) == [
        "Installed-Build-Depends: libc6:amd64 2 times"
    ]


@pytest.mark.parametrize(
    "arguments, refusal",
    [
        ([], "packages|fetched|fields|twice"),
        (["packages"], "packages [--root DIR]"),
        (["packages", "--root"], "packages [--root DIR]"),
        (["fetched", "folder"], "fetched FOLDER PACKAGE,..."),
        (["twice"], "twice FILE"),
    ],
)
def test_refuses_its_usage(arguments: list[str], refusal: str) -> None:
    with pytest.raises(
        Refusal, match="usage: .*" + refusal.replace("|", r"\|").replace("[", r"\[")
    ):
        control.main(arguments)


def test_a_root_without_dpkg_is_refused(tmp_path: Path) -> None:
    (tmp_path / "var/lib/dpkg").mkdir(parents=True)
    (tmp_path / "var/lib/dpkg/status").write_text(
        "Package: bash\nStatus: install ok installed\nArchitecture: amd64\nVersion: 5\n"
    )
    with pytest.raises(Refusal, match=f"no dpkg is installed under {tmp_path}"):
        control.Installed.read(str(tmp_path))
