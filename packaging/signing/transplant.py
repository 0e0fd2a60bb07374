#!/usr/bin/python3 -IB
"""Gives the files of a rebuilt release the signatures of the release it was rebuilt from, so
that a rebuilt file is the release's byte for byte exactly when what was signed is the same.
A rebuild has no key; packaging/release --signatures-from runs it:

  packaging/signing/transplant packages FROM DIR
      every .rpm in DIR gets the lead and signature header of FROM's .rpm of its name, and
      every .dsc the inline signature of FROM's .dsc around its own text
  packaging/signing/transplant authenticode FROM ARCH OUT
      writes the Authenticode signatures of FROM's Windows-ARCH .zip's program and of its .msi
      to OUT, as sequence-report.exe.der and NAME.msi.der, for the Windows build to attach

A file that FROM does not have, or has unsigned, is left as it is."""

import argparse
import struct
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # packaging/, the imports' root

from pipeline.command import die, entry  # noqa: E402

PROGRAM = "signing/transplant"

RPM_MAGIC = b"\xed\xab\xee\xdb"
HEADER_MAGIC = b"\x8e\xad\xe8"

BEGIN = b"-----BEGIN PGP SIGNED MESSAGE-----\n"
SIGNATURE = b"\n-----BEGIN PGP SIGNATURE-----\n"


def rpm_signature_end(data: bytes, name: Path) -> int:
    """Where an .rpm's signature header ends: after the 96-byte lead, the header's 16 bytes of
    magic and counts, its index and store, and the padding to 8 bytes."""
    if len(data) < 112 or data[:4] != RPM_MAGIC or data[96:99] != HEADER_MAGIC:
        die(f"{name} is not an .rpm")
    entries, size = (int(value) for value in struct.unpack(">II", data[104:112]))
    end = 112 + 16 * entries + size
    return end + (-end) % 8


def transplant_rpm(source: Path, target: Path) -> None:
    signed = source.read_bytes()
    rebuilt = target.read_bytes()
    target.write_bytes(
        signed[: rpm_signature_end(signed, source)] + rebuilt[rpm_signature_end(rebuilt, target) :]
    )


def signed_text(signed: bytes, text: bytes) -> bytes | None:
    """TEXT inside the inline signature of SIGNED, as gpg's clearsign puts it there; None where
    SIGNED is not signed inline."""
    if not signed.startswith(BEGIN) or SIGNATURE not in signed:
        return None
    # The armour's header lines end at the first empty line; the signed text, dash-escaped,
    # runs from there to the signature, whose line feed before it belongs to the armour.
    header = signed[: signed.index(b"\n\n") + 2]
    signature = signed[signed.rindex(SIGNATURE) :]
    text = text.removesuffix(b"\n")
    escaped = b"\n".join(
        b"- " + line if line.startswith(b"-") else line for line in text.split(b"\n")
    )
    return header + escaped + signature


def transplant_dsc(source: Path, target: Path) -> None:
    result = signed_text(source.read_bytes(), target.read_bytes())
    if result is not None:
        target.write_bytes(result)


def packages(source_dir: Path, target_dir: Path) -> None:
    targets = sorted(
        [*target_dir.glob("*.rpm"), *target_dir.glob("*.dsc")], key=lambda path: str(path)
    )
    for target in targets:
        source = source_dir / target.name
        if not source.is_file():
            continue
        (transplant_rpm if target.suffix == ".rpm" else transplant_dsc)(source, target)


def extract(signed: Path, out: Path) -> None:
    """osslsigncode's extract-signature, where SIGNED has a signature; nothing where it has
    none."""
    out.unlink(missing_ok=True)
    extracted = subprocess.run(
        ["osslsigncode", "extract-signature", "-in", signed, "-out", out],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    if extracted.returncode != 0:
        out.unlink(missing_ok=True)


def authenticode(source_dir: Path, arch: str, out: Path) -> None:
    out.mkdir(parents=True, exist_ok=True)
    zips = list(source_dir.glob(f"sequence-report-*-Windows-{arch}.zip"))
    msis = list(source_dir.glob(f"sequence-report-*-Windows-{arch}.msi"))
    if len(zips) > 1 or len(msis) > 1:
        die(f"{source_dir} holds more than one Windows-{arch} .zip or .msi")
    for msi in msis:
        extract(msi, out / f"{msi.name}.der")
    for archive in zips:
        with zipfile.ZipFile(archive) as opened, tempfile.TemporaryDirectory() as scratch:
            programs = [name for name in opened.namelist() if name.endswith("/sequence-report.exe")]
            if len(programs) != 1:
                die(f"{archive} holds no one sequence-report.exe")
            program = Path(scratch) / "sequence-report.exe"
            program.write_bytes(opened.read(programs[0]))
            extract(program, out / "sequence-report.exe.der")


def main(arguments: list[str]) -> int:
    program = "packaging/signing/transplant"
    parser = argparse.ArgumentParser(
        prog=program, usage=f"{program} packages FROM DIR | authenticode FROM ARCH OUT"
    )
    steps = parser.add_subparsers(dest="step", required=True)
    rpms = steps.add_parser(
        "packages", prog=f"{program} packages", help="the .rpms' and the .dsc's signatures"
    )
    rpms.add_argument("source", metavar="FROM", type=Path)
    rpms.add_argument("target", metavar="DIR", type=Path)
    windows = steps.add_parser(
        "authenticode", prog=f"{program} authenticode", help="the Windows files' signatures"
    )
    windows.add_argument("source", metavar="FROM", type=Path)
    windows.add_argument("arch", metavar="ARCH")
    windows.add_argument("out", metavar="OUT", type=Path)
    given = parser.parse_args(arguments)
    try:
        if given.step == "packages":
            packages(given.source, given.target)
        else:
            authenticode(given.source, given.arch, given.out)
    except zipfile.BadZipFile as error:
        die(str(error))
    except OSError as error:
        die(f"{error.filename}: {error.strerror}")
    return 0


if __name__ == "__main__":
    entry(PROGRAM, main)
