"""Whether every entry of an archive, a tarball or a .zip, belongs to root, as a release made by
any user gives them, read as tar and unzip read them (linux/check and windows/check).

A tarball's entry is 0:0 and named root and root. A .zip's entry carries no owner, or uid and gid
0 in each Unix extra field that has them, in its local header (which unzip -X restores) and in
the central directory.
"""

import struct
import tarfile
import zipfile
import zlib
from collections.abc import Iterator
from pathlib import Path

# The Unix extra fields of a .zip (APPNOTE 4.5 and Info-ZIP's extrafld.txt) that carry an owner.
PKWARE_UNIX = 0x000D  # atime, mtime, uid and gid of 2 bytes, then data
INFO_ZIP_OLD = 0x5855  # "UX": atime, mtime, and in a local header uid and gid of 2 bytes
INFO_ZIP_2 = 0x7855  # "Ux": in a local header uid and gid of 2 bytes
INFO_ZIP_NEW = 0x7875  # "ux": version 1, then each of uid and gid as its size and value
# A local file header, up to its name: signature, versions, flags, method, time, date, CRC, sizes,
# then the lengths of the name and of the extra fields.
LOCAL_HEADER = struct.Struct("<4s2B4HL2L2H")
# The faults shown of each archive: a user's archive has one of every entry.
SHOWN = 4


def tar_faults(path: Path) -> Iterator[str]:
    with tarfile.open(path) as archive:
        for entry in archive:
            owner = (entry.uid, entry.gid, entry.uname, entry.gname)
            if owner != (0, 0, "root", "root"):
                yield f"{entry.name}: {entry.uid}:{entry.gid} {entry.uname}/{entry.gname}"


def zip_owners(extra: bytes) -> Iterator[tuple[int, int, int]]:
    """Each (field, uid, gid) of the Unix extra fields in EXTRA that carry an owner."""
    at = 0
    while at + 4 <= len(extra):
        field, size = struct.unpack_from("<HH", extra, at)
        data = extra[at + 4 : at + 4 + size]
        at += 4 + size
        if field in (PKWARE_UNIX, INFO_ZIP_OLD) and len(data) >= 12:
            uid, gid = struct.unpack_from("<HH", data, 8)
            yield (field, uid, gid)
        elif field == INFO_ZIP_2 and len(data) >= 4:
            uid, gid = struct.unpack_from("<HH", data)
            yield (field, uid, gid)
        elif field == INFO_ZIP_NEW and data:
            uid_size = data[1] if len(data) > 1 else 0
            gid_size = data[2 + uid_size] if len(data) > 2 + uid_size else 0
            if data[0] != 1 or len(data) != 3 + uid_size + gid_size:
                raise ValueError(
                    f"an extra field {field:#06x} of version {data[0]}, {len(data)} bytes"
                )
            uid = int.from_bytes(data[2 : 2 + uid_size], "little")
            gid = int.from_bytes(data[3 + uid_size :], "little")
            yield (field, uid, gid)


def local_extra(archive: zipfile.ZipFile, entry: zipfile.ZipInfo) -> bytes:
    """The extra fields of ENTRY's local header, which zipfile does not keep."""
    assert archive.fp is not None
    archive.fp.seek(entry.header_offset)
    header = LOCAL_HEADER.unpack(archive.fp.read(LOCAL_HEADER.size))
    if header[0] != b"PK\x03\x04":
        raise ValueError(f"no local header of {entry.filename} at {entry.header_offset}")
    name_length, extra_length = header[-2:]
    archive.fp.seek(name_length, 1)
    return archive.fp.read(extra_length)


def zip_faults(path: Path) -> Iterator[str]:
    with zipfile.ZipFile(path) as archive:
        for entry in archive.infolist():
            for where, extra in (("local", local_extra(archive, entry)), ("central", entry.extra)):
                for field, uid, gid in zip_owners(extra):
                    if (uid, gid) != (0, 0):
                        yield f"{entry.filename}: {uid}:{gid} in the {where} extra field {field:#06x}"


class Unreadable(Exception):
    """An archive whose owners cannot be read."""


def faults(path: Path) -> list[str]:
    """A line for each entry of the archive PATH that root does not own."""
    try:
        if path.name.endswith(".zip"):
            return list(zip_faults(path))
        return list(tar_faults(path))
    # A truncated archive ends its decompressor's stream early (EOFError, zlib.error).
    except (
        OSError,
        EOFError,
        ValueError,
        zlib.error,
        tarfile.TarError,
        zipfile.BadZipFile,
        struct.error,
    ) as error:
        raise Unreadable(f"cannot read {path}: {error}") from error


def shown(path: Path, found: list[str]) -> list[str]:
    """The lines that a check shows of the FOUND faults of PATH: the first few."""
    lines = [f"      {path}: {fault}" for fault in found[:SHOWN]]
    if len(found) > SHOWN:
        lines.append(f"      {path}: and {len(found) - SHOWN} more")
    return lines
