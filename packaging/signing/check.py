#!/usr/bin/python3 -IB
"""Checks a signed release as its users would, with the public key that it ships, and with all of
gpg's, rpm's, apt's and dnf's state in a scratch folder, so that the machine's own is untouched:

  packaging/signing/check [DIST]      (by default build/dist; packaging/check-release runs it)

SHA256SUMS verifies with the commands that packaging/README.md gives users, with the release
key's fingerprint in them, and a changed one does not; nor does one that gives a swapped
package's true hash, signed by a look-alike key that the keyring holds beside the release key,
where the README's block, pasted whole, fails before it says OK of any file; nor one signed by a
key that is revoked or has expired since it signed, which apt and dnf refuse too, though it is
given that key's fingerprint; every .rpm's signature verifies, and an install that demands one
takes it; apt takes the apt repository (its index, an install into an empty root, a foreign
architecture's package as released) and dnf the dnf repository (an install of this machine's
package and of an emulated static one into an empty root, which takes nothing but the package
and the key); and each tampered copy is refused, with the tool's own words: a changed .deb, a
repository signed by another key, an unsigned .rpm, and a changed repomd.xml. The architectures
come from cmake/targets.cmake."""

import argparse
import filecmp
import gzip
import hashlib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree
from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # packaging/, the imports' root

from debian import deb822  # noqa: E402

from pipeline import table  # noqa: E402
from pipeline.checks import Checks, prints_line  # noqa: E402
from pipeline.command import TOP, die, entry, refuse_missing  # noqa: E402
from pipeline.download import download_check_command  # noqa: E402

PROGRAM = "signing/check"
KEY = "sequence-report-release-key"
README = TOP / "packaging" / "README.md"
SECTION = "## Install and verify a download"
PACKAGE = "sequence-report"
# The tools' words that the checks look for are their English ones, whatever the user's language.
UNTRANSLATED = {"LC_ALL": "C.UTF-8"}


def environment(**extra: str) -> dict[str, str]:
    """The environment that the tools run in: the user's, untranslated, with EXTRA."""
    words = {name: value for name, value in os.environ.items() if name != "LANGUAGE"}
    return words | UNTRANSLATED | extra


def said(
    command: Sequence[str | Path], *, cwd: Path | None = None, errors: bool = True, **extra: str
) -> "Said":
    """What COMMAND says on standard output, and on standard error after it where ERRORS, and
    its status."""
    try:
        result = subprocess.run(
            [str(word) for word in command],
            cwd=cwd,
            env=environment(**extra),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT if errors else subprocess.DEVNULL,
        )
    except FileNotFoundError:
        # As the shell says it, for a check that then fails.
        return Said(127, f"{command[0]}: command not found\n")
    return Said(result.returncode, result.stdout.decode(errors="replace"))


@dataclass(frozen=True)
class Said:
    status: int
    text: str

    @property
    def words(self) -> str:
        """The text as the shell's $(...) gives it, without its last line feeds."""
        return self.text.rstrip("\n")


def indented(text: str) -> str:
    """TEXT, each of its lines indented under the check's own lines."""
    return "\n".join(f"      {line}" for line in text.split("\n"))


# --- gpg's machine output


def colon_records(text: str) -> list[list[str]]:
    """The records of gpg --with-colons, each split into its fields."""
    return [line.split(":") for line in text.splitlines() if line]


def first_field(text: str, kind: str) -> str:
    """The tenth field (a fingerprint, a user ID) of the first KIND record of gpg --with-colons'
    TEXT; empty where it has none."""
    for record in colon_records(text):
        if record[0] == kind and len(record) > 9:
            return record[9]
    return ""


@dataclass(frozen=True)
class Status:
    """A status line of gpg or gpgv ("[GNUPG:] KEYWORD ARGUMENT...")."""

    keyword: str
    arguments: tuple[str, ...]

    def argument(self, number: int) -> str:
        return self.arguments[number - 1] if len(self.arguments) >= number else ""


def status_lines(text: str) -> list[Status]:
    statuses = []
    for line in text.splitlines():
        words = line.split()
        if len(words) >= 2 and words[0] == "[GNUPG:]":
            statuses.append(Status(words[1], tuple(words[2:])))
    return statuses


def signatures_said(statuses: Sequence[Status]) -> str:
    """What the status lines say of each signature: its verdict (GOODSIG, BADSIG, EXPKEYSIG,
    REVKEYSIG, ...) and key ID, and its VALIDSIG's primary key, whose fingerprint the documented
    command asks for."""
    summary = ""
    for status in statuses:
        if status.keyword.endswith("SIG") and len(status.keyword) > 3:
            if status.keyword == "NEWSIG":
                continue
            if status.keyword == "VALIDSIG":
                summary += f"{status.keyword} primary {status.argument(10)} "
            else:
                summary += f"{status.keyword} {status.argument(1)} "
    return summary


# --- the download steps of packaging/README.md


@dataclass(frozen=True)
class DownloadSteps:
    """The block under "Install and verify a download", as users paste it; in it, the gpgv
    command, over as many lines as end in a pipe, with FINGERPRINT for the key's; and the
    sha256sum command."""

    block: str
    gpgv: str
    sums: str


def download_block(text: str) -> str:
    """The first fenced block of the README TEXT's section "Install and verify a download"."""
    section = opened = False
    lines: list[str] = []
    for line in text.split("\n"):
        if line.startswith("## "):
            section = line == SECTION
        if section and line.startswith("```"):
            if opened:
                break
            opened = True
            continue
        if opened:
            lines.append(line)
    return "\n".join(lines).rstrip("\n")


