import dataclasses
import importlib
from pathlib import Path
from typing import Any

import pytest

from pipeline import buildinfo
from pipeline.buildinfo import BuildInfo, Entry, File
from pipeline.command import Refusal
from pipeline.table import parse as parse_table

rebuild = importlib.import_module("rebuild")

FIELDS = """\
fields target name system triplet processor rpm emulator link deb flags preset compiler packages
fields runtime name folder packages
fields image name architecture variant
"""
TABLE = parse_table(
    FIELDS
    + """\
target amd64 Linux x86_64-linux-gnu x86_64 x86_64 - static-pie yes - release g++ g++
runtime amd64 build/runtime/amd64 libc6:amd64,libgcc-s1:amd64
image amd64 amd64 -
target arm64 Linux aarch64-linux-gnu aarch64 aarch64 qemu-aarch64-static static-pie yes - arm64 g++ g++
runtime arm64 build/runtime/arm64 libc6:arm64
image arm64 arm64 v8
target armel Linux arm-linux-gnueabi armv5tel armv5tel qemu-arm-static dynamic yes - armel g++ g++
target riscv64 Linux riscv64-linux-gnu riscv64 riscv64 qemu-riscv64-static dynamic no - riscv64 g++ g++
target windows-x86 Windows i686-w64-mingw32 x86 - wine static no - windows-x86 g++ wine,wine32:i386,wixl
runtime windows-x86 - mingw-w64-i686-dev
"""
)
DIST = Path("/dist")


def record(
    installed: tuple[Entry, ...] = (Entry("gcc", None, "4:12.2.0-3"),),
    fetched: tuple[Entry, ...] = (),
    epoch: str = "1799038432",
    built_on: str = "amd64",
    files: tuple[str, ...] = (),
) -> BuildInfo:
    return BuildInfo(
        source="sequence-report",
        binary="sequence-report",
        architectures=("amd64",),
        version="1.0.0",
        files=tuple(File(name, 1, "a", "b", "c") for name in files),
        origin="Debian",
        build_architecture=built_on,
        date="Mon, 04 Jan 2027 04:36:03 +0000",
        installed=installed,
        fetched=fetched,
        environment={"SOURCE_DATE_EPOCH": epoch} if epoch else {},
    )


def parts(**records: BuildInfo) -> Any:
    return rebuild.Parts(
        "1.0.0",
        dict(records),
        {part: Path(f"/dist/sequence-report_1.0.0_{part}.buildinfo") for part in records},
        {file.name: part for part, made in records.items() for file in made.files},
    )


# --- the options


@pytest.mark.parametrize(
    "arguments",
    [[], ["--keyring"], ["--bogus", "dist"], ["-h"], ["dist", "--sources"]],
)
def test_a_wrong_use_prints_the_usage_and_exits_2(
    arguments: list[str], capsys: pytest.CaptureFixture[str]
) -> None:
    with pytest.raises(SystemExit) as exited:
        rebuild.parse(arguments)
    assert exited.value.code == 2
    assert capsys.readouterr().err == f"{rebuild.USAGE}\n"


def test_options_go_anywhere_and_sources_add_up() -> None:
    options = rebuild.parse(["d", "--sources", "a", "amd64", "--sources", "b", "--", "-x"])
    assert (options.dist, options.chosen, options.sources) == ("d", ("amd64", "-x"), ("a", "b"))


FPR = "D19B992899D4A3A1394E791E742285CD83D032F6"


@pytest.mark.parametrize(
    "arguments, refusal",
    [
        (["--keyring", "k", "."], "give --keyring and --fingerprint together"),
        (["--fingerprint", FPR, "."], "give --keyring and --fingerprint together"),
        (["--keyring", "k", "--fingerprint", FPR[:-1], "."], "40 hexadecimal digits"),
        (["--keyring", "k", "--fingerprint", FPR + "G" * 24, "."], "40 hexadecimal digits"),
        (["--sources", "/nonexistent", "."], "cannot read the apt sources /nonexistent"),
        (["/nonexistent"], "no release folder /nonexistent"),
    ],
)
def test_refuses_options_before_anything(arguments: list[str], refusal: str) -> None:
    with pytest.raises(Refusal, match=refusal):
        rebuild.check_options(rebuild.parse(arguments))


def test_the_whole_fingerprint_of_either_length_passes() -> None:
    for fingerprint in (FPR.lower(), FPR + "0" * 24):
        rebuild.check_options(rebuild.parse(["--keyring", "k", "--fingerprint", fingerprint, "."]))


