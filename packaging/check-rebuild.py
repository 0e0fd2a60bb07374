#!/usr/bin/python3 -IB
"""Checks packaging/rebuild on a release: that it rebuilds the release's files as they are, and
that it catches what it is for, on copies of the release:

  packaging/check-rebuild [--sources FILE]... [DIST] [TARGET...]

(by default build/dist, every part; --sources as packaging/rebuild takes it), as root or as a
user with subordinate IDs, as packaging/rebuild runs:
- the rebuild of DIST (of the TARGETs), by the release's own key where it is signed: every
  file rebuilt is identical, and it exits 0;
- a .deb changed after the build, with SHA256SUMS made anew and no signature: it differs, and
  the rebuild exits 1;
- a source archive whose table of targets runs a command, unsigned: the command never runs on
  this machine, and the rebuild says that who made the release was not checked;
- a repository's copy of another part's .deb that is not that .deb's bytes: it differs;
- a .buildinfo that records a version the archive lacks: exit 2, naming the package;
- a release whose SHA256SUMS does not verify: exit 2, before any chroot is made;
- a fingerprint that is not the release key's: exit 2.
The copies rebuild only the native target, in the chroot that the first rebuild keeps; they
are hard links of DIST's files, and a file that a copy changes is written anew, never in place.
"""

import dataclasses
import gzip
import io
import os
import re
import subprocess
import sys
import tarfile
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import IO, cast

sys.path.insert(0, str(Path(__file__).resolve().parent))  # packaging/, the imports' root

from pipeline import buildinfo, sums  # noqa: E402
from pipeline.checks import Checks  # noqa: E402
from pipeline.command import TOP, die, entry, run  # noqa: E402
from pipeline.download import first_fingerprint  # noqa: E402
from pipeline.table import read as read_table  # noqa: E402
from pipeline.usage import Parser  # noqa: E402

PROGRAM = "check-rebuild"
USAGE = "packaging/check-rebuild [--sources FILE]... [DIST] [TARGET...]"
KEYRING = "sequence-report-release-key.gpg"
UNSIGNED = "who made the release was not checked"
LACKING = "0.0-0nowhere"
VERDICT = re.compile(r"(identical|differs|not-rebuilt) ")


@dataclass(frozen=True)
class Run:
    status: int
    log: str

    @property
    def lines(self) -> list[str]:
        """The per-file lines."""
        return [line for line in self.log.splitlines() if VERDICT.match(line)]

    def count(self, verdict: str) -> int:
        return sum(1 for line in self.lines if line.startswith(f"{verdict} "))

    def shown(self) -> str:
        """The rebuild's last lines, after a failed check."""
        return "\n".join(f"      {line}" for line in self.log.splitlines()[-15:])


def named_files(lines: list[str]) -> list[str]:
    """The file that each per-file line names: its second word, without a colon after it."""
    return [line.split()[1].removesuffix(":") for line in lines if len(line.split()) > 1]


def other_fingerprint(fingerprint: str) -> str:
    """The same digits, the last one another."""
    return fingerprint[:-1] + ("1" if fingerprint[-1] == "0" else "0")


def lacking_version(record: buildinfo.BuildInfo) -> tuple[buildinfo.BuildInfo, buildinfo.Entry]:
    """RECORD with its first installed package at a version that no archive has, and that
    package as it was."""
    first = record.installed[0]
    changed = dataclasses.replace(first, version=LACKING)
    return dataclasses.replace(record, installed=(changed, *record.installed[1:])), first