def download_steps(text: str) -> DownloadSteps:
    """The steps of the README TEXT, refused where the block does not begin with the gpgv
    command (which ends at its first line that ends in no pipe, so the block's sha256sum line
    tests $? where a trailing && would leave that command unfinished) or runs no sha256sum."""
    block = download_block(text)
    gpgv = download_check_command(text)
    sums = next(
        (line[line.find("sha256sum ") :] for line in block.split("\n") if "sha256sum " in line),
        "",
    )
    if "FINGERPRINT" not in gpgv or not block.startswith(gpgv + "\n") or not sums:
        die(
            'packaging/README.md\'s block under "Install and verify a download" must begin with'
            " a gpgv --status-fd command that names FINGERPRINT, and then run sha256sum, to check"
            " a download with"
        )
    return DownloadSteps(block, gpgv, sums)


def shown_command(command: str) -> str:
    """COMMAND as the check shows it: a prompt before each line that does not go on from a pipe
    at the end of the line before."""
    shown = []
    continued = False
    for line in command.split("\n"):
        shown.append(("        " if continued else "      $ ") + line)
        continued = line.endswith("|")
    return "\n".join(shown)


# --- apt's and dnf's repositories, read as their tools read them


def repository_index(repository: Path, architecture: str) -> Path | None:
    """The Packages file of ARCHITECTURE that the apt REPOSITORY's dists/stable/Release lists, the
    plain one where it lists both."""
    try:
        with open(repository / "dists" / "stable" / "Release", encoding="utf-8") as file:
            release = deb822.Release(file)
    except (OSError, UnicodeDecodeError):
        return None
    listed = {entry["name"] for entry in release.get("SHA256", [])}
    for name in (f"main/binary-{architecture}/Packages", f"main/binary-{architecture}/Packages.gz"):
        if name in listed and (repository / "dists" / "stable" / name).is_file():
            return repository / "dists" / "stable" / name
    return None


def packages(index: Path) -> list[deb822.Packages]:
    """The paragraphs of a Packages INDEX, gzip's or plain."""
    data = index.read_bytes()
    text = (gzip.decompress(data) if index.suffix == ".gz" else data).decode()
    return list(deb822.Packages.iter_paragraphs(text.split("\n"), use_apt_pkg=False))


def pool_file(repository: Path, architecture: str) -> Path | None:
    """The .deb of the package for ARCHITECTURE that apt downloads from REPOSITORY, as its index
    names it."""
    index = repository_index(repository, architecture)
    if index is None:
        return None
    try:
        for paragraph in packages(index):
            if (
                paragraph.get("Package") == PACKAGE
                and paragraph.get("Architecture") == architecture
                and "Filename" in paragraph
            ):
                return repository / str(paragraph["Filename"])
    except (OSError, EOFError, UnicodeDecodeError):
        return None
    return None


def changed_revision(repomd: bytes) -> bytes | None:
    """REPOMD, a dnf repository's repomd.xml, with another revision; None where it has none."""
    spaces = dict(
        name_space
        for _, name_space in ElementTree.iterparse(io.BytesIO(repomd), events=("start-ns",))
    )
    root = ElementTree.fromstring(repomd)
    default = f"{{{spaces['']}}}" if "" in spaces else ""
    revision = root.find(f"{default}revision")
    if revision is None:
        return None
    revision.text = "1" + (revision.text or "")
    for prefix, uri in spaces.items():
        ElementTree.register_namespace(prefix, uri)
    return bytes(ElementTree.tostring(root, encoding="UTF-8", xml_declaration=True))


# --- the scratch state of gpg, apt and dnf


@dataclass(frozen=True)
class GnuPG:
    """A GnuPG home of the scratch folder, and the time that its key was made and signs at."""

    home: Path
    when: tuple[str, ...] = ()

    def run(self, *arguments: str, output: Path | None = None) -> Said:
        command = ["gpg", "--batch", "--quiet", *arguments]
        if output is None:
            return said(command, GNUPGHOME=str(self.home))
        with open(output, "wb") as file:
            status = subprocess.run(
                command,
                env=environment(GNUPGHOME=str(self.home)),
                stdin=subprocess.DEVNULL,
                stdout=file,
                stderr=subprocess.DEVNULL,
            ).returncode
        return Said(status, "")

    def make_key(self, user: str, expires: str = "0") -> str:
        """Makes a signing key of USER without a passphrase, and gives its fingerprint."""
        self.home.mkdir(mode=0o700, parents=True, exist_ok=True)
        self.run(
            *self.when, "--passphrase", "", "--quick-gen-key", user, "ed25519", "sign", expires
        )
        return first_field(self.run("--with-colons", "--list-secret-keys").text, "fpr")

    def sign(self, key: str, *arguments: str) -> Said:
        return self.run("--yes", *self.when, "--local-user", key, *arguments)

    def detach_sign(self, key: str, signed: Path, signature: Path) -> None:
        self.sign(key, "--armor", "--detach-sign", "--output", str(signature), str(signed))

    def sign_release(self, key: str, release: Path) -> None:
        """Signs an apt repository's RELEASE folder's Release, as InRelease and Release.gpg."""
        self.sign(
            key, "--clearsign", "--output", str(release / "InRelease"), str(release / "Release")
        )
        self.detach_sign(key, release / "Release", release / "Release.gpg")

    def stop(self) -> None:
        """Ends the home's agent, and removes the folder of its sockets, which gpg makes outside
        the home where the system gives the user one."""
        for action in ("--kill", "all"), ("--remove-socketdir",):
            subprocess.run(
                ["gpgconf", "--homedir", str(self.home), *action],
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )


