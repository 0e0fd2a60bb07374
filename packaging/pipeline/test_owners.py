import io
import struct
import tarfile
import zipfile
from pathlib import Path

import pytest

from pipeline import owners


def tarball(path: Path, uid: int, gid: int, uname: str, gname: str) -> Path:
    with tarfile.open(path, "w:gz") as archive:
        for name, kind in (("owned", tarfile.DIRTYPE), ("owned/sequence-report", tarfile.REGTYPE)):
            entry = tarfile.TarInfo(name)
            entry.type, entry.uid, entry.gid, entry.uname, entry.gname = (
                kind,
                uid,
                gid,
                uname,
                gname,
            )
            archive.addfile(entry, io.BytesIO(b""))
    return path


@pytest.mark.parametrize(
    "uid, gid, uname, gname, fault",
    [
        (0, 0, "root", "root", None),
        (1234, 1234, "builder", "builder", "owned: 1234:1234 builder/builder"),
        (1234, 1234, "root", "root", "owned: 1234:1234 root/root"),
        (0, 0, "", "", "owned: 0:0 /"),
        (0, 1234, "root", "root", "owned: 0:1234 root/root"),
    ],
)
def test_a_tarball_entry_is_root_s_by_number_and_name(
    tmp_path: Path, uid: int, gid: int, uname: str, gname: str, fault: str | None
) -> None:
    found = owners.faults(tarball(tmp_path / "owned.tar.gz", uid, gid, uname, gname))
    assert found == (
        [] if fault is None else [fault, fault.replace("owned", "owned/sequence-report")]
    )


def new_unix(uid: int, gid: int) -> bytes:
    """Info-ZIP's "ux" field: version 1, then uid and gid of 4 bytes each."""
    data = struct.pack("<BBIBI", 1, 4, uid, 4, gid)
    return struct.pack("<HH", owners.INFO_ZIP_NEW, len(data)) + data


def pkware_unix(uid: int, gid: int) -> bytes:
    data = struct.pack("<IIHH", 0, 0, uid, gid)
    return struct.pack("<HH", owners.PKWARE_UNIX, len(data)) + data


def zip_of(path: Path, extra: bytes) -> Path:
    with zipfile.ZipFile(path, "w") as archive:
        entry = zipfile.ZipInfo("owned/sequence-report.exe")
        entry.extra = extra
        archive.writestr(entry, b"MZ")
    return path


@pytest.mark.parametrize(
    "extra, faults",
    [
        (b"", []),
        (new_unix(0, 0), []),
        (pkware_unix(0, 0) + new_unix(0, 0), []),
        (
            new_unix(1234, 1234),
            [
                "owned/sequence-report.exe: 1234:1234 in the local extra field 0x7875",
                "owned/sequence-report.exe: 1234:1234 in the central extra field 0x7875",
            ],
        ),
        (
            # An owner after another field is found too.
            pkware_unix(0, 0) + pkware_unix(0, 5),
            [
                "owned/sequence-report.exe: 0:5 in the local extra field 0x000d",
                "owned/sequence-report.exe: 0:5 in the central extra field 0x000d",
            ],
        ),
    ],
)
def test_a_zip_entry_carries_no_owner_but_root(
    tmp_path: Path, extra: bytes, faults: list[str]
) -> None:
    assert owners.faults(zip_of(tmp_path / "owned.zip", extra)) == faults


def test_a_zip_owner_in_the_local_header_alone_is_found(tmp_path: Path) -> None:
    """unzip -X restores the local header's owner, which zipfile does not read."""
    path = zip_of(tmp_path / "owned.zip", new_unix(0, 0))
    data = path.read_bytes()
    path.write_bytes(data.replace(new_unix(0, 0), new_unix(1234, 0), 1))
    assert owners.faults(path) == [
        "owned/sequence-report.exe: 1234:0 in the local extra field 0x7875"
    ]


@pytest.mark.parametrize(
    "name, content",
    [
        ("broken.tar.gz", b"not a tarball"),
        ("broken.zip", b"PK\x03\x04 and no more"),
        ("absent.tar.gz", None),
    ],
)
def test_an_archive_that_cannot_be_read_is_said_so(
    tmp_path: Path, name: str, content: bytes | None
) -> None:
    path = tmp_path / name
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(owners.Unreadable, match=f"cannot read {path}"):
        owners.faults(path)


def test_a_truncated_tarball_is_unreadable(tmp_path: Path) -> None:
    whole = tarball(tmp_path / "whole.tar.gz", 0, 0, "root", "root").read_bytes()
    (tmp_path / "truncated.tar.gz").write_bytes(whole[: len(whole) // 2])
    with pytest.raises(owners.Unreadable, match="cannot read .*truncated.tar.gz"):
        owners.faults(tmp_path / "truncated.tar.gz")


def test_a_zip_owner_field_of_an_unknown_version_is_unreadable(tmp_path: Path) -> None:
    data = struct.pack("<BBIBI", 2, 4, 0, 4, 0)
    extra = struct.pack("<HH", owners.INFO_ZIP_NEW, len(data)) + data
    with pytest.raises(owners.Unreadable, match="of version 2"):
        owners.faults(zip_of(tmp_path / "owned.zip", extra))


def test_only_the_first_few_faults_are_shown() -> None:
    path = Path("a.tar.gz")
    found = [f"entry{n}: 1:1 a/a" for n in range(owners.SHOWN + 3)]
    shown = owners.shown(path, found)
    assert shown[0] == "      a.tar.gz: entry0: 1:1 a/a"
    assert shown[-1] == "      a.tar.gz: and 3 more"
    assert len(shown) == owners.SHOWN + 1
    assert owners.shown(path, found[:1]) == ["      a.tar.gz: entry0: 1:1 a/a"]
