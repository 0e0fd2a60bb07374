"""A download as users check it: the command of packaging/README.md ("Install and verify a
download") that takes SHA256SUMS.asc only where it is a good signature by the release key, read
from the README and run as users run it."""

import re
import shutil
import subprocess
import tempfile
from pathlib import Path

from pipeline.command import TOP

README = TOP / "packaging" / "README.md"
KEYRING = "sequence-report-release-key.gpg"
FINGERPRINT = re.compile(r"[0-9A-Fa-f]{40}(?:[0-9A-Fa-f]{24})?")
ARMOR = b"-----BEGIN PGP PUBLIC KEY BLOCK-----"


def download_check_command(text: str) -> str:
    """The README TEXT's command that checks SHA256SUMS.asc: its first line that begins "gpgv
    --status-fd ", and those after it while a line ends in a pipe. Run in the folder of the
    downloads, beside ./sequence-report-release-key.gpg, it succeeds only for a good signature
    whose primary key is FINGERPRINT, a word to put in its place."""
    lines = text.split("\n")
    for number, line in enumerate(lines):
        if line.startswith("gpgv --status-fd "):
            command = [line]
            for following in lines[number + 1 :]:
                if not command[-1].endswith("|"):
                    break
                command.append(following)
            return "\n".join(command)
    return ""


def armored(keyring: Path) -> bool:
    try:
        return any(line.startswith(ARMOR) for line in keyring.read_bytes().splitlines())
    except OSError:
        return False


def signed_by(dist: Path, keyring: Path, fingerprint: str) -> tuple[bool, str]:
    """Whether DIST/SHA256SUMS.asc is a good signature of DIST/SHA256SUMS by the key FINGERPRINT
    of KEYRING, checked by the documented command in a scratch folder that holds copies of the
    three, so that DIST need not be writable and no other keyring counts; and what the command
    said. gpgv takes a binary keyring: an armored one is made binary first."""
    command = download_check_command(README.read_text() if README.is_file() else "")
    if "FINGERPRINT" not in command or not FINGERPRINT.fullmatch(fingerprint):
        return False, ""
    with tempfile.TemporaryDirectory() as scratch:
        folder = Path(scratch)
        try:
            if armored(keyring):
                made = subprocess.run(
                    ["gpg", "--batch", "--yes", "--dearmor", "--output", folder / KEYRING, keyring],
                    stdin=subprocess.DEVNULL,
                    stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL,
                )
                if made.returncode != 0:
                    return False, ""
            else:
                shutil.copyfile(keyring, folder / KEYRING)
            for name in ("SHA256SUMS", "SHA256SUMS.asc"):
                shutil.copyfile(dist / name, folder / name)
        except OSError as error:
            return False, f"{error.filename}: {error.strerror}"
        ran = subprocess.run(
            ["bash", "-c", command.replace("FINGERPRINT", fingerprint.upper())],
            cwd=folder,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
        )
    return ran.returncode == 0, ran.stdout.decode(errors="replace")


def first_fingerprint(listing: str) -> str:
    """The fingerprint of the first key in gpg's --with-colons LISTING, or "" where it has none."""
    for line in listing.splitlines():
        fields = line.split(":")
        if fields[0] == "fpr" and len(fields) > 9:
            return fields[9]
    return ""
