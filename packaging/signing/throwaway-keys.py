#!/usr/bin/python3 -IB
"""Makes a throwaway release key and Authenticode certificates in FOLDER, for trying a signed
release and its checks, as CI does; never for a release that is given out:

  packaging/signing/throwaway-keys FOLDER

FOLDER/release-key.asc   an OpenPGP secret key without a passphrase (--sign-key-file)
FOLDER/ca.pem            a CA certificate (check-release's --authenticode-ca)
FOLDER/signing-chain.pem a code-signing certificate, then the intermediate that signed it
                         (--authenticode-cert)
FOLDER/signing.key       the code-signing certificate's key (--authenticode-key)

FOLDER must not exist; it is made with mode 0700, and removed again where a step fails."""

import os
import shutil
import sys
from datetime import datetime, timezone
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # packaging/, the imports' root

from pipeline.certificates import throwaway_certificate, years_on  # noqa: E402
from pipeline.command import die, entry, refuse_missing, run  # noqa: E402
from pipeline.usage import Parser  # noqa: E402

PROGRAM = "throwaway-keys"

USER_ID = "sequence-report throwaway release key <ci@example.org>"

CA = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
INTERMEDIATE = (
    "basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n"
)
SIGNING = (
    "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n"
)


def release_key(folder: Path) -> None:
    """FOLDER/release-key.asc, made in a GnuPG home of its own, of which only its export is
    kept."""
    home = folder / "gnupg"
    home.mkdir()
    gnupg = {**os.environ, "GNUPGHOME": str(home)}
    try:
        run(
            ["gpg", "--batch", "--quiet", "--passphrase", "", "--quick-gen-key", USER_ID]
            + ["rsa4096", "sign", "0"],
            env=gnupg,
        )
        exported = run(["gpg", "--batch", "--armor", "--export-secret-keys"], env=gnupg)
        (folder / "release-key.asc").write_text(exported)
    finally:
        # The agent that gpg started for the home, which goes with it.
        run(["gpgconf", "--kill", "all"], env=gnupg)
        shutil.rmtree(home)


def certificates(folder: Path) -> None:
    # Valid from 2000 on, so that a release of any commit made since, whose signatures carry
    # the commit's time, can be signed with them; until ten years from now.
    start = datetime(2000, 1, 1, tzinfo=timezone.utc)
    until = years_on(datetime.now(timezone.utc), 10)
    throwaway_certificate(
        folder,
        "ca",
        "sequence-report throwaway CA",
        CA,
        start,
        until,
        ["-signkey", folder / "ca.key"],
    )
    throwaway_certificate(
        folder,
        "intermediate",
        "sequence-report throwaway intermediate",
        INTERMEDIATE,
        start,
        until,
        ["-CA", folder / "ca.pem", "-CAkey", folder / "ca.key"],
    )
    throwaway_certificate(
        folder,
        "signing",
        "The sequence-report authors",
        SIGNING,
        start,
        until,
        ["-CA", folder / "intermediate.pem", "-CAkey", folder / "intermediate.key"],
    )
    chain = (folder / "signing.pem").read_bytes() + (folder / "intermediate.pem").read_bytes()
    (folder / "signing-chain.pem").write_bytes(chain)
    # Only what a release and its check take is kept.
    for name in ("ca.key", "intermediate.key", "intermediate.pem", "signing.pem"):
        (folder / name).unlink()


def main(arguments: list[str]) -> int:
    parser = Parser("packaging/signing/throwaway-keys", "packaging/signing/throwaway-keys FOLDER")
    parser.add_argument("folder")
    folder = Path(parser.parse_args(arguments).folder)
    if folder.exists():
        die(f"{folder} exists; name a folder that does not, as the keys are made for it alone")
    refuse_missing([("gnupg", "gpg"), ("openssl", "openssl"), ("faketime", "faketime")])
    try:
        folder.mkdir(mode=0o700)
    except OSError as error:
        die(f"cannot make {folder}: {error.strerror}")
    os.umask(0o077)
    try:
        release_key(folder)
        certificates(folder)
    except BaseException:
        shutil.rmtree(folder, ignore_errors=True)
        raise
    print(f"{PROGRAM}: made {folder}/release-key.asc, ca.pem, signing-chain.pem and signing.key")
    return 0


if __name__ == "__main__":
    entry(PROGRAM, main)
