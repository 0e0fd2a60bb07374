import dataclasses
import gzip
import hashlib
import subprocess
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import pytest

from pipeline.checks import Checks
from pipeline.command import Refusal
from pipeline.download import download_check_command
from pipeline.table import Target
from signing import check

GPGV = "gpgv --status-fd 1 --keyring ./sequence-report-release-key.gpg SHA256SUMS.asc SHA256SUMS |"
AWK = "    awk -v key=FINGERPRINT '{ print }'"
SUMS = "[ $? = 0 ] && sha256sum --ignore-missing -c SHA256SUMS"


def readme(*block: str, section: str = "## Install and verify a download") -> str:
    return "\n".join(
        ["# Packaging", "", "## Other", "", "```sh", "echo elsewhere", "```", "", section, ""]
        + ["In place of `FINGERPRINT`, put the key's:", "", "```sh", *block, "```", ""]
        + ["## Rebuild a release", "", "```sh", "sha256sum nothing", "```", ""]
    )


def test_the_download_steps_are_read_from_their_section() -> None:
    steps = check.download_steps(readme(GPGV, AWK, SUMS))
    assert steps.gpgv == f"{GPGV}\n{AWK}"
    assert steps.block == f"{GPGV}\n{AWK}\n{SUMS}"
    assert steps.sums == "sha256sum --ignore-missing -c SHA256SUMS"


def test_the_projects_readme_gives_steps_that_the_check_can_run() -> None:
    steps = check.download_steps(check.README.read_text())
    assert steps.gpgv.startswith("gpgv --status-fd 1 ") and steps.gpgv.count("\n") == 1
    assert steps.sums.startswith("sha256sum ")


@pytest.mark.parametrize(
    "text",
    [
        readme(GPGV, AWK.replace("FINGERPRINT", "D19B"), SUMS),  # no word for the key
        readme(GPGV, AWK),  # no sha256sum
        readme("set -e", GPGV, AWK, SUMS),  # the block begins with another command
        readme(GPGV, AWK, SUMS, section="## Verify a download"),  # not where users look
    ],
)
def test_steps_that_cannot_check_a_download_are_refused(text: str) -> None:
    with pytest.raises(Refusal, match="must begin with a gpgv --status-fd command"):
        check.download_steps(text)


def test_the_gpgv_command_ends_at_its_first_line_that_ends_in_no_pipe() -> None:
    text = "\n".join(["x", "gpgv --status-fd 1 a |", "  b |", "  c", "  d |", "  e"])
    assert download_check_command(text) == "gpgv --status-fd 1 a |\n  b |\n  c"
    assert check.shown_command("gpgv a |\n  b\nsha256sum c") == (
        "      $ gpgv a |\n          b\n      $ sha256sum c"
    )


RELEASE = "A" * 40
SUBKEY = "B" * 40
OTHER = "C" * 40


def signature(verdict: str, key: str, primary: str) -> list[str]:
    fields = [key, "2027-01-04", "1799037363", "0", "4", "0", "22", "8", "00", primary]
    return [
        "[GNUPG:] NEWSIG",
        f"[GNUPG:] KEY_CONSIDERED {primary} 0",
        f"[GNUPG:] {verdict} {key[-16:]} someone <someone@example.org>",
        f"[GNUPG:] VALIDSIG {' '.join(fields)}",
    ]


@pytest.mark.parametrize(
    "statuses, signed",
    [
        (signature("GOODSIG", RELEASE, RELEASE), True),
        (signature("GOODSIG", SUBKEY, RELEASE), True),  # a signing subkey of the published key
        (signature("GOODSIG", OTHER, OTHER), False),  # a look-alike key in the keyring
        (signature("EXPKEYSIG", RELEASE, RELEASE), False),
        (signature("REVKEYSIG", RELEASE, RELEASE), False),
        # Another key's good signature does not make the expired one's good.
        (signature("GOODSIG", OTHER, OTHER) + signature("EXPKEYSIG", RELEASE, RELEASE), False),
        (signature("EXPKEYSIG", OTHER, OTHER) + signature("GOODSIG", RELEASE, RELEASE), True),
    ],
)
def test_the_documented_command_takes_a_good_signature_by_the_published_key_alone(
    tmp_path: Path, statuses: list[str], signed: bool
) -> None:
    # A gpgv that says these status lines, for the command that the project's README gives.
    (tmp_path / "status").write_text("\n".join(statuses) + "\n")
    gpgv = tmp_path / "gpgv"
    gpgv.write_text(f"#!/bin/sh\ncat {tmp_path / 'status'}\n")
    gpgv.chmod(0o755)
    command = check.download_steps(check.README.read_text()).gpgv.replace("FINGERPRINT", RELEASE)
    ran = subprocess.run(
        ["bash", "-c", command], cwd=tmp_path, env={"PATH": f"{tmp_path}:/usr/bin:/bin"}
    )
    assert (ran.returncode == 0) is signed


