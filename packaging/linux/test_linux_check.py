import io
import tarfile
from pathlib import Path

import pytest

from linux import check
from pipeline.checks import Checks


@pytest.mark.parametrize(
    "mode, path, standard",
    [
        ("drwxr-xr-x", "./usr/bin/", True),
        ("-rw-r--r--", "./usr/share/doc/sequence-report/copyright", True),
        ("-rwxr-xr-x", "./usr/bin/sequence-report", True),
        ("-rwxr-xr-x", "/usr/bin/sequence-report", True),
        # Only the program is executable.
        ("-rwxr-xr-x", "./usr/share/doc/sequence-report/copyright", False),
        ("-rwxr-xr-x", "./usr/bin/sequence-report-helper", False),
        ("-rwxr-xr-x", "./usr/lib/sequence-report", False),
        # A builder's umask of 0002, or 0077.
        ("-rw-rw-r--", "./usr/share/man/man1/sequence-report.1.gz", False),
        ("drwxrwxr-x", "./usr/", False),
        ("drwx------", "./usr/", False),
        ("-rwsr-xr-x", "./usr/bin/sequence-report", False),
        ("lrwxrwxrwx", "./usr/bin/sequence-report", False),
    ],
)
def test_only_standard_modes_pass(mode: str, path: str, standard: bool) -> None:
    assert check.wrong_modes([(mode, path)]) == ([] if standard else [f"{mode} {path}"])


@pytest.mark.parametrize(
    "entries, good",
    [
        ([("drwxr-xr-x", "./usr/"), ("-rwxr-xr-x", "./usr/bin/sequence-report")], True),
        ([("drwxr-xr-x", "./usr/"), ("-rw-rw-r--", "./usr/share/doc/x")], False),
        # A package that cannot be read lists nothing, which is no pass.
        ([], False),
    ],
)
def test_a_package_passes_with_standard_modes_alone(
    capsys: pytest.CaptureFixture[str], entries: list[tuple[str, str]], good: bool
) -> None:
    checks = Checks("linux/check")
    check.check_modes(checks, "package", entries)
    assert (checks.passed, checks.failed) == ((1, 0) if good else (0, 1))
    assert ("-rw-rw-r-- ./usr/share/doc/x" in capsys.readouterr().out) is (
        len(entries) == 2 and not good
    )


def test_modes_are_read_as_tar_shows_them() -> None:
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w") as archive:
        for name, kind, mode in (
            ("./usr", tarfile.DIRTYPE, 0o755),
            ("./usr/bin/sequence-report", tarfile.REGTYPE, 0o4755),
            ("./usr/bin/link", tarfile.SYMTYPE, 0o777),
            ("./usr/bin/hard", tarfile.LNKTYPE, 0o644),
        ):
            entry = tarfile.TarInfo(name)
            entry.type, entry.mode = kind, mode
            archive.addfile(entry, io.BytesIO(b""))
    data.seek(0)
    with tarfile.open(fileobj=data) as archive:
        assert check.tar_modes(archive) == [
            ("drwxr-xr-x", "./usr/"),
            ("-rwsr-xr-x", "./usr/bin/sequence-report"),
            ("lrwxrwxrwx", "./usr/bin/link"),
            ("hrw-r--r--", "./usr/bin/hard"),
        ]


def test_a_tarball_unpacks_within_its_root_alone(tmp_path: Path) -> None:
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w") as archive:
        for name in ("top/usr/bin/sequence-report", "top/../../escaped", "/absolute", "top"):
            entry = tarfile.TarInfo(name)
            entry.size = 2
            archive.addfile(entry, io.BytesIO(b"ok"))
        entry = tarfile.TarInfo("top/usr/bin/link")
        entry.type, entry.linkname = tarfile.SYMTYPE, "/etc/passwd"
        archive.addfile(entry)
    data.seek(0)
    root = tmp_path / "root"
    with tarfile.open(fileobj=data) as archive:
        check.unpack(archive, root, 1)
    assert sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*")) == [
        "root",
        "root/usr",
        "root/usr/bin",
        "root/usr/bin/sequence-report",
    ]


@pytest.mark.parametrize(
    "source, version",
    [
        ("glibc", "2.36-9+deb12u15"),
        ("gcc-12", "12.2.0-14+deb12u1"),
        ("gcc", ""),
        ("", ""),
    ],
)
def test_built_using_names_a_version_of_each_source(source: str, version: str) -> None:
    built_using = "glibc (= 2.36-9+deb12u15), gcc-12 (= 12.2.0-14+deb12u1)"
    assert check.built_using_version(built_using, source) == version


def test_the_linked_library_is_the_file_that_the_trace_names(tmp_path: Path) -> None:
    """By its whole file name, its links resolved as dpkg knows the file."""
    library = tmp_path / "usr" / "libc.a"
    library.parent.mkdir()
    library.touch()
    (tmp_path / "libc.a").symlink_to(library)
    trace = f"/usr/bin/ld: mode elf_x86_64\n{tmp_path}/libc.a.so\n{tmp_path}/libc.a\n"
    assert check.linked_file(trace, "libc.a") == str(library)
    assert check.linked_file(trace, "libstdc++.a") == ""


@pytest.mark.parametrize(
    "flags, note",
    [
        (("-fcf-protection=full",), "IBT, SHSTK"),
        (("-Werror=vla", "-mbranch-protection=standard"), "BTI, PAC"),
        (("-fcf-protection",), None),
        ((), None),
    ],
)
def test_the_control_flow_flag_names_its_marks(flags: tuple[str, ...], note: str | None) -> None:
    assert check.control_flow_note(flags) == note
