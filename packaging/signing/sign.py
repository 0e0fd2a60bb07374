#!/usr/bin/python3 -IB
"""Signs a release that packaging/release is assembling, and publishes it as an apt and a dnf
repository. packaging/release runs it when it is given a key; by itself:

  GNUPGHOME=... packaging/signing/sign DIR FINGERPRINT STEP

STEP packages: signs every .rpm in DIR, the source RPM's too, and the .dsc (before the SBOM and
SHA256SUMS are written, so that they list the signed bytes). STEP sums: writes SHA256SUMS.asc,
the public key as sequence-report-release-key.asc (armored) and .gpg (binary), and the
repositories DIR/apt and DIR/rpm, and the container images' signatures, DIR/sigstore, every path
in them relative, so that they can be copied to any web server as they are.

Every signature is made at the later of SOURCE_DATE_EPOCH and the key's creation: an OpenPGP
signature holds its time, and one key signs the same bytes the same way at the same time, so a
release signed twice with one key is the same bytes."""

import json
import os
import shutil
import subprocess
import sys
import tarfile
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # packaging/, the imports' root

from pipeline.command import die, entry, run  # noqa: E402
from pipeline.usage import Parser  # noqa: E402
from signing import repositories  # noqa: E402

PROGRAM = "signing/sign"

REFERENCE = "org.opencontainers.image.ref.name"


@dataclass(frozen=True)
class Signer:
    """The key that signs, and the time that its signatures carry."""

    key: str
    when: int

    def gpg(self, *arguments: str | Path, given: str | None = None) -> None:
        # gpg warns of the faked time at every signature: its words are shown only when it fails.
        run(
            ["gpg", "--batch", "--yes", "--local-user", self.key, *self.faked, *arguments],
            input=given,
        )

    @property
    def faked(self) -> list[str]:
        return ["--faked-system-time", f"{self.when}!"]


def latest_creation(colons: str) -> int | None:
    """When the last made of the primary key and its subkeys was made, from gpg's --with-colons
    listing: gpg refuses to sign before the key (or its signing subkey) was made."""
    times = [
        int(fields[5])
        for fields in (line.split(":") for line in colons.splitlines())
        if fields[0] in ("pub", "sub") and len(fields) > 5 and fields[5].isdigit()
    ]
    return max(times, default=None)


def signer(key: str, epoch: int) -> Signer:
    listing = subprocess.run(
        ["gpg", "--batch", "--with-colons", "--list-keys", key],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
    )
    created = latest_creation(listing.stdout) if listing.returncode == 0 else None
    if created is None:
        die(f"gpg lists no key {key}")
    return Signer(key, max(created, epoch))


def sign_packages(folder: Path, signing: Signer) -> None:
    rpms = sorted(folder.glob("*.rpm"))
    if not rpms:
        die(f"no .rpm in {folder} to sign")
    # The Debian source package's .dsc, signed inline as debsign signs it.
    for dsc in sorted(folder.glob("*.dsc")):
        signed = dsc.with_name(f"{dsc.name}.asc")
        signing.gpg("--clearsign", "--output", signed, dsc)
        os.replace(signed, dsc)
    # Debian's rpm calls gpg2, which Debian 12 has no more.
    run(
        [
            "rpmsign",
            "--addsign",
            "--define",
            f"__gpg {shutil.which('gpg') or 'gpg'}",
            "--define",
            f"_gpg_name {signing.key}",
            "--define",
            f"_gpg_sign_cmd_extra_args --batch {' '.join(signing.faked)}",
            *rpms,
        ]
    )


def member(layout: tarfile.TarFile, name: str) -> bytes | None:
    """The file NAME of the image layout, which it may hold under ./NAME."""
    for found in layout.getmembers():
        if found.name.removeprefix("./") == name and found.isfile():
            read = layout.extractfile(found)
            return None if read is None else read.read()
    return None