def gnupg_homes(scratch: Path) -> list[Path]:
    """The GnuPG homes in SCRATCH, the check's own and those that librepo makes for dnf."""
    marks = {"pubring.kbx", "pubring.gpg", "trustdb.gpg", "S.gpg-agent"}
    return sorted(
        {path.parent for path in scratch.rglob("*") if path.name in marks and not path.is_dir()}
    )


def copy_tree(source: Path, target: Path) -> Path:
    """A copy of SOURCE at TARGET; an empty folder where SOURCE is missing, so that the check
    finds it lacking."""
    if source.is_dir():
        shutil.copytree(source, target, symlinks=True)
    else:
        target.mkdir(parents=True)
    return target


def copy(source: Path, target: Path) -> None:
    """SOURCE copied to TARGET, where it is there: a check that reads TARGET then fails."""
    if source.is_file():
        shutil.copyfile(source, target)


def found(pattern: str, folder: Path) -> Path | None:
    matches = sorted(folder.glob(pattern))
    return matches[0] if matches else None


@dataclass(frozen=True)
class Targets:
    """This machine's target; a foreign one with a dynamic .deb, for apt to download; and an
    emulated static one with an .rpm, for dnf to install by --forcearch and run."""

    native_deb: str
    native_rpm: str
    foreign_deb: str
    static_rpm: str
    static_emulator: str


def chosen_targets(targets: Sequence[table.Target]) -> Targets:
    native: table.Target | None = None
    foreign: table.Target | None = None
    static: table.Target | None = None
    for target in targets:
        if target.system != "Linux":
            continue
        if target.preset == "release":
            native = target
        elif target.link == "dynamic" and target.deb:
            foreign = foreign or target
        elif target.link == "static-pie" and target.emulator and target.rpm:
            static = static or target
    if native is None or native.rpm is None or foreign is None or static is None:
        die(
            "cmake/targets.cmake lacks this machine's target, a dynamic one with a .deb, or an"
            " emulated static-pie one"
        )
    assert static.rpm is not None and static.emulator is not None
    return Targets(native.name, native.rpm, foreign.name, static.rpm, static.emulator)


def apt_state(state: Path, repository: Path, keyring: Path, targets: Targets) -> Path:
    """apt's whole state under STATE, with one source, REPOSITORY, signed by the key in KEYRING,
    and dpkg installing into STATE/root; gives the file for APT_CONFIG."""
    folders = "lists/partial archives/partial etc/sources.list.d etc/apt.conf.d etc/preferences.d"
    dpkg = "root/var/lib/dpkg/info root/var/lib/dpkg/updates root/var/lib/dpkg/triggers"
    for folder in f"{folders} etc/trusted.gpg.d log {dpkg}".split():
        (state / folder).mkdir(parents=True, exist_ok=True)
    (state / "etc" / "sources.list").touch()
    (state / "root" / "var" / "lib" / "dpkg" / "status").touch()
    s = state
    (state / "apt.conf").write_text(
        f'Dir::State "{s}";\n'
        f'Dir::State::lists "{s}/lists";\n'
        f'Dir::State::status "{s}/root/var/lib/dpkg/status";\n'
        f'Dir::Cache "{s}";\n'
        f'Dir::Cache::archives "{s}/archives";\n'
        f'Dir::Etc "{s}/etc";\n'
        f'Dir::Etc::sourcelist "{s}/etc/sources.list";\n'
        f'Dir::Etc::sourceparts "{s}/etc/sources.list.d";\n'
        f'Dir::Etc::parts "{s}/etc/apt.conf.d";\n'
        f'Dir::Etc::preferences "{s}/etc/preferences";\n'
        f'Dir::Etc::preferencesparts "{s}/etc/preferences.d";\n'
        f'Dir::Etc::trusted "{s}/etc/trusted.gpg";\n'
        f'Dir::Etc::trustedparts "{s}/etc/trusted.gpg.d";\n'
        f'Dir::Log "{s}/log";\n'
        f'APT::Architecture "{targets.native_deb}";\n'
        f'APT::Architectures {{ "{targets.native_deb}"; "{targets.foreign_deb}"; }};\n'
        'Acquire::Languages "none";\n'
        'APT::Sandbox::User "root";\n'
        f'DPkg::Options {{ "--root={s}/root"; "--log={s}/log/dpkg.log"; }};\n'
    )
    (state / "etc" / "sources.list.d" / "sequence-report.sources").write_text(
        "Types: deb\n"
        f"URIs: file:{repository}\n"
        "Suites: stable\n"
        "Components: main\n"
        f"Signed-By: {keyring}\n"
    )
    return state / "apt.conf"


def apt(config: Path, *arguments: str, cwd: Path | None = None) -> Said:
    return said(arguments, cwd=cwd, APT_CONFIG=str(config))