def with_command(source: Path, target: Path, marker: Path) -> None:
    """The source archive SOURCE, written to TARGET with a line appended to its table that
    records who runs it in MARKER, a file of this machine's, out of the rebuild's reach; the
    commit that the archive names is kept."""
    line = f'execute_process(COMMAND sh -c "id >> {marker}")\n'.encode()
    with tarfile.open(source) as old, gzip.GzipFile(target, "wb", mtime=0) as packed:
        with tarfile.open(
            fileobj=cast(IO[bytes], packed),
            mode="w",
            format=tarfile.PAX_FORMAT,
            pax_headers=old.pax_headers,
        ) as new:
            for member in old:
                extracted = old.extractfile(member) if member.isfile() else None
                data = extracted.read() if extracted is not None else None
                if data is not None and member.name.endswith("/cmake/targets.cmake"):
                    data += line
                    member.size = len(data)
                new.addfile(member, io.BytesIO(data) if data is not None else None)


def rewritten(path: Path, data: bytes) -> None:
    """PATH written anew with DATA, never through a hard link to DIST's file."""
    path.unlink()
    path.write_bytes(data)


def appended(copy: Path, original: Path) -> None:
    rewritten(copy, original.read_bytes() + b"after the build\n")


def resum(folder: Path) -> None:
    """SHA256SUMS made anew, unsigned, without writing through a link to DIST's."""
    for name in ("SHA256SUMS", "SHA256SUMS.asc"):
        (folder / name).unlink(missing_ok=True)
    sums.write(folder)


def first_match(folder: Path, pattern: str, exclude: str = "") -> Path | None:
    for path in sorted(folder.glob(pattern)):
        if not exclude or not re.search(exclude, str(path.relative_to(folder))):
            return path
    return None


def every_file(dist: Path) -> list[str]:
    found = []
    for folder, _, files in os.walk(dist):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                found.append(os.path.relpath(path, dist))
    return sorted(found, key=os.fsencode)


def key_fingerprint(keyring: Path) -> str:
    """The fingerprint of the first primary key in the OpenPGP KEYRING."""
    return first_fingerprint(run(["gpg", "--batch", "--with-colons", "--show-keys", keyring]))


