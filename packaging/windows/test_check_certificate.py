import importlib.util
import sys
from pathlib import Path
from types import ModuleType

import pytest

from pipeline.command import Refusal


def load() -> ModuleType:
    """The command's module, whose file name is the command's, with its hyphen."""
    path = Path(__file__).with_name("check-certificate.py")
    found = importlib.util.spec_from_file_location("windows.check_certificate", path)
    assert found is not None and found.loader is not None
    module = importlib.util.module_from_spec(found)
    sys.modules[found.name] = module
    found.loader.exec_module(module)
    return module


certificate = load()
BLOCK = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"


@pytest.mark.parametrize(
    "number, nth",
    [
        (1, "1st"),
        (2, "2nd"),
        (3, "3rd"),
        (4, "4th"),
        (11, "11th"),
        (12, "12th"),
        (13, "13th"),
        (21, "21st"),
        (22, "22nd"),
        (101, "101st"),
        (111, "111th"),
        (112, "112th"),
    ],
)
def test_certificates_are_counted_in_english(number: int, nth: str) -> None:
    assert certificate.ordinal(number) == nth


@pytest.mark.parametrize(
    "text, blocks",
    [
        (BLOCK, [BLOCK]),
        (BLOCK + BLOCK.replace("MIIB", "MIIC"), [BLOCK, BLOCK.replace("MIIB", "MIIC")]),
        # Windows' line ends, and the words that openssl x509 -text writes before a block.
        ("Subject: CN=x\r\n" + BLOCK.replace("\n", "\r\n"), [BLOCK]),
        # A last line without its line feed is a line all the same.
        (BLOCK.removesuffix("\n"), [BLOCK]),
        (
            "-----BEGIN TRUSTED CERTIFICATE-----\nMIIB\n-----END TRUSTED CERTIFICATE-----\n",
            ["-----BEGIN TRUSTED CERTIFICATE-----\nMIIB\n-----END TRUSTED CERTIFICATE-----\n"],
        ),
        ("-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n", []),
        ("", []),
    ],
)
def test_reads_each_certificate_of_a_pem_file(text: str, blocks: list[str]) -> None:
    assert certificate.pem_blocks(text) == blocks


@pytest.mark.parametrize(
    "stamp, seconds",
    [
        ("1970-01-01 00:00:00Z", 0),
        ("2000-01-01 00:00:00Z", 946684800),
        ("2027-01-04 04:38:05Z", 1799037485),
    ],
)
def test_reads_openssl_s_dates_as_utc(stamp: str, seconds: int) -> None:
    assert certificate.when(stamp) == seconds


@pytest.mark.parametrize(
    "now, epoch, refusal",
    [
        (1000, 1000, None),
        (500, 1000, "is not valid before 1970-01-01 00:16:40Z; a signature made with it"),
        (3000, 1000, "has expired (on 1970-01-01 00:33:20Z)"),
        (1500, 100, "not at the signing time that the signatures carry, 1970-01-01 00:01:40Z"),
        (1500, 2001, "(SOURCE_DATE_EPOCH=2001, by default the last commit's time)"),
        (2000, 2000, None),
    ],
)
def test_a_certificate_is_valid_now_and_at_the_signing_time(
    monkeypatch: pytest.MonkeyPatch, now: int, epoch: int, refusal: str | None
) -> None:
    monkeypatch.setattr(
        certificate, "dates", lambda found: ("1970-01-01 00:16:40Z", "1970-01-01 00:33:20Z")
    )
    leaf = certificate.Certificate(BLOCK, "1st", "CN=check", "signing.pem")
    if refusal is None:
        certificate.check_times(leaf, now, epoch)
    else:
        with pytest.raises(Refusal) as refused:
            certificate.check_times(leaf, now, epoch)
        assert str(refused.value).startswith("the 1st certificate of signing.pem, CN=check, ")
        assert refusal in str(refused.value)