def signed_manifests(path: Path) -> tuple[str, list[str]]:
    """The name that the layout at PATH gives its index (localhost/sequence-report:VERSION), and
    the digests of the manifests to sign: the index's, then each image's."""
    with tarfile.open(path) as layout:
        read = member(layout, "index.json")
        manifests = json.loads(read).get("manifests", []) if read else []
        index = manifests[0] if manifests else {}
        reference = index.get("annotations", {}).get(REFERENCE)
        digest = index.get("digest", "")
        if not reference or not digest.startswith("sha256:"):
            die(f"{path} has no named index")
        blob = member(layout, f"blobs/sha256/{digest.removeprefix('sha256:')}")
        if blob is None:
            die(f"{path} has no blob of its index {digest}")
        images = [image["digest"] for image in json.loads(blob).get("manifests", [])]
    return reference, [digest, *images]


def sign_images(folder: Path, signing: Signer) -> None:
    """A signature of each manifest of the layout, the index's and each image's, in containers'
    simple signing, for the name that the layout gives the index; laid out as a lookaside
    ("sigstore") that a web server serves beside the registry that a publisher pushes the images
    to: as it is for a repository under no namespace, and within a folder named for the
    namespace for one under it, since the lookaside's paths are the repository's
    (images/README.md)."""
    for layout in sorted(folder.glob("sequence-report-*-oci.tar")):
        reference, digests = signed_manifests(layout)
        # Kept at the path that containers' tools look for: the repository, without its host.
        repository = reference.rsplit(":", 1)[0].removeprefix("localhost/")
        for digest in digests:
            signature = (
                folder
                / "sigstore"
                / f"{repository}@sha256={digest.removeprefix('sha256:')}"
                / "signature-1"
            )
            signature.parent.mkdir(parents=True, exist_ok=True)
            claim = {
                "critical": {
                    "identity": {"docker-reference": reference},
                    "image": {"docker-manifest-digest": digest},
                    "type": "atomic container signature",
                },
                "optional": {"creator": "sequence-report release", "timestamp": signing.when},
            }
            signing.gpg(
                "--sign", "--output", signature, given=json.dumps(claim, separators=(",", ":"))
            )


def sign_sums(folder: Path, signing: Signer, epoch: int) -> None:
    signing.gpg(
        "--armor", "--detach-sign", "--output", folder / "SHA256SUMS.asc", folder / "SHA256SUMS"
    )
    # The public key, armored and binary.
    key = folder / "sequence-report-release-key"
    run(["gpg", "--batch", "--yes", "--armor", "--export", "--output", f"{key}.asc", signing.key])
    run(["gpg", "--batch", "--yes", "--export", "--output", f"{key}.gpg", signing.key])
    # The apt and dnf repositories, with the apt repository's Release file signed inline
    # (InRelease) and apart (Release.gpg), and the dnf metadata's index signed apart.
    repositories.make(folder, epoch)
    stable = folder / "apt/dists/stable"
    signing.gpg("--clearsign", "--output", stable / "InRelease", stable / "Release")
    signing.gpg("--armor", "--detach-sign", "--output", stable / "Release.gpg", stable / "Release")
    repodata = folder / "rpm/repodata"
    signing.gpg(
        "--armor", "--detach-sign", "--output", repodata / "repomd.xml.asc", repodata / "repomd.xml"
    )
    sign_images(folder, signing)


def main(arguments: list[str]) -> int:
    parser = Parser(
        "packaging/signing/sign", "packaging/signing/sign DIR FINGERPRINT packages|sums"
    )
    parser.add_argument("dir")
    parser.add_argument("key")
    parser.add_argument("step")
    given = parser.parse_args(arguments)
    folder = Path(given.dir)
    epoch = repositories.epoch()
    signing = signer(given.key, epoch)
    if given.step == "packages":
        sign_packages(folder, signing)
    elif given.step == "sums":
        sign_sums(folder, signing, epoch)
    else:
        die(f"the step is packages or sums, not {given.step}")
    return 0


if __name__ == "__main__":
    entry(PROGRAM, main)