@dataclass
class Rebuilds:
    checks: Checks
    dist: Path
    scratch: Path
    sources: list[str]
    native: str

    def rebuild(self, *arguments: str | Path) -> Run:
        words = ["packaging/rebuild", *self.sources, *(str(word) for word in arguments)]
        result = subprocess.run(
            words, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT
        )
        return Run(result.returncode, result.stdout.decode(errors="replace"))

    def copy(self, name: str, of: Path | None = None) -> Path:
        """A copy of DIST (or OF), of hard links."""
        target = self.scratch / name
        run(["cp", "-al", of or self.dist, target])
        return target

    def whole(self, key: list[str], targets: list[str], fingerprint: str) -> None:
        print(f"== The rebuild of {self.dist}{': ' + ' '.join(targets) if targets else ''}")
        ran = self.rebuild(*key, self.dist, *targets)
        print("\n".join(f"      {line}" for line in ran.log.splitlines()), flush=True)
        identical, differing = ran.count("identical"), ran.count("differs")
        if ran.status == 0 and identical > 0 and differing == 0:
            self.checks.ok(
                f"every file rebuilt is identical ({identical} of them), and the rebuild exits 0"
            )
        else:
            self.checks.fail(
                f"the rebuild of {self.dist} exits {ran.status}, with {differing} files that"
                " differ"
            )
        files, named = every_file(self.dist), named_files(ran.lines)
        if files == named:
            self.checks.ok(
                f"one line for each of the {len(files)} files of the release, sorted by name"
            )
        else:
            odd = [f"< {name}" for name in files if name not in named]
            odd += [f"> {name}" for name in named if name not in files]
            self.checks.fail(
                "the lines name other files than the release has:"
                f" {' '.join((odd or ['(the same files, in another order)'])[:3])}"
            )
        if key:
            self.checks.check(
                "SHA256SUMS.asc is checked by the release key",
                f"\nSHA256SUMS is signed by {fingerprint}" in f"\n{ran.log}",
            )

    def changed_deb(self) -> None:
        print("== A .deb changed after the build, with SHA256SUMS made anew")
        copy = self.copy("changed")
        deb = f"sequence-report_*_{self.native}.deb"
        found = first_match(self.dist, deb)
        if found is None:
            self.checks.fail(f"{self.dist} has no {deb}")
            return
        appended(copy / found.name, found)
        resum(copy)
        ran = self.rebuild(copy, self.native)
        if ran.status == 1 and f"differs {found.name}" in ran.log.splitlines():
            self.checks.ok(f"differs {found.name}, and the rebuild exits 1")
        else:
            self.checks.fail(f"the rebuild of a changed {found.name} exits {ran.status}")
            print(ran.shown())

    def archive_command(self) -> None:
        print("== A source archive whose table runs a command, unsigned")
        copy = self.copy("code")
        archive = first_match(self.dist, "sequence-report-*.tar.gz", exclude="-Linux-")
        if archive is None:
            self.checks.fail(f"{self.dist} has no source archive")
            return
        marker = self.scratch / "ran-the-archive-s-code"
        (copy / archive.name).unlink()
        (copy / "SHA256SUMS.asc").unlink(missing_ok=True)
        with_command(archive, copy / archive.name, marker)
        resum(copy)
        ran = self.rebuild(copy, self.native)
        last = (ran.log.splitlines() or [""])[-1]
        if (
            ran.status != 2
            and not marker.exists()
            and re.search(f"^Unsigned: {UNSIGNED}", ran.log, re.MULTILINE)
            and f"; {UNSIGNED}" in last
        ):
            self.checks.ok(
                "the archive's command never ran here, and the rebuild says at its start and in"
                f" its summary: {UNSIGNED}"
            )
        else:
            ran_here = f", and the command ran: {marker.read_text()}" if marker.exists() else ""
            self.checks.fail(
                "the rebuild of an unsigned archive whose table runs a command exits"
                f" {ran.status}{ran_here}"
            )
            print(ran.shown())

    def pool_copy(self) -> None:
        print("== A repository's copy of another part's .deb, not its bytes")
        if not (self.dist / "apt").is_dir():
            print(f"      {self.dist} has no apt repository")
            return
        copy = self.copy("pool")
        other = first_match(
            self.dist, "apt/pool/*/*/*/sequence-report_*.deb", exclude=f"_{self.native}\\.deb$"
        )
        if other is None:
            self.checks.fail(f"{self.dist}/apt/pool holds no other target's .deb")
            return
        name = str(other.relative_to(self.dist))
        appended(copy / name, other)
        resum(copy)
        ran = self.rebuild(copy, self.native)
        said = [line for line in ran.lines if line.startswith(f"differs {name}")]
        if (
            ran.status == 1
            and any(
                line.startswith(f"differs {name}: not the bytes of {other.name}") for line in said
            )
            and any(line.startswith("not-rebuilt apt/dists/stable/Release: ") for line in ran.lines)
        ):
            self.checks.ok(f"{said[0]}, exit 1; the repository's Release is not-rebuilt")
        else:
            self.checks.fail(
                f"the rebuild of a release whose {name} is not its .deb exits {ran.status}"
            )
            print(ran.shown())

    def lacking_version(self) -> Path:
        print("== A .buildinfo that records a version the archive lacks")
        copy = self.copy("lacking")
        name = f"sequence-report_*_{self.native}.buildinfo"
        found = first_match(self.dist, name)
        if found is None:
            self.checks.fail(f"{self.dist} has no {name}")
            return copy
        record, package = lacking_version(buildinfo.read(found))
        rewritten(copy / found.name, buildinfo.write(record).encode())
        resum(copy)
        ran = self.rebuild(copy, self.native)
        wanted = f"{package.name}:{package.architecture or self.native} {LACKING}"
        said = [line for line in ran.log.splitlines() if wanted in line]
        if ran.status == 2 and said:
            self.checks.ok(f"exit 2, naming {wanted.split()[0]} {LACKING}: {said[0][:120]}…")
        else:
            self.checks.fail(
                f"the rebuild with {wanted.split()[0]} at a version that the archive lacks exits"
                f" {ran.status}, and does not name it"
            )
            print(ran.shown())
        return copy

    def unverified(self, lacking: Path) -> None:
        print("== A release whose SHA256SUMS does not verify")
        # The lacking version too, so that only verifying first keeps a chroot from being made.
        copy = self.copy("unverified", of=lacking)
        rewritten(
            copy / "PKGBUILD", (self.dist / "PKGBUILD").read_bytes() + b"# after SHA256SUMS\n"
        )
        kept = TOP / "build" / "rebuild"
        before = sorted(os.listdir(kept)) if kept.is_dir() else []
        ran = self.rebuild(copy, self.native)
        after = sorted(os.listdir(kept)) if kept.is_dir() else []
        said = [line for line in ran.log.splitlines() if "does not verify" in line]
        if ran.status == 2 and said and "lacks" not in ran.log and before == after:
            self.checks.ok(f"exit 2 before any chroot is made: {said[0]}")
        else:
            self.checks.fail(
                f"a release whose PKGBUILD does not match SHA256SUMS gives exit {ran.status}, or"
                " made something in build/rebuild"
            )
            print(ran.shown())

    def other_key(self, fingerprint: str) -> None:
        print("== A fingerprint that is not the release key's")
        if not fingerprint:
            print(f"      {self.dist} is unsigned: there is no key to give another fingerprint of")
            return
        keyring = self.dist / KEYRING
        other = other_fingerprint(fingerprint)
        ran = self.rebuild("--keyring", keyring, "--fingerprint", other, self.dist, self.native)
        said = [line for line in ran.log.splitlines() if "not a good signature" in line]
        if ran.status == 2 and f"not a good signature by {other}" in ran.log:
            self.checks.ok(f"exit 2: {said[0][:140]}…")
        else:
            self.checks.fail(f"the rebuild by another fingerprint exits {ran.status}")
            print(ran.shown())
        alone = self.rebuild("--keyring", keyring, self.dist)
        self.checks.check("a keyring without a fingerprint is refused, exit 2", alone.status == 2)