def dnf_state(state: Path, repository: Path, key: Path, *options: str) -> Path:
    """dnf's state under STATE, with the one REPOSITORY, whose packages and metadata must be
    signed by KEY, unless OPTIONS (OPTION=VALUE) say otherwise; gives its dnf.conf."""
    (state / "repos").mkdir(parents=True, exist_ok=True)
    (state / "root").mkdir(exist_ok=True)
    (state / "dnf.conf").write_text(
        "[main]\n"
        f"reposdir={state}/repos\n"
        f"cachedir={state}/cache\n"
        f"logdir={state}\n"
        f"persistdir={state}/persist\n"
        "install_weak_deps=False\n"
    )
    keys = (
        [] if any(option.startswith("gpgkey=") for option in options) else [f"gpgkey=file://{key}"]
    )
    lines = [
        "[sequence-report]",
        "name=sequence-report",
        f"baseurl=file://{repository}",
        "gpgcheck=1",
        "repo_gpgcheck=1",
        *keys,
        *options,
    ]
    (state / "repos" / "sequence-report.repo").write_text("\n".join(lines) + "\n")
    return state / "dnf.conf"


def dnf_install(config: Path, root: Path, *options: str) -> str:
    """What dnf says as a user runs it, but for the scratch state; Debian's dnf-plugins-core adds
    a repository of its own, so no plugin is loaded."""
    dnf: list[str | Path] = ["dnf", "-y", "--config", config, "--disableplugin=*"]
    dnf.append(f"--installroot={root}")
    report = said([*dnf, "--releasever=1", *options, "install", PACKAGE])
    return "\n".join(
        line
        for line in report.words.split("\n")
        if not line.startswith("No matches found for the following disable plugin patterns")
    ).rstrip("\n")


def last_lines(text: str, count: int = 4) -> str:
    return "\n".join(text.rstrip("\n").split("\n")[-count:])


# --- the checks


