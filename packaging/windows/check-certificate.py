#!/usr/bin/python3 -IB
"""Checks an Authenticode certificate file and its key as Windows and osslsigncode will take them,
before anything is signed with them: the key unencrypted and the leaf's; the leaf, which comes
first, for code signing; each certificate issued by the one after it; and each valid both now,
as a signature without a timestamp is verified, and at the signing time that the signatures
carry, SOURCE_DATE_EPOCH (by default the last commit's time). packaging/release runs it before
any build, and a maintainer may run it on a certificate before releasing:

  packaging/windows/check-certificate CERT.pem KEY.pem

It says nothing and exits 0 where they will do, and otherwise says why in one line and exits 1.
What it leaves unchecked (revocation, a trusted root, a timestamp) is in README.md.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from datetime import datetime, timezone
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # packaging/, the imports' root

from pipeline.command import die, entry, refuse_missing  # noqa: E402
from pipeline.dist import source_date_epoch  # noqa: E402

PROGRAM = "windows/check-certificate"
# codeSigning, by its object identifier: other purposes' names hold the words too (msCodeCom,
# "Microsoft Commercial Code Signing"), and osslsigncode refuses them.
CODE_SIGNING = "1.3.6.1.5.5.7.3.3"


@dataclass(frozen=True)
class Certificate:
    pem: str
    nth: str  # 1st, 2nd, ...
    subject: str
    source: str  # the file

    @property
    def name(self) -> str:
        return f"the {self.nth} certificate of {self.source}, {self.subject}"


def ordinal(number: int) -> str:
    if number % 100 in (11, 12, 13):
        return f"{number}th"
    return f"{number}{ {1: 'st', 2: 'nd', 3: 'rd'}.get(number % 10, 'th') }"


def pem_blocks(text: str) -> list[str]:
    """The certificates of a PEM file's TEXT, each from its BEGIN line to its END line."""
    found = []
    block = ""
    for line in text.splitlines():
        line = line.removesuffix("\r")
        if re.fullmatch(r"-----BEGIN .*CERTIFICATE-----", line):
            block = ""
        block += line + "\n"
        if re.fullmatch(r"-----END .*CERTIFICATE-----", line):
            found.append(block)
    return found


def openssl(words: list[str], given: str = "") -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        ["openssl", *words], input=given, capture_output=True, text=True, errors="replace"
    )


def when(stamp: str) -> int:
    """The seconds since 1970 of one of openssl's ISO 8601 dates, 2027-01-04 04:38:05Z."""
    parsed = datetime.strptime(stamp, "%Y-%m-%d %H:%M:%SZ")
    return int(parsed.replace(tzinfo=timezone.utc).timestamp())


def dates(certificate: Certificate) -> tuple[str, str]:
    said = openssl(["x509", "-noout", "-dates", "-dateopt", "iso_8601"], certificate.pem).stdout
    fields = dict(line.split("=", 1) for line in said.splitlines() if "=" in line)
    return fields.get("notBefore", ""), fields.get("notAfter", "")


def purposes(leaf: str) -> list[str]:
    """The extendedKeyUsage of LEAF, each purpose as openssl names it."""
    said = openssl(["x509", "-noout", "-ext", "extendedKeyUsage"], leaf).stdout.splitlines()
    return [purpose for line in said[1:] for purpose in line.strip().split(", ")]


def code_signing_name() -> str:
    said = openssl(["asn1parse", "-genstr", f"OID:{CODE_SIGNING}"]).stdout
    return re.sub(r"^.*prim: OBJECT *:", "", said.strip())


def read_certificates(path: str) -> list[Certificate]:
    with open(path, encoding="utf-8", errors="surrogateescape") as file:
        blocks = pem_blocks(file.read())
    if not blocks:
        die(f"{path} is not a certificate in PEM (--authenticode-cert)")
    found = []
    for number, pem in enumerate(blocks, 1):
        subject = openssl(["x509", "-noout", "-subject", "-nameopt", "RFC2253"], pem)
        if subject.returncode != 0:
            die(
                f"the {ordinal(number)} certificate of {path} is not a certificate in PEM"
                " (--authenticode-cert)"
            )
        found.append(
            Certificate(pem, ordinal(number), subject.stdout.strip().removeprefix("subject="), path)
        )
    return found


