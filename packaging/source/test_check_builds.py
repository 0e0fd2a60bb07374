import importlib
import io
import struct
import tarfile
from pathlib import Path

import pytest

from pipeline import table

check_builds = importlib.import_module("source.check-builds")

PT_LOAD, PT_INTERP = 1, 3


def elf(wide: bool, big: bool, types: list[int]) -> bytes:
    """An ELF header and program header table of the given segment TYPES, and nothing else."""
    order = ">" if big else "<"
    size, start = (56, 64) if wide else (32, 52)
    ident = b"\x7fELF" + bytes([2 if wide else 1, 2 if big else 1, 1]) + bytes(9)
    if wide:
        header = ident + struct.pack(
            f"{order}HHIQQQIHHHHHH", 3, 62, 1, 0, start, 0, 0, 64, size, len(types), 0, 0, 0
        )
    else:
        header = ident + struct.pack(
            f"{order}HHIIIIIHHHHHH", 3, 40, 1, 0, start, 0, 0, 52, size, len(types), 0, 0, 0
        )
    entries = b"".join(struct.pack(f"{order}I", kind) + bytes(size - 4) for kind in types)
    return header + entries


@pytest.mark.parametrize("wide", [True, False])
@pytest.mark.parametrize("big", [True, False])
@pytest.mark.parametrize(
    "types, interpreted", [([PT_LOAD, PT_INTERP, PT_LOAD], True), ([PT_LOAD, PT_LOAD], False)]
)
def test_a_dynamic_program_is_told_by_its_interpreter(
    tmp_path: Path, wide: bool, big: bool, types: list[int], interpreted: bool
) -> None:
    program = tmp_path / "program"
    program.write_bytes(elf(wide, big, types))
    assert check_builds.interpreted(program) is interpreted


@pytest.mark.parametrize(
    "content", [None, b"", b"#!/bin/sh\necho The #5 term\n", elf(True, False, [PT_INTERP])[:80]]
)
def test_what_is_no_whole_elf_file_is_neither(tmp_path: Path, content: bytes | None) -> None:
    program = tmp_path / "program"
    if content is not None:
        program.write_bytes(content)
    assert check_builds.interpreted(program) is None


def archive_of(path: Path, names: list[str]) -> Path:
    with tarfile.open(path, "w:gz") as tar:
        for name in names:
            entry = tarfile.TarInfo(name)
            if name.endswith("/"):
                entry.type = tarfile.DIRTYPE
                tar.addfile(entry)
            elif name.endswith("link"):
                entry.type, entry.linkname = tarfile.SYMTYPE, "main.cpp"
                tar.addfile(entry)
            else:
                entry.size = 1
                tar.addfile(entry, io.BytesIO(b"x"))
    return path


def test_the_archive_lists_its_files_and_links_without_its_folder(tmp_path: Path) -> None:
    archive = archive_of(
        tmp_path / "sequence-report-1.0.0.tar.gz",
        [
            "sequence-report-1.0.0/",
            "sequence-report-1.0.0/main.cpp",
            "sequence-report-1.0.0/cmake/",
            "sequence-report-1.0.0/cmake/targets.cmake",
            "sequence-report-1.0.0/link",
            "other/README.md",
        ],
    )
    assert check_builds.archive_names(archive) == [
        "cmake/targets.cmake",
        "link",
        "main.cpp",
        "other/README.md",
    ]
    broken = tmp_path / "broken.tar.gz"
    broken.write_bytes(archive.read_bytes()[:40])
    assert check_builds.archive_names(broken) is None
    assert check_builds.archive_names(tmp_path / "absent.tar.gz") is None


def test_the_release_archive_is_found_among_the_other_tarballs(tmp_path: Path) -> None:
    assert check_builds.default_archive(tmp_path) is None
    for name in ("sequence-report-1.0.0-Linux-amd64.tar.gz", "sequence-report-1.0.0.tar.gz"):
        (tmp_path / name).write_bytes(b"")
    assert check_builds.default_archive(tmp_path) == tmp_path / "sequence-report-1.0.0.tar.gz"


TABLE = (
    "fields target name system triplet processor rpm emulator link deb flags preset compiler"
    " packages\n"
    "target amd64 Linux x86_64-linux-gnu x86_64 x86_64 - static-pie yes - release g++ -\n"
    "target mingw Windows x86_64-w64-mingw32 x86_64 - wine dynamic yes - w g++ -\n"
    "target sparc Linux sparc-linux-gnu sparc - qemu-sparc dynamic no - sparc g++ -\n"
    "target arm64 Linux aarch64-linux-gnu aarch64 aarch64 qemu-aarch64 static-pie yes - a g++ -\n"
    "target armel Linux arm-linux-gnueabi arm armv5tel qemu-arm dynamic yes - armel g++ -\n"
    "target armhf Linux arm-linux-gnueabihf arm armv7hl qemu-arm dynamic yes - armhf g++ -\n"
    "target riscv64 Linux riscv64-linux-gnu riscv64 - qemu-riscv64 static-pie yes - r g++ -\n"
)


def test_the_first_emulated_linux_targets_of_each_link_are_chosen() -> None:
    chose = check_builds.chosen(table.parse(TABLE))
    assert chose.dynamic is not None and chose.dynamic.name == "armel"
    assert chose.static is not None and chose.static.name == "arm64"
    native_only = check_builds.chosen(table.parse("\n".join(TABLE.splitlines()[:3])))
    assert native_only.dynamic is None and native_only.static is None


@pytest.mark.parametrize(
    "built, released, header, payload, same",
    [
        ("a.deb", b"same", None, None, True),
        ("a.deb", b"other", "h", "p", False),
        ("a.rpm", b"signed", "h", "p", True),
        ("a.rpm", b"signed", None, None, False),  # two unreadable .rpms are not the same
        ("a.rpm", None, "h", "p", False),  # nor one that the release lacks
    ],
)
def test_a_package_is_the_releases_byte_for_byte_or_but_for_an_rpms_signature(
    tmp_path: Path,
    monkeypatch: pytest.MonkeyPatch,
    built: str,
    released: bytes | None,
    header: str | None,
    payload: str | None,
    same: bool,
) -> None:
    monkeypatch.setattr(check_builds, "rpm_query", lambda *words: header)
    monkeypatch.setattr(check_builds, "payload_sum", lambda package: payload)
    (tmp_path / "built").mkdir()
    (tmp_path / "built" / built).write_bytes(b"same")
    if released is not None:
        (tmp_path / built).write_bytes(released)
    assert check_builds.same_package(tmp_path / "built" / built, tmp_path / built) is same


def test_a_warning_is_found_however_it_is_spelled() -> None:
    log = "-- Configuring done\nCMake Warning at x:1\nmain.cpp:3: warning: unused\n[2/2] Linking\n"
    assert check_builds.warning_lines(log) == [
        "CMake Warning at x:1",
        "main.cpp:3: warning: unused",
    ]
    assert check_builds.warning_lines("-- Build files have been written\n") == []