@dataclass
class Check:
    """The release under check, the scratch folder, and the counts."""

    dist: Path
    scratch: Path
    targets: Targets
    steps: DownloadSteps
    checks: Checks

    @property
    def key(self) -> Path:
        return self.dist / f"{KEY}.gpg"

    @property
    def armored_key(self) -> Path:
        return self.dist / f"{KEY}.asc"

    def shown_keys(self, keyring: Path) -> str:
        """gpg --with-colons --show-keys of KEYRING, read in a home of the scratch folder, so that
        the user's is untouched."""
        keys = GnuPG(self.scratch / "show-gnupg")
        keys.home.mkdir(mode=0o700, exist_ok=True)
        return keys.run("--with-colons", "--show-keys", str(keyring)).text

    def fingerprint(self, keyring: Path) -> str:
        """The fingerprint of the first primary key in KEYRING: for a release's, the one that its
        publisher gives beside the downloads."""
        return first_field(self.shown_keys(keyring), "fpr")

    def refused(self, what: str, expected: str, output: str) -> None:
        """Whether OUTPUT, a tool's words on a tampered copy, hold EXPECTED."""
        line = next((line for line in output.split("\n") if expected in line), None)
        if line is not None:
            self.checks.ok(f'{what}: refused, "{line.lstrip(" ")}"')
        else:
            self.checks.fail(f'{what} was not refused with "{expected}": {last_lines(output)}')

    # The download steps.

    def users_check(self, folder: Path, fingerprint: str, text: str | None = None) -> Said:
        """The documented gpgv command, or TEXT, with FINGERPRINT in its place, run in FOLDER,
        which holds what users download: its status, and what it showed, with what gpgv's status
        lines, which the command reads, say of each signature."""
        command = (text or self.steps.gpgv).replace("FINGERPRINT", fingerprint)
        ran = said(["bash", "-c", command], cwd=folder)
        statuses = status_lines(self.gpgv_status(folder).text)
        report = (
            f"{shown_command(command)}\n{indented(ran.words)}\n"
            f"      (status {ran.status}; gpgv's status lines: {signatures_said(statuses)})"
        )
        return Said(ran.status, report)

    def gpgv_status(self, folder: Path) -> Said:
        gpgv = ["gpgv", "--status-fd", "1", "--keyring", f"./{KEY}.gpg"]
        return said([*gpgv, "SHA256SUMS.asc", "SHA256SUMS"], cwd=folder, errors=False)

    def users_sums(self, folder: Path, shown: bool = True) -> int:
        """The documented sha256sum command's status in FOLDER, and what it said, shown."""
        ran = said(["bash", "-c", self.steps.sums], cwd=folder)
        if shown and ran.text:
            print(indented(ran.text.rstrip("\n")))
        return ran.status

    def download(self) -> None:
        native = found(f"sequence-report_*_{self.targets.native_deb}.deb", self.dist)
        name = native.name if native else f"sequence-report_*_{self.targets.native_deb}.deb"
        fingerprint = self.fingerprint(self.key)
        print(f"== The release key {fingerprint}")
        good = self.scratch / "download-good"
        good.mkdir()
        for source in (self.dist / "SHA256SUMS", self.dist / "SHA256SUMS.asc", self.key):
            copy(source, good / source.name)
        if native:
            copy(native, good / name)
        ran = self.users_check(good, fingerprint)
        print(ran.text)
        if ran.status == 0:
            self.checks.ok(
                "the documented gpgv command takes SHA256SUMS.asc, signed by the release key"
            )
        else:
            self.checks.fail(
                "the documented gpgv command does not take SHA256SUMS.asc with"
                f" {self.key} and the release key's fingerprint"
            )
        print(f"      $ {self.steps.sums}")
        if self.users_sums(good) == 0:
            self.checks.ok(f"the documented sha256sum command takes {name}")
        else:
            self.checks.fail(f"the documented sha256sum command does not take the release's {name}")
        # The block as a whole, pasted as it stands.
        ran = self.users_check(good, fingerprint, self.steps.block)
        print(ran.text)
        if ran.status == 0 and f"      {name}: OK" in ran.text.split("\n"):
            self.checks.ok(
                f"the README's download block, pasted whole with the release key's fingerprint,"
                f" takes {name}, with status 0"
            )
        else:
            self.checks.fail(
                f"the README's download block, pasted whole with the release key's fingerprint,"
                f" does not take {name} (status {ran.status})"
            )
        self.changed_sums()
        self.lookalike(fingerprint, name)

    def changed_sums(self) -> None:
        """A line added: a file that the release never had."""
        changed = self.scratch / "SHA256SUMS"
        sums = self.dist / "SHA256SUMS"
        listed = sums.read_bytes() if sums.is_file() else b""
        changed.write_bytes(listed + b"0" * 64 + b"  sequence-report-1.0.0-evil.deb\n")
        ran = said(["gpgv", "--keyring", self.key, self.dist / "SHA256SUMS.asc", changed])
        self.refused("a changed SHA256SUMS", "BAD signature", ran.words)

    def lookalike(self, fingerprint: str, name: str) -> None:
        """A swapped download, which SHA256SUMS does not give away: the native .deb replaced by
        other bytes, their true hash written into SHA256SUMS, and that signed by a look-alike key
        with the release key's user ID, which the keyring holds beside the release key. gpgv says
        "Good signature" for it; only the fingerprint tells them apart."""
        lookalike = GnuPG(self.scratch / "lookalike-gnupg")
        folder = self.scratch / "download-lookalike"
        folder.mkdir(mode=0o700)
        user = first_field(self.shown_keys(self.key), "uid")
        key = lookalike.make_key(user)
        swapped = b"not the release's package\n"
        (folder / name).write_bytes(swapped)
        (folder / "SHA256SUMS").write_text(
            swapped_sums(self.dist / "SHA256SUMS", name, hashlib.sha256(swapped).hexdigest()),
            errors="surrogateescape",
        )
        lookalike.detach_sign(key, folder / "SHA256SUMS", folder / "SHA256SUMS.asc")
        lookalike.run("--export", output=self.scratch / "lookalike.gpg")
        with open(folder / f"{KEY}.gpg", "wb") as keyring:
            for part in (self.key, self.scratch / "lookalike.gpg"):
                if part.is_file():
                    keyring.write(part.read_bytes())
        lookalike.stop()
        # The copy is sound only where it gets past what the steps checked before: GOODSIG
        # alone, and sha256sum -c.
        gpgv_alone = self.steps.gpgv.split("|")[0]
        goodsig = any(
            status.keyword == "GOODSIG"
            for status in status_lines(
                said(["bash", "-c", gpgv_alone], cwd=folder, errors=False).text
            )
        )
        if goodsig and self.users_sums(folder, shown=False) == 0:
            self.checks.ok(
                f"the swapped {name} gets past a check of GOODSIG alone, and sha256sum -c"
            )
        else:
            self.checks.fail(
                f"the swapped {name} is not a sound copy: a check of GOODSIG alone, or"
                " sha256sum -c, refuses it already"
            )
        ran = self.users_check(folder, fingerprint)
        print(ran.text)
        if ran.status != 0:
            self.checks.ok(
                f"the documented gpgv command refuses the swapped {name}, signed by a look-alike"
                f" key beside the release key, with status {ran.status}"
            )
        else:
            self.checks.fail(
                "the documented gpgv command takes SHA256SUMS signed by a look-alike key with the"
                " release key's user ID"
            )
        # The block pasted whole: it stops there, before sha256sum says OK of the swapped file.
        ran = self.users_check(folder, fingerprint, self.steps.block)
        print(ran.text)
        says_ok = any(line.endswith(": OK") for line in ran.text.split("\n"))
        if ran.status != 0 and not says_ok:
            self.checks.ok(
                "the README's download block, pasted whole, refuses the look-alike key's"
                f" SHA256SUMS with status {ran.status}, and says OK of no file"
            )
        else:
            self.checks.fail(
                "the README's download block, pasted whole, goes on past the look-alike key's"
                f" SHA256SUMS (status {ran.status}"
                f"{', and says OK of the swapped file' if says_ok else ''}); run sha256sum only"
                " where the signature is the key's"
            )

    # Two keys that apt and dnf refuse: one revoked after it signed, its revocation in the
    # keyring that users are given, and one that has expired since it signed (made and used two
    # days ago, to last one); and a third, made the same way but valid. Each signs SHA256SUMS, a
    # copy of the apt repository and a copy of the dnf one, as the release key would.

    def bad_key(self, kind: str) -> None:
        when = ("--faked-system-time", str(int(time.time()) - 2 * 86400))
        home = GnuPG(self.scratch / f"{kind}-gnupg", when if kind == "expired" else ())
        key = home.make_key(f"{kind} key <{kind}@example.org>", "1d" if kind == "expired" else "0")
        download = self.scratch / f"download-{kind}"
        download.mkdir()
        copy(self.dist / "SHA256SUMS", download / "SHA256SUMS")
        home.detach_sign(key, self.dist / "SHA256SUMS", download / "SHA256SUMS.asc")
        apt = copy_tree(self.dist / "apt", self.scratch / f"apt-{kind}")
        home.sign_release(key, apt / "dists" / "stable")
        repodata = copy_tree(self.dist / "rpm", self.scratch / f"rpm-{kind}") / "repodata"
        home.detach_sign(key, repodata / "repomd.xml", repodata / "repomd.xml.asc")
        if kind == "revoked":
            # gpg writes a revocation certificate for every key it makes, guarded against a slip.
            certificate = home.home / "openpgp-revocs.d" / f"{key}.rev"
            if certificate.is_file():
                unguarded = self.scratch / f"{kind}.rev"
                unguarded.write_text(
                    "".join(
                        line[1:] if line.startswith(":-----BEGIN") else line
                        for line in certificate.read_text().splitlines(keepends=True)
                    )
                )
                home.run("--import", str(unguarded))
        home.run("--export", key, output=download / f"{KEY}.gpg")
        home.run("--armor", "--export", key, output=self.scratch / f"{kind}-key.asc")
        home.stop()

    def bad_keys(self) -> None:
        for kind in ("valid", "revoked", "expired"):
            self.bad_key(kind)
        # Each refused by the documented gpgv command, though given that key's own fingerprint.
        for kind, expected in (("revoked", "REVKEYSIG"), ("expired", "EXPKEYSIG")):
            folder = self.scratch / f"download-{kind}"
            ran = self.users_check(folder, self.fingerprint(folder / f"{KEY}.gpg"))
            print(ran.text)
            verdicts = [status.keyword for status in status_lines(self.gpgv_status(folder).text)]
            if ran.status != 0 and expected in verdicts:
                self.checks.ok(
                    f"the documented gpgv command refuses SHA256SUMS signed by the {kind} key, with"
                    f" status {ran.status}"
                )
            else:
                self.checks.fail(
                    f"the documented gpgv command takes SHA256SUMS signed by the {kind} key"
                    f" (status {ran.status})"
                )
        # The valid key's signature and the expired key's, in one SHA256SUMS.asc, both keys in
        # the keyring: the valid key's GOODSIG, and after it the expired key's VALIDSIG, are no
        # good signature by the expired key; the valid key's fingerprint shows that the copy
        # holds a good one.
        folder = self.scratch / "download-two"
        folder.mkdir()
        copy(self.dist / "SHA256SUMS", folder / "SHA256SUMS")
        for name in ("SHA256SUMS.asc", f"{KEY}.gpg"):
            with open(folder / name, "wb") as joined:
                for kind in ("valid", "expired"):
                    part = self.scratch / f"download-{kind}" / name
                    if part.is_file():
                        joined.write(part.read_bytes())
        for kind in ("expired", "valid"):
            keyring = self.scratch / f"download-{kind}" / f"{KEY}.gpg"
            ran = self.users_check(folder, self.fingerprint(keyring))
            print(ran.text)
            if kind == "valid":
                if ran.status == 0:
                    self.checks.ok(
                        "the documented gpgv command takes the valid key's signature beside the"
                        " expired key's"
                    )
                else:
                    self.checks.fail(
                        "the documented gpgv command refuses the valid key's signature beside the"
                        f" expired key's (status {ran.status})"
                    )
            elif ran.status != 0:
                self.checks.ok(
                    "the documented gpgv command refuses the expired key's signature beside the"
                    f" valid key's, with status {ran.status}"
                )
            else:
                self.checks.fail(
                    "the documented gpgv command takes the expired key's signature, for the valid"
                    " key's GOODSIG beside it"
                )

    def source_package(self) -> None:
        """The Debian source package's .dsc, signed inline, as dpkg-source and dscverify read
        it."""
        for dsc in sorted(self.dist.glob("*.dsc")) or [self.dist / "*.dsc"]:
            if said(["gpgv", "--keyring", self.key, dsc]).status == 0:
                self.checks.ok(f"gpgv verifies the signature of {dsc.name}")
            else:
                self.checks.fail(f"gpgv does not verify {dsc.name} with {self.key}")

    def rpms(self) -> None:
        print("== The .rpms")
        database = self.scratch / "rpmdb"
        database.mkdir(parents=True)
        print_words(said(["rpmkeys", "--dbpath", database, "--import", self.armored_key]))
        for rpm in sorted(self.dist.glob("*.rpm")) or [self.dist / "*.rpm"]:
            # An unsigned .rpm passes too, with "digests OK": the signature must be named.
            report = said(["rpmkeys", "--dbpath", database, "--checksig", rpm]).words
            if any(line.endswith(": digests signatures OK") for line in report.split("\n")):
                self.checks.ok(f"rpmkeys: {rpm.name}: digests signatures OK")
            else:
                self.checks.fail(f"rpmkeys: {report}")
        root = self.scratch / "rpm-root"
        root.mkdir(parents=True)
        said(["rpm", "--root", root, "--initdb"])
        print_words(said(["rpmkeys", "--root", root, "--import", self.armored_key]))
        native = found(f"sequence-report-*.{self.targets.native_rpm}.rpm", self.dist)
        name = native.name if native else f"sequence-report-*.{self.targets.native_rpm}.rpm"
        installed = said(
            ["rpm", "--root", root, "--define", "_pkgverify_level signature", "-i", native or name]
        )
        printed = prints_line([root / "usr" / "bin" / PACKAGE]) if installed.status == 0 else ""
        if printed is None:
            self.checks.ok(
                f"rpm installs {name} where a signature is demanded, and it prints the line"
            )
        else:
            if printed:
                print(printed)
            words = "\n".join(
                line
                for line in installed.words.split("\n")
                if "Alien" not in line and "assuming you know" not in line
            )
            self.checks.fail(f"rpm does not install {name} where a signature is demanded: {words}")

    def apt_repository(self) -> None:
        print("== The apt repository")
        targets = self.targets
        config = apt_state(self.scratch / "apt", self.dist / "apt", self.key, targets)
        update = apt(config, "apt-get", "update")
        warned = any(line.startswith(("W:", "E:")) for line in update.text.split("\n"))
        if update.status == 0 and not warned:
            self.checks.ok("apt-get update takes the repository, signed by the release key")
        else:
            self.checks.fail(f"apt-get update: {update.words}")
        self.candidate(config)
        install = apt(config, "apt-get", "install", "-y", PACKAGE)
        printed = (
            prints_line([self.scratch / "apt" / "root" / "usr" / "bin" / PACKAGE])
            if install.status == 0
            else ""
        )
        if printed is None:
            self.checks.ok(
                "apt-get installs sequence-report into an empty root, and it prints the line"
            )
        else:
            if printed:
                print(printed)
            self.checks.fail(f"apt-get install sequence-report: {install.words}")
        downloads = self.scratch / "download"
        downloads.mkdir(parents=True)
        foreign = targets.foreign_deb
        fetched = apt(config, "apt-get", "download", f"{PACKAGE}:{foreign}", cwd=downloads)
        got = found(f"sequence-report_*_{foreign}.deb", downloads)
        released = found(f"sequence-report_*_{foreign}.deb", self.dist)
        if (
            fetched.status == 0
            and got is not None
            and released is not None
            and filecmp.cmp(got, released, shallow=False)
        ):
            self.checks.ok(f"apt-get download sequence-report:{foreign} gives the release's .deb")
        else:
            self.checks.fail(
                f"apt-get download sequence-report:{foreign} does not give the release's .deb"
            )
        self.tampered_apt()

    def candidate(self, config: Path) -> None:
        """The version that apt would install, as apt-cache prints the candidate's record, against
        the release's .deb's."""
        deb = found(f"sequence-report_*_{self.targets.native_deb}.deb", self.dist)
        version = said(["dpkg-deb", "-f", deb, "Version"], errors=False).words if deb else ""
        shown = apt(config, "apt-cache", "show", "--no-all-versions", PACKAGE)
        records = list(deb822.Packages.iter_paragraphs(shown.text.split("\n"), use_apt_pkg=False))
        candidates = [record.get("Version") for record in records if record.get("Package")]
        if shown.status == 0 and version and candidates == [version]:
            self.checks.ok(f"apt's candidate of sequence-report: {version}")
        else:
            self.checks.fail(
                f"apt's candidate of sequence-report is not the release's {version or 'version'}:"
                f" {shown.words}"
            )

    def tampered_apt(self) -> None:
        targets = self.targets
        # A changed byte in a .deb of the pool, the one that the index names: its complement, so
        # that it always differs.
        changed = copy_tree(self.dist / "apt", self.scratch / "apt-changed")
        deb = pool_file(changed, targets.native_deb)
        if deb is not None and deb.is_file() and deb.stat().st_size > 0:
            with open(deb, "r+b") as file:
                middle = deb.stat().st_size // 2
                file.seek(middle)
                byte = file.read(1)
                file.seek(middle)
                file.write(bytes([255 - byte[0]]))
            config = apt_state(self.scratch / "apt-changed-state", changed, self.key, targets)
            apt(config, "apt-get", "update")
            self.refused(
                f"a changed byte in the pool's {targets.native_deb} .deb",
                "Hash Sum mismatch",
                apt(config, "apt-get", "download", PACKAGE, cwd=self.scratch).words,
            )
        else:
            self.checks.fail(
                f"the apt repository's pool has no .deb for {targets.native_deb} to change a byte of"
            )
        # The repository signed by another key.
        other = GnuPG(self.scratch / "other-gnupg")
        key = other.make_key("someone else <other@example.org>")
        release = copy_tree(self.dist / "apt", self.scratch / "apt-other") / "dists" / "stable"
        (release / "InRelease").unlink(missing_ok=True)
        (release / "Release.gpg").unlink(missing_ok=True)
        other.sign_release(key, release)
        other.stop()
        config = apt_state(
            self.scratch / "apt-other-state", self.scratch / "apt-other", self.key, targets
        )
        self.refused(
            "the repository signed by another key",
            "NO_PUBKEY",
            apt(config, "apt-get", "update").words,
        )
        for kind, expected in (("revoked", "REVKEYSIG"), ("expired", "EXPKEYSIG")):
            config = apt_state(
                self.scratch / f"apt-{kind}-state",
                self.scratch / f"apt-{kind}",
                self.scratch / f"download-{kind}" / f"{KEY}.gpg",
                targets,
            )
            self.refused(
                f"the repository signed by the {kind} key",
                expected,
                apt(config, "apt-get", "update").words,
            )

    def dnf_installs(self, architecture: str, emulator: str | None = None) -> None:
        """dnf installs the release's package for the RPM ARCHITECTURE into an empty root, that
        package alone, and its program prints the line."""
        state = self.scratch / f"dnf-{architecture}"
        config = dnf_state(state, self.dist / "rpm", self.armored_key)
        report = dnf_install(config, state / "root", f"--forcearch={architecture}")
        listed = said(["rpm", "--root", state / "root", "-qa"], errors=False)
        installed = "\n".join(
            line for line in listed.words.split("\n") if line and not line.startswith("gpg-pubkey-")
        )
        package = found(f"sequence-report-*.{architecture}.rpm", self.dist / "rpm")
        query = ["rpm", "-qp", "--qf", "%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}"]
        wanted = said([*query, package], errors=False).words if package else ""
        runs = [*([emulator] if emulator else []), str(state / "root" / "usr" / "bin" / PACKAGE)]
        printed = prints_line(runs) if installed == wanted and wanted else ""
        if printed is None:
            self.checks.ok(
                f"dnf --forcearch={architecture} installs {wanted} alone into an empty root, and it"
                " prints the line"
            )
        else:
            if printed:
                print(printed)
            self.checks.fail(
                f"dnf --forcearch={architecture} install sequence-report: {last_lines(report)}"
                f" (installed: {installed or 'nothing'})"
            )

    def dnf_repository(self) -> None:
        print("== The dnf repository")
        self.dnf_installs(self.targets.native_rpm)
        self.dnf_installs(self.targets.static_rpm, self.targets.static_emulator)
        # An unsigned .rpm, in a copy whose metadata is made anew; its index cannot be signed by
        # the release key here, so only the packages' signatures are demanded.
        unsigned = copy_tree(self.dist / "rpm", self.scratch / "rpm-unsigned")
        builds = self.dist.parent / "release-builds" / "release"
        rpm = found(f"sequence-report-*.{self.targets.native_rpm}.rpm", builds)
        if rpm is not None:
            shutil.copyfile(rpm, unsigned / rpm.name)
        said(["createrepo_c", "--quiet", "--no-database", unsigned])
        state = self.scratch / "dnf-unsigned"
        config = dnf_state(state, unsigned, self.armored_key, "repo_gpgcheck=0")
        self.refused(
            "an unsigned .rpm in the dnf repository",
            "is not signed",
            dnf_install(config, state / "root"),
        )
        # The index changed, its signature not.
        repomd = (
            copy_tree(self.dist / "rpm", self.scratch / "rpm-changed") / "repodata" / "repomd.xml"
        )
        if repomd.is_file():
            try:
                revised = changed_revision(repomd.read_bytes())
            except ElementTree.ParseError:
                revised = None
            if revised is not None:
                repomd.write_bytes(revised)
        state = self.scratch / "dnf-changed"
        config = dnf_state(state, self.scratch / "rpm-changed", self.armored_key)
        self.refused(
            "a changed repomd.xml", "Bad GPG signature", dnf_install(config, state / "root")
        )
        # The index signed by the revoked key, and by the expired one, each given as the
        # repository's key; the packages' own signatures are not asked for, so that only the
        # index's is refused. A third key, neither revoked nor expired, made and given the same
        # way, is taken: the refusals are the keys', not the way they were made.
        for kind in ("valid", "revoked", "expired"):
            state = self.scratch / f"dnf-{kind}"
            key = self.scratch / f"{kind}-key.asc"
            config = dnf_state(
                state, self.scratch / f"rpm-{kind}", key, "gpgcheck=0", f"gpgkey=file://{key}"
            )
            report = dnf_install(config, state / "root")
            took = (state / "root" / "usr" / "bin" / PACKAGE).exists()
            if kind == "valid":
                if took:
                    self.checks.ok(
                        "dnf installs from the repository signed by a key made so, but neither"
                        " revoked nor expired"
                    )
                else:
                    self.checks.fail(
                        f"dnf refuses the repository signed by a valid key made so: {last_lines(report)}"
                    )
            elif took:
                self.checks.fail(
                    f"dnf installs from the repository signed by the {kind} key: {last_lines(report)}"
                )
            else:
                said_last = [line for line in report.split("\n") if line.strip()]
                self.checks.ok(
                    f"the dnf repository signed by the {kind} key: refused,"
                    f' "{said_last[-1].lstrip(" ") if said_last else ""}"'
                )