def check_key(leaf: Certificate, certificate: str, key: str) -> None:
    certificate_key = openssl(["x509", "-noout", "-pubkey"], leaf.pem).stdout
    key_key = subprocess.run(
        ["openssl", "pkey", "-in", key, "-passin", "pass:", "-pubout"],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
        text=True,
        errors="replace",
    )
    if key_key.returncode != 0:
        die(
            f"{key} is not an unencrypted private key in PEM (--authenticode-key); decrypt it"
            " with: openssl pkey -in KEY -out PLAIN"
        )
    if certificate_key != key_key.stdout:
        die(
            f"{key} is not the key of the certificate {certificate}; the leaf, whose key it is,"
            " comes first"
        )


def check_usage(leaf: Certificate) -> None:
    if code_signing_name() not in purposes(leaf.pem):
        die(
            f"{leaf.name}, does not allow code signing: its extendedKeyUsage lacks codeSigning"
            f" ({CODE_SIGNING}), which a code-signing certificate has"
        )
    bits = openssl(["x509", "-noout", "-ext", "keyUsage"], leaf.pem).stdout
    if bits.strip() and "Digital Signature" not in bits:
        die(f"{leaf.name}, does not allow digital signatures (its keyUsage lacks digitalSignature)")


def check_times(certificate: Certificate, now: int, epoch: int) -> None:
    not_before, not_after = dates(certificate)
    start, end = when(not_before), when(not_after)
    if now < start:
        die(
            f"{certificate.name}, is not valid before {not_before}; a signature made with it"
            " would not verify until then: give certificates that are valid now"
        )
    if now > end:
        die(
            f"{certificate.name}, has expired (on {not_after}); a signature made with it would"
            " not verify: give certificates that are valid now"
        )
    if not start <= epoch <= end:
        signing_time = datetime.fromtimestamp(epoch, timezone.utc).strftime("%Y-%m-%d %H:%M:%SZ")
        die(
            f"{certificate.name}, is valid from {not_before} to {not_after}, not at the signing"
            f" time that the signatures carry, {signing_time} (SOURCE_DATE_EPOCH={epoch}, by"
            " default the last commit's time): set SOURCE_DATE_EPOCH to a time within, or"
            " release a later commit"
        )


def check_issuer(certificate: Certificate, issuer: Certificate) -> None:
    """That ISSUER issued CERTIFICATE: its name and its signature, with the issuer taken as
    trusted, since the chain need not reach a root here."""
    with tempfile.NamedTemporaryFile("w", suffix=".pem") as trusted:
        trusted.write(issuer.pem)
        trusted.flush()
        verdict = openssl(
            ["verify", "-partial_chain", "-no_check_time", "-trusted", trusted.name],
            certificate.pem,
        )
    if verdict.returncode != 0:
        said = verdict.stdout + verdict.stderr
        reasons = re.findall(r"^error [0-9]* at [0-9]* depth lookup: (.*)$", said, re.M)
        reason = reasons[0] if reasons else ""
        die(
            f'{certificate.name}, is not issued by the {issuer.nth}, {issuer.subject} ("{reason}"):'
            " put each certificate's issuer after it, the leaf first"
        )


def main(arguments: list[str]) -> int:
    parser = argparse.ArgumentParser(
        prog="packaging/windows/check-certificate", usage="%(prog)s CERT.pem KEY.pem"
    )
    parser.add_argument("certificate", metavar="CERT.pem")
    parser.add_argument("key", metavar="KEY.pem")
    given = parser.parse_args(arguments)
    refuse_missing([("openssl", "openssl")])
    for file in (given.certificate, given.key):
        if not (os.path.isfile(file) and os.access(file, os.R_OK)):
            die(
                f"cannot read {file}; --authenticode-cert and --authenticode-key take readable PEM"
                " files"
            )
    epoch = int(source_date_epoch())
    certificates = read_certificates(given.certificate)
    leaf = certificates[0]
    check_key(leaf, given.certificate, given.key)
    check_usage(leaf)
    now = int(time.time())
    for certificate, issuer in zip(certificates, [*certificates[1:], None]):
        check_times(certificate, now, epoch)
        if issuer is not None:
            check_issuer(certificate, issuer)
    return 0


if __name__ == "__main__":
    entry(PROGRAM, main)
