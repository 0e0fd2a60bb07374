import struct
from pathlib import Path

import pytest

from pipeline.command import Refusal
from signing import transplant

ARMOUR = b"-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA512\n\n"
SIGNATURE = b"\n-----BEGIN PGP SIGNATURE-----\n\nwsFzBAEBCgAd\n-----END PGP SIGNATURE-----\n"


def rpm(store: bytes, rest: bytes) -> bytes:
    """An .rpm's lead, a signature header of one entry whose store is STORE, its padding, and
    REST: the header and payload that the signature is of."""
    header = transplant.HEADER_MAGIC + b"\x01" + b"\0" * 4 + struct.pack(">II", 1, len(store))
    signed = b"\xed\xab\xee\xdb" + b"\0" * 92 + header + b"\0" * 16 + store
    return signed + b"\0" * (-len(signed) % 8) + rest


@pytest.mark.parametrize("store", [b"", b"12345", b"12345678"])
def test_an_rpm_gets_the_signature_header_of_the_release(tmp_path: Path, store: bytes) -> None:
    (tmp_path / "from").mkdir()
    (tmp_path / "dir").mkdir()
    (tmp_path / "from/a.rpm").write_bytes(rpm(store, b"header and payload"))
    (tmp_path / "dir/a.rpm").write_bytes(rpm(b"unsigned", b"header and payload"))
    (tmp_path / "dir/b.rpm").write_bytes(rpm(b"", b"not in the release"))
    transplant.packages(tmp_path / "from", tmp_path / "dir")
    assert (tmp_path / "dir/a.rpm").read_bytes() == (tmp_path / "from/a.rpm").read_bytes()
    assert (tmp_path / "dir/b.rpm").read_bytes() == rpm(b"", b"not in the release")


def test_refuses_what_is_not_an_rpm(tmp_path: Path) -> None:
    (tmp_path / "a.rpm").write_bytes(b"\xed\xab\xee\xdb" + b"\0" * 200)
    with pytest.raises(Refusal, match="a.rpm is not an .rpm"):
        transplant.transplant_rpm(tmp_path / "a.rpm", tmp_path / "a.rpm")


@pytest.mark.parametrize(
    "text, escaped",
    [
        (b"Format: 3.0\nSource: a\n", b"Format: 3.0\nSource: a"),
        (b"Files:\n-- dashes\n- one\nend\n", b"Files:\n- -- dashes\n- - one\nend"),
        (b"no line feed at the end", b"no line feed at the end"),
    ],
)
def test_a_dsc_gets_the_signature_around_its_own_text(text: bytes, escaped: bytes) -> None:
    signed = ARMOUR + b"Format: 1.0\n- -- other text" + SIGNATURE
    assert transplant.signed_text(signed, text) == ARMOUR + escaped + SIGNATURE


@pytest.mark.parametrize("signed", [b"Format: 3.0\n", ARMOUR + b"Format: 3.0\n"])
def test_a_dsc_that_the_release_has_unsigned_is_left_as_it_is(signed: bytes) -> None:
    assert transplant.signed_text(signed, b"Format: 3.0\n") is None
