import dataclasses
import re
from pathlib import Path

import pytest

from pipeline import buildinfo
from pipeline.buildinfo import BuildInfo, Entry, File
from pipeline.command import Refusal

RECORD = BuildInfo(
    source="sequence-report",
    binary="sequence-report",
    architectures=("amd64",),
    version="1.0.0",
    files=(
        File("b.deb", 3, "ee", "ff", "cc"),
        File("a.rpm", 10, "0a", "1a", "2a"),
    ),
    origin="Debian",
    build_architecture="amd64",
    date="Mon, 04 Jan 2027 04:36:03 +0000",
    installed=(Entry("libc6", None, "2.36-9"), Entry("epochs", None, "1:1.2:3-1")),
    fetched=(Entry("libc6", "armel", "2.36-9"), Entry("libc6-dev", "armel", "2.36-9")),
    environment={"TZ": "UTC", "LC_ALL": 'C "quoted" \\ back'},
)

# dpkg-genbuildinfo's order; files and packages sorted as the C locale sorts, "-" before ":".
WRITTEN = """\
Format: 1.0
Source: sequence-report
Binary: sequence-report
Architecture: amd64
Version: 1.0.0
Checksums-Md5:
 0a 10 a.rpm
 ee 3 b.deb
Checksums-Sha1:
 1a 10 a.rpm
 ff 3 b.deb
Checksums-Sha256:
 2a 10 a.rpm
 cc 3 b.deb
Build-Origin: Debian
Build-Architecture: amd64
Build-Date: Mon, 04 Jan 2027 04:36:03 +0000
Installed-Build-Depends:
 epochs (= 1:1.2:3-1),
 libc6 (= 2.36-9)
Fetched-Build-Depends:
 libc6-dev:armel (= 2.36-9),
 libc6:armel (= 2.36-9)
Environment:
 LC_ALL="C \\"quoted\\" \\\\ back"
 TZ="UTC"
"""


def test_writes_in_dpkg_genbuildinfos_order() -> None:
    assert buildinfo.write(RECORD) == WRITTEN


def in_written_order(record: BuildInfo, **changes: object) -> BuildInfo:
    record = dataclasses.replace(record, **changes)
    return dataclasses.replace(
        record,
        files=tuple(sorted(record.files)),
        installed=tuple(sorted(record.installed, key=str)),
        fetched=tuple(sorted(record.fetched, key=str)),
    )


def test_reads_what_it_writes() -> None:
    assert buildinfo.parse(WRITTEN, "x") == in_written_order(RECORD)


def test_a_source_part_names_no_binary_and_fetches_nothing() -> None:
    source = in_written_order(RECORD, binary=None, fetched=())
    text = buildinfo.write(source)
    assert [name for name, _ in buildinfo.lines(text, "x")] == [
        name for name in buildinfo.FIELDS if name not in ("Binary", "Fetched-Build-Depends")
    ]
    assert buildinfo.parse(text, "x") == source


def test_reads_a_file_and_sums_one(tmp_path: Path) -> None:
    (tmp_path / "a.rpm").write_bytes(b"abc")
    file = File.of(tmp_path / "a.rpm")
    assert (file.name, file.size, file.md5) == ("a.rpm", 3, "900150983cd24fb0d6963f7d28e17f72")
    assert file.sha256.startswith("ba7816bf8f01cfea")
    (tmp_path / "x.buildinfo").write_text(WRITTEN)
    assert buildinfo.read(tmp_path / "x.buildinfo").version == "1.0.0"
    (tmp_path / "x.buildinfo").write_bytes(WRITTEN.encode() + b"\xff\n")
    with pytest.raises(Refusal, match="cannot read .* as UTF-8"):
        buildinfo.read(tmp_path / "x.buildinfo")


@pytest.mark.parametrize(
    "old, new, refusal",
    [
        ('TZ="UTC"\n', 'TZ="UTC"', "does not end in a line feed"),
        ("Build-Origin: Debian\n", "Build-Origin: Debian\n\n", "line 16 of x is neither"),
        ("Build-Origin: Debian\n", "# Debian\n", "line 15 of x is neither"),
        ("Build-Origin: Debian\n", "build-date: x\n", "line 17 of x repeats the field Build-Date"),
        ("Build-Origin: Debian\n", "", "has no field Build-Origin"),
        ("Version: 1.0.0\n", "Version: 1.0.0\n 2\n", "Version is not one line"),
        ("Installed-Build-Depends:\n", "Installed-Build-Depends: a\n", "a value on the first"),
        ("libc6 (= 2.36-9)\n", "libc6 (= 2.36-9),\n", "each entry but the last ends in a comma"),
        (
            "epochs (= 1:1.2:3-1),",
            "epochs (= 1:1.2:3-1)",
            "each entry but the last ends in a comma",
        ),
        ("libc6 (= 2.36-9)", "libc6 (>= 2.36-9)", "not a package's NAME"),
        ("libc6 (= 2.36-9)", "libc6", "not a package's NAME"),
        ("libc6 (= 2.36-9)", "libc6;true (= 2.36-9)", "not a package's NAME"),
        ("libc6 (= 2.36-9)", "libc6 (= 2.36;true)", "not a package's NAME"),
        ("libc6 (= 2.36-9)", "libc6:Arm (= 2.36-9)", "not a package's NAME"),
        (" 1a 10 a.rpm", " 1a 10 c.rpm", "name other files, or other sizes"),
        (" 2a 10 a.rpm", " 2a 11 a.rpm", "name other files, or other sizes"),
        (" 0a 10 a.rpm", " 0a a.rpm", "not SUM SIZE NAME"),
        (' TZ="UTC"', " TZ=UTC", 'not NAME="VALUE"'),
    ],
)
def test_refuses_what_is_not_a_buildinfo_of_plain_packages(
    old: str, new: str, refusal: str
) -> None:
    assert old in WRITTEN
    with pytest.raises(Refusal, match=re.escape(refusal)):
        buildinfo.parse(WRITTEN.replace(old, new, 1), "x")