def test_the_status_lines_say_each_verdict_and_primary_key() -> None:
    text = "\n".join(
        ["gpgv: Good signature from someone"]
        + signature("GOODSIG", SUBKEY, RELEASE)
        + signature("EXPKEYSIG", OTHER, OTHER)
        + ["[GNUPG:] BADSIG 1234567890ABCDEF x", "[GNUPG:] ERRSIG 1234 22", "[GNUPG:] SIG_ID x"]
    )
    statuses = check.status_lines(text)
    assert [status.keyword for status in statuses] == [
        *("NEWSIG", "KEY_CONSIDERED", "GOODSIG", "VALIDSIG"),
        *("NEWSIG", "KEY_CONSIDERED", "EXPKEYSIG", "VALIDSIG"),
        *("BADSIG", "ERRSIG", "SIG_ID"),
    ]
    assert check.signatures_said(statuses) == (
        f"GOODSIG {SUBKEY[-16:]} VALIDSIG primary {RELEASE} "
        f"EXPKEYSIG {OTHER[-16:]} VALIDSIG primary {OTHER} BADSIG 1234567890ABCDEF ERRSIG 1234 "
    )


def test_a_keys_fingerprint_and_user_are_its_primary_keys_first() -> None:
    listing = "\n".join(
        [
            "pub:-:255:22:742285CD83D032F6:1799037363:::-:::scSC::::::23::0:",
            f"fpr:::::::::{RELEASE}:",
            "uid:-::::1799037363::HASH::sequence-report release key <ci@example.org>::::::::::0:",
            "uid:-::::1799037363::HASH::a second name <two@example.org>::::::::::0:",
            "sub:-:255:18:1111111111111111:1799037363::::::e::::::23:",
            f"fpr:::::::::{SUBKEY}:",
        ]
    )
    assert check.first_field(listing, "fpr") == RELEASE
    assert check.first_field(listing, "uid") == "sequence-report release key <ci@example.org>"
    assert check.first_field("", "fpr") == ""


def packages_paragraph(architecture: str) -> str:
    return (
        f"Package: sequence-report\nArchitecture: {architecture}\nVersion: 1.0.0\n"
        f"Filename: pool/main/s/sequence-report/sequence-report_1.0.0_{architecture}.deb\n"
        "Size: 4\n"
    )


def repository(folder: Path, indexes: dict[str, bytes], listed: list[str]) -> Path:
    """An apt repository in FOLDER, with INDEXES (by their path under dists/stable) and a
    Release that lists LISTED."""
    stable = folder / "dists" / "stable"
    for name, data in indexes.items():
        (stable / name).parent.mkdir(parents=True, exist_ok=True)
        (stable / name).write_bytes(data)
    lines = [f" {hashlib.sha256(indexes.get(name, b'')).hexdigest()} 1 {name}" for name in listed]
    stable.mkdir(parents=True, exist_ok=True)
    (stable / "Release").write_text(
        "Suite: stable\nComponents: main\nMD5Sum:\n d41d8cd98f00b204e9800998ecf8427e 0 x\n"
        "SHA256:\n" + "\n".join(lines) + "\n"
    )
    return folder


AMD64 = "main/binary-amd64/Packages"
BOTH = (packages_paragraph("amd64") + "\n" + packages_paragraph("arm64")).encode()


@pytest.mark.parametrize(
    "indexes, listed, pool",
    [
        ({AMD64: BOTH}, [AMD64], "sequence-report_1.0.0_amd64.deb"),
        ({AMD64 + ".gz": gzip.compress(BOTH)}, [AMD64 + ".gz"], "sequence-report_1.0.0_amd64.deb"),
        # An index that the Release does not list is not read, nor one that is not there.
        ({AMD64: BOTH}, ["main/binary-arm64/Packages"], None),
        ({}, [AMD64], None),
        # The index names the package for another architecture alone.
        ({AMD64: packages_paragraph("arm64").encode()}, [AMD64], None),
        ({AMD64 + ".gz": b"not gzip's"}, [AMD64 + ".gz"], None),
    ],
)
def test_the_pools_deb_is_the_one_that_the_signed_index_names(
    tmp_path: Path, indexes: dict[str, bytes], listed: list[str], pool: str | None
) -> None:
    found = check.pool_file(repository(tmp_path, indexes, listed), "amd64")
    expected = None if pool is None else tmp_path / "pool/main/s/sequence-report" / pool
    assert found == expected


def test_a_repository_without_a_release_has_no_pool_file(tmp_path: Path) -> None:
    assert check.pool_file(tmp_path, "amd64") is None


