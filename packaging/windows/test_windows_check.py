from pathlib import Path

import pytest

from windows import check

NAME = "sequence-report-1.0.0-Windows-x64"


@pytest.mark.parametrize(
    "names, listing",
    [
        (
            [
                f"{NAME}/sequence-report.exe",
                f"{NAME}/NOTICE.txt",
                f"{NAME}/LICENSES/",
                f"{NAME}/LICENSES/ZPL-2.1.txt",
                f"{NAME}/LICENSE.txt",
            ],
            f"{NAME}/LICENSE.txt {NAME}/LICENSES/ {NAME}/NOTICE.txt {NAME}/sequence-report.exe ",
        ),
        # A file beside the program, or one outside the folder, shows.
        (
            [f"{NAME}/sequence-report.exe", f"{NAME}/libstdc++-6.dll", "stray.txt"],
            f"{NAME}/libstdc++-6.dll {NAME}/sequence-report.exe stray.txt ",
        ),
    ],
)
def test_the_zip_listing_leaves_out_the_licences_alone(names: list[str], listing: str) -> None:
    assert check.zip_listing(names, NAME) == listing


def test_the_notice_names_licences_by_their_files() -> None:
    notice = (
        "See LICENSES\\GPL-3.txt and LICENSES\\ZPL-2.1.txt, again LICENSES\\GPL-3.txt;"
        " not LICENSES\\.txt, LICENSES\\end..txt nor LICENSES/LGPL.txt"
    )
    assert check.named_licences(notice) == ["LICENSES\\GPL-3.txt", "LICENSES\\ZPL-2.1.txt"]


@pytest.mark.parametrize(
    "path, on",
    [
        ("C:\\windows;C:\\Program Files\\sequence-report", True),
        ("C:\\Program Files\\sequence-report\\;C:\\windows", True),
        ("C:\\Program Files\\sequence-report", True),
        ("C:\\Program Files\\sequence-report-old;C:\\windows", False),
        ("C:\\Program Files (x86)\\sequence-report", False),
        ("", False),
    ],
)
def test_the_folder_is_on_path_as_a_whole_entry(path: str, on: bool) -> None:
    assert check.on_path(path, "C:\\Program Files\\sequence-report") is on


@pytest.mark.parametrize(
    "architecture, marks",
    [
        ("x64", ["DYNAMIC_BASE", "NX_COMPAT", "HIGH_ENTROPY_VA"]),
        ("x86", ["DYNAMIC_BASE", "NX_COMPAT"]),
    ],
)
def test_a_64_bit_program_also_needs_a_high_entropy_address_space(
    architecture: str, marks: list[str]
) -> None:
    assert check.wanted_marks(architecture) == marks


def test_a_changed_copy_differs_in_its_middle_byte_alone(tmp_path: Path) -> None:
    original = tmp_path / "sequence-report.exe"
    original.write_bytes(bytes([0, 1, 2, 3, 4]))
    (tmp_path / "copy").mkdir()
    changed = check.changed_copy(original, tmp_path / "copy")
    assert changed.read_bytes() == bytes([0, 1, 253, 3, 4])
    assert original.read_bytes() == bytes([0, 1, 2, 3, 4])


@pytest.mark.parametrize(
    "licence, windows",
    [
        (b"MIT License\r\n\r\nCopyright\r\n", True),
        (b"MIT License\r\nCopyright\n", False),
        (b"MIT License\n", False),
        (b"", False),
    ],
)
def test_licence_line_ends(tmp_path: Path, licence: bytes, windows: bool) -> None:
    (tmp_path / "LICENSE.txt").write_bytes(licence)
    assert check.windows_line_ends(tmp_path / "LICENSE.txt") is windows