def test_a_keyring_named_as_the_release_holds_it_is_found_there(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    (tmp_path / "key.gpg").write_text("")
    monkeypatch.chdir("/")
    keyring, note = rebuild.find_keyring("key.gpg", tmp_path)
    assert keyring == str(tmp_path / "key.gpg") and f"read from {tmp_path}" in note
    with pytest.raises(Refusal, match="cannot read the keyring other.gpg"):
        rebuild.find_keyring("other.gpg", tmp_path)


@pytest.mark.parametrize(
    "files, first",
    [
        ([], 100000),
        (["a:100000:65536\n", "a:100000:65536\nb:165536:65536\n"], 231072),
        (["broken line\nc:x:y\n"], 100000),
        (["a:200000:65536\nb:100000:65536\n"], 265536),
    ],
)
def test_the_subordinate_ids_to_give_are_above_every_range(files: list[str], first: int) -> None:
    assert f"--add-subuids {first}-{first + 65535} --add-subgids {first}-{first + 65535} u" in (
        rebuild.subordinate_refusal("u", files)
    )


# --- the download's words


def test_sha256sums_verifies_every_file_and_lists_every_one(tmp_path: Path) -> None:
    (tmp_path / "a").write_text("a\n")
    (tmp_path / "b").write_text("b\n")
    (tmp_path / "sequence-report-release-key.gpg").write_text("")
    (tmp_path / "SHA256SUMS").write_text(
        "87428fc522803d31065e7bce3cf03fe475096631e5e07bbd7a0fde60c4cf25c7  a\n"
    )
    with pytest.raises(Refusal, match=r"does not list b: they cannot be verified"):
        rebuild.verify_sums(tmp_path)
    (tmp_path / "b").unlink()
    (tmp_path / "a").write_text("changed\n")
    with pytest.raises(Refusal, match=r"does not verify against its SHA256SUMS: a: FAILED$"):
        rebuild.verify_sums(tmp_path)
    (tmp_path / "a").unlink()
    with pytest.raises(Refusal, match=r"a: FAILED open or read"):
        rebuild.verify_sums(tmp_path)


@pytest.mark.parametrize(
    "names, refusal",
    [
        ([], "has no .buildinfo files"),
        (["sequence-report_1.0_amd64", "sequence-report_2.0_arm64"], "two versions, 1.0 and 2.0"),
        (["sequence-report_1.0_AMD64"], "not named sequence-report_VERSION_PART.buildinfo"),
        (["sequence-report_1.0;x_amd64"], "not named sequence-report_VERSION_PART.buildinfo"),
        (["sequence-report_1_0_amd64"], "not named sequence-report_VERSION_PART.buildinfo"),
    ],
)
def test_buildinfo_names_are_a_plain_version_and_part(
    tmp_path: Path, names: list[str], refusal: str
) -> None:
    for name in names:
        (tmp_path / f"{name}.buildinfo").write_text(buildinfo.write(record()))
    with pytest.raises(Refusal, match=refusal):
        rebuild.read_parts(tmp_path)


def test_a_recorded_package_that_is_no_plain_name_is_refused(tmp_path: Path) -> None:
    text = buildinfo.write(record()).replace("gcc (= 4:12.2.0-3)", "gcc,evil (= 1)")
    (tmp_path / "sequence-report_1.0_amd64.buildinfo").write_text(text)
    with pytest.raises(Refusal, match="not a package's NAME"):
        rebuild.read_parts(tmp_path)


@pytest.mark.parametrize(
    "line, refusal",
    [
        ("target ../x Linux t p - - dynamic yes - x g++ g++", "names a target ../x"),
        ("image Amd64 amd64 -", "names a target Amd64"),
        ("runtime amd64 /etc libc6:amd64", "names the runtime amd64 /etc libc6:amd64"),
        ("runtime amd64 build/runtime/arm64 libc6", "names the runtime amd64 build/runtime/arm64"),
        ("runtime amd64 build/runtime/amd64 libc6;id", "names the runtime amd64"),
        (
            "target w Windows t p - - static no - w g++ wine,wine32:../i386",
            "names the package wine32:../i386 for w",
        ),
    ],
)
def test_words_of_the_archive_s_table_are_plain(line: str, refusal: str) -> None:
    table = parse_table(
        FIELDS + "target amd64 Linux t p - - static-pie yes - release g++ g++\n" + line + "\n"
    )
    with pytest.raises(Refusal, match=refusal):
        rebuild.check_table(table, "a.tar.gz")


def test_the_release_s_own_table_passes() -> None:
    rebuild.check_table(TABLE, "a.tar.gz")


# --- which parts, and what they are made with


@pytest.mark.parametrize(
    "chosen, added",
    [
        (["amd64"], []),
        (["arm64"], ["amd64"]),
        (["source"], ["amd64", "armel"]),
        (["source", "armel"], ["amd64"]),
        (["images"], ["amd64", "arm64"]),
        (["images", "arm64", "amd64"], []),
    ],
)
def test_parts_are_rebuilt_with_what_the_release_makes_them_with(
    chosen: list[str], added: list[str]
) -> None:
    assert rebuild.with_makers(chosen, TABLE) == added


def test_a_part_made_with_one_that_has_no_buildinfo_is_refused() -> None:
    with pytest.raises(Refusal, match="arm64 needs amd64, which /dist has no .buildinfo of"):
        rebuild.choose(["arm64"], parts(arm64=record()), TABLE, DIST)


def test_the_chroot_holds_the_recorded_packages_the_extras_and_the_runtimes() -> None:
    made = rebuild.environment(
        ["amd64", "windows-x86"],
        parts(
            amd64=record(
                installed=(Entry("gcc", None, "4:12"), Entry("libc6", "i386", "2.36")),
                fetched=(Entry("libc6", "amd64", "2.36-9"), Entry("libgcc-s1", "amd64", "12")),
            ),
            **{"windows-x86": record(installed=(Entry("git", None, "1:2.39"),))},
        ),
        TABLE,
        "a.tar.gz",
        "amd64",
    )
    assert made.includes == sorted(
        ["gcc=4:12", "libc6:i386=2.36", "git=1:2.39", "apt", "strace", "python3", "python3-apt"]
        + ["python3-debian", "osslsigncode", "ca-certificates", "wine", "wine32:i386"]
    )
    assert made.downloads == ["libc6:amd64=2.36-9", "libgcc-s1:amd64=12"]
    assert made.architectures == ["amd64", "i386"]
    assert made.epoch == "1799038432"


@pytest.mark.parametrize(
    "records, refusal",
    [
        ({"amd64": record(built_on="arm64")}, "amd64 was built on arm64, and this machine is"),
        ({"amd64": record(epoch="")}, "records no SOURCE_DATE_EPOCH"),
        ({"amd64": record(epoch="12a")}, "records no SOURCE_DATE_EPOCH"),
        ({"amd64": record(), "arm64": record(epoch="1")}, "two SOURCE_DATE_EPOCHs, 1799038432 and"),
        (
            {"amd64": record(), "arm64": record(installed=(Entry("gcc", None, "5"),))},
            "record gcc at two versions, 4:12.2.0-3 and 5",
        ),
        (
            {"amd64": record(fetched=(Entry("libc6", "arm64", "2.36"),))},
            "records libc6:arm64 as fetched, which a.tar.gz's table names as no runtime of amd64",
        ),
        (
            {"amd64": record(fetched=(Entry("libc6", "amd64", "2.36"),))},
            "records no version of libgcc-s1:amd64, which a.tar.gz's table names as amd64's",
        ),
    ],
)
def test_records_that_make_no_one_chroot_are_refused(
    records: dict[str, BuildInfo], refusal: str
) -> None:
    with pytest.raises(Refusal, match=refusal):
        rebuild.environment(list(records), parts(**records), TABLE, "a.tar.gz", "amd64")


# --- the archive's versions


def test_what_the_archive_lacks_is_named_with_the_suite_of_a_backport() -> None:
    versions = {"gcc:amd64": {"4:12"}, "osslsigncode:amd64": {"2.5-4"}}
    wanted = ["gcc=4:12", "osslsigncode=2.5-4~bpo12+1", "libc6:arm64=2.36"]
    found = rebuild.lacking(wanted, versions, "amd64")
    assert found == rebuild.Lacking(["libc6:arm64 2.36"], ["osslsigncode:amd64 2.5-4~bpo12+1"])
    with pytest.raises(Refusal, match="lacks the recorded libc6:arm64 2.36: rebuild with"):
        rebuild.refuse_lacking(found, "s.sources", "bookworm")
    only_backports = dataclasses.replace(found, old=[])
    with pytest.raises(Refusal, match="2.5-4~bpo12.1, of the suite bookworm-backports, which"):
        rebuild.refuse_lacking(only_backports, "s.sources", "bookworm-updates")
    rebuild.refuse_lacking(rebuild.Lacking([], []), "s.sources", "bookworm")


@pytest.mark.parametrize(
    "texts, suite",
    [
        (["Types: deb\nURIs: http://d/debian\nSuites: bookworm bookworm-updates\n"], "bookworm"),
        (
            ["# deb http://d/debian sid main\ndeb [arch=amd64] http://d/debian trixie main\n"],
            "trixie",
        ),
        (["deb [ arch=amd64 trusted=yes ] file:/m bullseye main\n"], "bullseye"),
        (["", "deb http://d/debian bookworm main\n"], "bookworm"),
        (["Suites:\n", "deb http://d/debian bookworm main\n"], ""),
        (["Types: deb\n"], ""),
    ],
)
def test_the_chroot_s_suite_is_the_sources_first(texts: list[str], suite: str) -> None:
    assert rebuild.first_suite(texts) == suite


@pytest.mark.parametrize(
    "number, source, name",
    [(1, "/etc/apt/debian.sources", "1-debian.sources"), (2, "mirror", "2-mirror.list")],
)
def test_a_copy_of_the_sources_is_named_for_its_form(number: int, source: str, name: str) -> None:
    assert rebuild.copy_name(number, source) == name


# --- the chroot and the release in it


@pytest.mark.parametrize(
    "size, shown",
    [(0, "0"), (4096, "4.0K"), (4097, "4.1K"), (10239, "10K"), (1048576, "1.0M")]
    + [(971455188 // 4096 * 4096 + 4096, "927M"), (3 * 2**30, "3.0G"), (1047552 * 1024, "1023M")],
)
def test_sizes_are_shown_as_du_h_shows_them(size: int, shown: str) -> None:
    assert rebuild.human_size(size) == shown


@pytest.mark.parametrize(
    "mode, folder, made",
    [(0o600, False, 0o644), (0o700, False, 0o755), (0o777, False, 0o755), (0o700, True, 0o755)]
    + [(0o4710, False, 0o4755), (0o000, True, 0o755)],
)
def test_the_builder_s_tree_is_readable_by_all_and_written_by_its_owner(
    mode: int, folder: bool, made: int
) -> None:
    assert rebuild.add_modes(mode, folder) == made


@pytest.mark.parametrize(
    "processors, half", [({0}, "0"), ({0, 1, 2}, "0,1"), (set(range(15)), "0,1,2,3,4,5,6,7")]
)
def test_the_release_runs_on_half_the_processors(processors: set[int], half: str) -> None:
    assert rebuild.half_of(processors) == half


# --- the verdicts


SIGNED = b"""\
-----BEGIN PGP SIGNED MESSAGE-----
Hash: SHA512

Origin: x
- -dashed
-----BEGIN PGP SIGNATURE-----

abc
-----END PGP SIGNATURE-----
"""


def test_the_signed_text_of_an_inline_signature_is_what_it_signs() -> None:
    assert rebuild.signed_text(SIGNED) == b"Origin: x\n-dashed\n"


@pytest.fixture
def comparison(tmp_path: Path) -> Any:
    """A release of amd64 and arm64, whose amd64 is rebuilt: its .deb and .buildinfo the same,
    its tar.gz another; the apt repository made again."""
    dist, rebuilt, repositories = (tmp_path / name for name in ("dist", "rebuilt", "repos"))
    files = {
        "sequence-report_1.0_amd64.deb": b"amd64",
        "sequence-report_1.0_arm64.deb": b"arm64",
        "sequence-report-1.0-1.aarch64.rpm": b"rpm",
        "rpm/sequence-report-1.0-1.aarch64.rpm": b"rpm",
        "sequence-report_1.0_amd64.buildinfo": b"record",
        "sequence-report-1.0-Linux-amd64.tar.gz": b"tar",
        "sequence-report-1.0.tar.gz": b"source",
        "SHA256SUMS": b"sums",
        "SHA256SUMS.asc": b"signature",
        "README.txt": b"",
        "apt/pool/main/s/sequence-report/sequence-report_1.0_amd64.deb": b"amd64",
        "apt/pool/main/s/sequence-report/sequence-report_1.0_arm64.deb": b"arm64, changed",
        "apt/dists/stable/main/binary-amd64/Packages": b"index",
        "apt/dists/stable/main/binary-arm64/Packages": b"index",
        "apt/dists/stable/InRelease": SIGNED,
        "apt/dists/stable/Release.gpg": b"",
        "sigstore/x/signature-1": b"",
    }
    for name, data in files.items():
        (dist / name).parent.mkdir(parents=True, exist_ok=True)
        (dist / name).write_bytes(data)
    rebuilt.mkdir()
    for name, data in files.items():
        if "/" not in name and "amd64" in name:
            (rebuilt / name).write_bytes(data if not name.endswith(".tar.gz") else b"other")
    (repositories / "apt/dists/stable/main/binary-amd64").mkdir(parents=True)
    (repositories / "apt/dists/stable/main/binary-amd64/Packages").write_bytes(b"index")
    (repositories / "apt/dists/stable/Release").write_bytes(b"Origin: x\n-dashed\n")
    made = {"sequence-report_1.0_amd64.deb", "sequence-report-1.0-Linux-amd64.tar.gz"}
    amd64 = record(files=tuple(made))
    arm64 = record(files=("sequence-report_1.0_arm64.deb", "sequence-report-1.0-1.aarch64.rpm"))
    return rebuild.Comparison(
        dist,
        rebuilt,
        repositories,
        tmp_path / "repositories.log",
        parts(amd64=amd64, arm64=arm64),
        {"amd64"},
        "sequence-report-1.0.tar.gz",
        False,
    )


POOL = "apt/pool/main/s/sequence-report"


@pytest.mark.parametrize(
    "file, line",
    [
        ("sequence-report_1.0_amd64.deb", "identical sequence-report_1.0_amd64.deb"),
        ("sequence-report_1.0_amd64.buildinfo", "identical sequence-report_1.0_amd64.buildinfo"),
        (
            "sequence-report-1.0-Linux-amd64.tar.gz",
            "differs sequence-report-1.0-Linux-amd64.tar.gz",
        ),
        ("sequence-report_1.0_arm64.deb", "not-rebuilt sequence-report_1.0_arm64.deb: its part,"),
        ("README.txt", "not-rebuilt README.txt: no .buildinfo names it, so no part makes it"),
        ("SHA256SUMS", "not-rebuilt SHA256SUMS: made from every part, so rebuilt only when"),
        ("SHA256SUMS.asc", "not-rebuilt SHA256SUMS.asc: a signature, which only the release"),
        ("apt/dists/stable/Release.gpg", "not-rebuilt apt/dists/stable/Release.gpg: a signature"),
        ("sigstore/x/signature-1", "not-rebuilt sigstore/x/signature-1: a signature"),
        ("sequence-report-1.0.tar.gz", "not-rebuilt sequence-report-1.0.tar.gz: the source arch"),
        (f"{POOL}/sequence-report_1.0_amd64.deb", f"identical {POOL}/sequence-report_1.0_amd64"),
        (f"{POOL}/sequence-report_1.0_arm64.deb", f"differs {POOL}/sequence-report_1.0_arm64.deb:"),
        (
            "rpm/sequence-report-1.0-1.aarch64.rpm",
            "not-rebuilt rpm/sequence-report-1.0-1.aarch64.rpm: a copy of"
            " sequence-report-1.0-1.aarch64.rpm, whose part, arm64, was not rebuilt",
        ),
        (
            "apt/dists/stable/main/binary-amd64/Packages",
            "identical apt/dists/stable/main/binary-amd64/Packages",
        ),
        (
            "apt/dists/stable/main/binary-arm64/Packages",
            "not-rebuilt apt/dists/stable/main/binary-arm64/Packages: it lists packages of parts"
            " that were not rebuilt, arm64",
        ),
        ("apt/dists/stable/InRelease", "not-rebuilt apt/dists/stable/InRelease: it lists"),
    ],
)
def test_each_file_gets_its_verdict(comparison: Any, file: str, line: str) -> None:
    assert rebuild.Comparison.verdict(comparison, file)[0].startswith(line)


def test_repositories_of_rebuilt_parts_alone_are_compared_by_what_they_sign(
    comparison: Any,
) -> None:
    whole = dataclasses.replace(comparison, rebuilding={"amd64", "arm64"})
    (whole.dist / POOL / "sequence-report_1.0_arm64.deb").write_bytes(b"arm64")
    (whole.rebuilt / "sequence-report_1.0_arm64.deb").write_bytes(b"arm64")
    assert whole.verdict("apt/dists/stable/InRelease") == [
        "identical apt/dists/stable/InRelease (the text that it signs)"
    ]
    assert whole.verdict(f"{POOL}/sequence-report_1.0_arm64.deb")[0].startswith("identical")
    assert whole.verdict("apt/dists/stable/main/binary-arm64/Packages") == [
        "differs apt/dists/stable/main/binary-arm64/Packages: the rebuild did not make it"
    ]
    unmade = dataclasses.replace(whole, repositories=None)
    whole.repositories_log.write_text("first\nsigning/repositories: no .deb\n")
    assert unmade.verdict("apt/dists/stable/InRelease") == [
        "not-rebuilt apt/dists/stable/InRelease: the repositories could not be made again"
        " (signing/repositories: no .deb)"
    ]


def test_the_summary_counts_each_verdict() -> None:
    lines = ["identical a", "differs b", "differs c: x", "not-rebuilt d: y", "identical e"]
    assert rebuild.counted(lines) == (2, 2, 1)