REPOMD = b"""<?xml version="1.0" encoding="UTF-8"?>
<repomd xmlns="http://linux.duke.edu/metadata/repo" xmlns:rpm="http://linux.duke.edu/metadata/rpm">
  <revision>1799037363</revision>
  <data type="primary">
    <location href="repodata/e135-primary.xml.gz"/>
    <size>1872</size>
  </data>
</repomd>
"""


def test_a_changed_repomd_has_another_revision_and_the_same_data() -> None:
    changed = check.changed_revision(REPOMD)
    assert changed is not None and changed != REPOMD
    space = "{http://linux.duke.edu/metadata/repo}"
    before, after = ElementTree.fromstring(REPOMD), ElementTree.fromstring(changed)
    assert after.findtext(f"{space}revision") == "11799037363"
    data_before, data_after = before.find(f"{space}data"), after.find(f"{space}data")
    assert data_before is not None and data_after is not None
    assert ElementTree.tostring(data_after) == ElementTree.tostring(data_before)
    assert b"<repomd xmlns=" in changed  # still the default namespace, as dnf reads it
    assert check.changed_revision(REPOMD.replace(b"revision", b"other")) is None


def target(name: str, preset: str, link: str, emulator: str | None, rpm: str | None) -> Target:
    return Target(name, "Linux", "triplet", "cpu", rpm, emulator, link, True, (), preset, "g++", ())


NATIVE = target("amd64", "release", "static-pie", None, "x86_64")
ARM64 = target("arm64", "arm64", "static-pie", "qemu-aarch64-static", "aarch64")
ARMEL = target("armel", "armel", "dynamic", "qemu-arm-static", "armv5tel")
ARMHF = target("armhf", "armhf", "dynamic", "qemu-arm-static", "armv7hl")
I386 = target("i386", "i386", "static-pie", None, "i686")
WINDOWS = dataclasses.replace(NATIVE, system="Windows")


def test_the_targets_are_this_machines_the_first_dynamic_and_the_first_emulated_static() -> None:
    chosen = check.chosen_targets([WINDOWS, I386, ARMEL, NATIVE, ARMHF, ARM64])
    assert chosen == check.Targets("amd64", "x86_64", "armel", "aarch64", "qemu-aarch64-static")


@pytest.mark.parametrize(
    "targets", [[ARMEL, ARM64], [NATIVE, ARM64], [NATIVE, ARMEL, I386], [WINDOWS, ARMEL, ARM64]]
)
def test_a_table_without_the_three_targets_is_refused(targets: list[Target]) -> None:
    with pytest.raises(Refusal, match="lacks this machine's target"):
        check.chosen_targets(targets)


def test_the_swapped_sums_give_the_new_hash_of_that_file_alone(tmp_path: Path) -> None:
    sums = tmp_path / "SHA256SUMS"
    sums.write_text(f"{'1' * 64}  a_amd64.deb\n{'2' * 64}  a_amd64.deb.sig\n")
    assert check.swapped_sums(sums, "a_amd64.deb", "f" * 64) == (
        f"{'f' * 64}  a_amd64.deb\n{'2' * 64}  a_amd64.deb.sig\n"
    )


def test_the_tools_run_untranslated_whatever_the_users_language(
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    monkeypatch.setenv("LANGUAGE", "de")
    monkeypatch.setenv("LC_ALL", "de_DE.UTF-8")
    ran = check.said(["sh", "-c", 'echo "${LANGUAGE-none} $LC_ALL $GNUPGHOME"'], GNUPGHOME="home")
    assert (ran.status, ran.text) == (0, "none C.UTF-8 home\n")
    assert check.said(["no-such-tool-here"]).status == 127


@pytest.mark.parametrize(
    "output, line",
    [
        (
            "Get:1 file:/x stable InRelease\n  Err:2 Hash Sum mismatch\n  Hash Sum mismatch again",
            'ok:   a changed .deb: refused, "Err:2 Hash Sum mismatch"',
        ),
        (
            "1\n2\n3\n4\n5\nFetched 1 B",
            'FAIL: a changed .deb was not refused with "Hash Sum mismatch": 3\n4\n5\nFetched 1 B',
        ),
        ("", 'FAIL: a changed .deb was not refused with "Hash Sum mismatch": '),
    ],
)
def test_a_tampered_copy_is_refused_only_in_the_tools_own_words(
    capsys: pytest.CaptureFixture[str], output: str, line: str
) -> None:
    checks = Checks("signing/check")
    steps = check.DownloadSteps("", "", "")
    targets = check.Targets("amd64", "x86_64", "armel", "aarch64", "qemu-aarch64-static")
    check.Check(Path("dist"), Path("scratch"), targets, steps, checks).refused(
        "a changed .deb", "Hash Sum mismatch", output
    )
    assert capsys.readouterr().out == line + "\n"
    assert (checks.passed, checks.failed) == ((1, 0) if line.startswith("ok") else (0, 1))
