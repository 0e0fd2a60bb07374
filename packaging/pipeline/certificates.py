"""Certificates to try Authenticode with, never for a release that is given out: made by
signing/throwaway-keys for a signed release's trial, and by refusals/check for the certificates
that a release must refuse."""

import os
import secrets
from collections.abc import Sequence
from datetime import datetime, timezone
from pathlib import Path

from pipeline.command import run


def years_on(moment: datetime, years: int) -> datetime:
    """MOMENT, YEARS on (or, negative, ago), as `date -d "N years"` counts them: from a 29
    February, to the 1 March of a year that has none."""
    try:
        return moment.replace(year=moment.year + years)
    except ValueError:
        return moment.replace(year=moment.year + years, month=3, day=1)


def throwaway_certificate(
    folder: Path,
    name: str,
    subject: str,
    extensions: str,
    start: datetime,
    until: datetime,
    signer: Sequence[str | Path],
) -> None:
    """FOLDER/NAME.pem, of CN=SUBJECT, with a new key in FOLDER/NAME.key and the EXTENSIONS
    (lines of openssl's extension file), valid from START until UNTIL (whole days apart: the
    part of a day beyond them is dropped) and signed as SIGNER says: -signkey FOLDER/NAME.key for
    one of its own, or -CA CERT -CAkey KEY. openssl 3.0's x509 dates a certificate from the
    clock alone, so faketime stops the clock at START (an absolute time in its -f form), which a
    clock that ran on from there would pass by a second on a busy machine."""
    key, request, settings = (folder / f"{name}{suffix}" for suffix in (".key", ".csr", ".ext"))
    days = (int(until.timestamp()) - int(start.timestamp())) // 86400
    made: list[str | Path] = ["openssl", "req", "-newkey", "rsa:3072", "-nodes", "-keyout", key]
    run([*made, "-out", request, "-subj", f"/CN={subject}"])
    settings.write_text(extensions)
    clock = start.astimezone(timezone.utc).strftime("%Y-%m-%d %H:%M:%S")
    serial = f"0x{secrets.token_hex(8)}"
    signed: list[str | Path] = ["faketime", "-f", clock, "openssl", "x509", "-req", "-in", request]
    signed += ["-days", str(days), "-set_serial", serial, "-extfile", settings, *signer]
    run([*signed, "-out", folder / f"{name}.pem"], env={**os.environ, "TZ": "UTC"})
    request.unlink()
    settings.unlink()