def swapped_sums(sums: Path, name: str, digest: str) -> str:
    """SUMS, SHA256SUMS, with DIGEST as the hash of NAME."""
    listed = sums.read_text(errors="surrogateescape") if sums.is_file() else ""
    lines = []
    for line in listed.splitlines():
        words = line.split()
        if len(words) >= 2 and words[1] == name:
            line = "  ".join([digest, *words[1:]])
        lines.append(line + "\n")
    return "".join(lines)


def print_words(ran: Said) -> None:
    if ran.words:
        print(ran.words)


def arguments(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="packaging/signing/check",
        description="Checks a signed release as its users would.",
    )
    parser.add_argument("dist", nargs="?", default="build/dist", help="by default build/dist")
    return parser.parse_args(argv)


def main(argv: list[str]) -> int:
    options = arguments(argv)
    if isinstance(sys.stdout, io.TextIOWrapper):
        sys.stdout.reconfigure(line_buffering=True)
    dist = (TOP / options.dist).resolve()
    targets = chosen_targets(table.read().targets)
    tools = [
        ("gnupg", "gpg"),
        ("gpgv", "gpgv"),
        ("rpm", "rpmkeys"),
        ("apt", "apt-get"),
        ("dnf", "dnf"),
        ("createrepo-c", "createrepo_c"),
        (targets.static_emulator, targets.static_emulator),
    ]
    refuse_missing(tools)
    if not all((dist / name).is_file() for name in ("SHA256SUMS.asc", f"{KEY}.gpg", f"{KEY}.asc")):
        die(f"{dist} is not a signed release: make one with packaging/release --sign-key-file FILE")
    steps = download_steps(README.read_text() if README.is_file() else "")
    scratch = Path(tempfile.mkdtemp())
    try:
        check = Check(dist, scratch, targets, steps, Checks(PROGRAM))
        check.download()
        check.bad_keys()
        check.source_package()
        check.rpms()
        check.apt_repository()
        check.dnf_repository()
        return check.checks.finish()
    finally:
        # librepo leaves a gpg-agent running for each keyring that it makes.
        for home in gnupg_homes(scratch):
            GnuPG(home).stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    entry(PROGRAM, main)