def main(arguments: list[str]) -> int:
    parser = Parser(f"packaging/{PROGRAM}", USAGE)
    parser.add_argument("--sources", action="append", default=[])
    parser.add_argument("dist", nargs="?", default="build/dist")
    parser.add_argument("targets", nargs="*")
    given = parser.parse_args(arguments)
    os.chdir(TOP)
    sources = []
    for file in given.sources:
        if not os.access(file, os.R_OK):
            die("--sources takes a readable apt sources file")
        sources += ["--sources", os.path.realpath(file)]
    dist = Path(os.path.realpath(given.dist))
    if not (dist / "SHA256SUMS").is_file():
        die(f"no release in {dist}; run packaging/release first")
    native = read_table().native.name
    checks = Checks(PROGRAM)
    # The release's own key, where it is signed, stands for the key that its publisher gives.
    key: list[str] = []
    fingerprint = ""
    if (dist / "SHA256SUMS.asc").is_file() and (dist / KEYRING).is_file():
        fingerprint = key_fingerprint(dist / KEYRING)
        key = ["--keyring", str(dist / KEYRING), "--fingerprint", fingerprint]
    with tempfile.TemporaryDirectory() as scratch:
        rebuilds = Rebuilds(checks, dist, Path(scratch), sources, native)
        rebuilds.whole(key, given.targets, fingerprint)
        rebuilds.changed_deb()
        rebuilds.archive_command()
        rebuilds.pool_copy()
        lacking = rebuilds.lacking_version()
        rebuilds.unverified(lacking)
        rebuilds.other_key(fingerprint)
    return checks.finish()


if __name__ == "__main__":
    entry(PROGRAM, main)
