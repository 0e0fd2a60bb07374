import subprocess
from datetime import datetime, timezone
from pathlib import Path

import pytest

from pipeline import certificates


def utc(year: int, month: int, day: int, hour: int = 0) -> datetime:
    return datetime(year, month, day, hour, tzinfo=timezone.utc)


@pytest.mark.parametrize(
    "moment, years, later",
    [
        (utc(2027, 1, 4, 5), 10, utc(2037, 1, 4, 5)),
        (utc(2024, 2, 29), 1, utc(2025, 3, 1)),
        (utc(2024, 2, 29), 4, utc(2028, 2, 29)),
        (utc(2027, 1, 4), -3, utc(2024, 1, 4)),
    ],
)
def test_counts_years_as_date_does(moment: datetime, years: int, later: datetime) -> None:
    assert certificates.years_on(moment, years) == later


def test_a_certificate_is_valid_for_the_whole_days_from_its_start(tmp_path: Path) -> None:
    certificates.throwaway_certificate(
        tmp_path,
        "ca",
        "a throwaway CA",
        "basicConstraints=critical,CA:TRUE\n",
        utc(2000, 1, 1),
        utc(2001, 1, 1, 12),
        ["-signkey", tmp_path / "ca.key"],
    )
    assert sorted(path.name for path in tmp_path.iterdir()) == ["ca.key", "ca.pem"]
    shown = subprocess.run(
        [
            "openssl",
            "x509",
            "-in",
            tmp_path / "ca.pem",
            "-noout",
            "-subject",
            "-dates",
            "-ext",
            "basicConstraints",
        ],
        capture_output=True,
        text=True,
        check=True,
    ).stdout.splitlines()
    assert shown == [
        "subject=CN = a throwaway CA",
        "notBefore=Jan  1 00:00:00 2000 GMT",
        "notAfter=Jan  1 00:00:00 2001 GMT",
        "X509v3 Basic Constraints: critical",
        "    CA:TRUE",
    ]
