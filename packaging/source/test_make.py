import os
from pathlib import Path

import pytest

from pipeline import table
from pipeline.command import TOP, Refusal
from source import make

TEMPLATE = "Version: @VERSION@\nSource0: x-@VERSION@.tar.gz\n%changelog\n@CHANGELOG@\n"


@pytest.mark.parametrize(
    "changelog",
    [
        "* Mon Jan 04 2027 CI <ci@example.org> - 1.0.0-1\n- Release 1.0.0.",
        # awk -v took a backslash as an escape, sed an & as the match: both are text here.
        "* Mon Jan 04 2027 A \\n B & C <a@example.org> - 1.0.0-1\n- @VERSION@ stays.",
    ],
)
def test_the_specfile_takes_the_version_and_the_changelog_as_they_stand(changelog: str) -> None:
    assert make.specfile(TEMPLATE, "1.0.0", changelog) == (
        f"Version: 1.0.0\nSource0: x-1.0.0.tar.gz\n%changelog\n{changelog}\n"
    )


def test_only_a_line_that_is_the_marker_takes_the_changelog() -> None:
    assert make.specfile("a @CHANGELOG@\n@CHANGELOG@", "1", "log") == "a @CHANGELOG@\nlog\n"


def test_the_specfile_is_named_as_rpm_names_one() -> None:
    # The template's name without its "rpm" and its ".in".
    assert make.specfile_name(Path("x/report.rpmtemplate.in")) == "report.template"


def test_the_changelog_is_dated_as_date_r_dates_in_utc() -> None:
    entry = make.debian_changelog("1.0.0", "CI <ci@example.org>", 1799037363)
    assert entry.splitlines() == [
        "sequence-report (1.0.0-1) bookworm; urgency=medium",
        "",
        "  * Release 1.0.0 of sequence-report.",
        "",
        " -- CI <ci@example.org>  Mon, 04 Jan 2027 04:36:03 +0000",
    ]
    assert make.changelog_date(0) == "Thu, 01 Jan 1970 00:00:00 +0000"


def test_the_pkgbuild_keeps_its_shell_words_for_makepkg() -> None:
    text = make.pkgbuild("1.0.0", "ab" * 32)
    assert "pkgver=1.0.0\n" in text
    assert f"sha256sums=('{'ab' * 32}')\n" in text
    assert 'source=("sequence-report-$pkgver.tar.gz")\n' in text
    assert "build() {\n" in text and "\n}\n" in text and "{{" not in text


@pytest.mark.parametrize(
    "mode, folder, settled",
    [
        (0o700, True, 0o755),
        (0o666, False, 0o644),
        (0o610, False, 0o755),
        (0o4775, False, 0o755),
    ],
)
def test_debian_files_take_the_same_modes_whatever_the_umask(
    mode: int, folder: bool, settled: int
) -> None:
    assert make.settled_mode(mode, folder) == settled


def test_the_copyright_file_is_the_first_built_dynamic_targets(tmp_path: Path) -> None:
    targets = table.parse(
        "fields target name system triplet processor rpm emulator link deb flags preset"
        " compiler packages\n"
        "target amd64 Linux x86_64-linux-gnu x86_64 x86_64 - static-pie yes - release g++ -\n"
        "target sparc Linux sparc-linux-gnu sparc - - dynamic no - sparc g++ -\n"
        "target armel Linux arm-linux-gnueabi arm - - dynamic yes - armel g++ -\n"
        "target armhf Linux arm-linux-gnueabihf arm - - dynamic yes - armhf g++ -\n"
    )
    presets = make.dynamic_presets(targets)
    assert presets == ["armel", "armhf"]
    assert make.copyright_file(tmp_path, presets) is None
    for preset in ("sparc", "armhf"):
        (tmp_path / preset / "packaging").mkdir(parents=True)
        (tmp_path / preset / "packaging" / "copyright").write_text("MIT")
    assert make.copyright_file(tmp_path, presets) == tmp_path / "armhf/packaging/copyright"


def test_the_trace_wraps_each_tool_and_nothing_else() -> None:
    assert make.Tools(None).words(["tar", Path("a b")]) == ["tar", "a b"]
    assert make.Tools(Path("/log")).words(["tar"]) == [
        str(TOP / "packaging/buildinfo/trace"),
        "/log",
        "--",
        "tar",
    ]


@pytest.mark.parametrize(
    "words",
    [[], ["dist"], ["dist", "builds", "more"], ["--trace"], ["--trace", "log", "dist"]],
)
def test_a_wrong_call_is_refused_with_the_usage(words: list[str]) -> None:
    with pytest.raises(
        Refusal, match=r"^usage: packaging/source/make \[--trace LOG\] DIST BUILDS$"
    ):
        make.arguments_of(words)


@pytest.mark.parametrize(
    "epoch, refusal",
    [(None, "SOURCE_DATE_EPOCH must be set"), ("", "must be set"), ("1.5", "whole seconds")],
)
def test_the_date_is_refused_unless_whole_seconds(
    monkeypatch: pytest.MonkeyPatch, epoch: str | None, refusal: str
) -> None:
    if epoch is None:
        monkeypatch.delenv("SOURCE_DATE_EPOCH", raising=False)
    else:
        monkeypatch.setenv("SOURCE_DATE_EPOCH", epoch)
    with pytest.raises(Refusal, match=refusal):
        make.epoch_of()


def test_debian_is_settled_in_mode_and_date_without_following_links(tmp_path: Path) -> None:
    debian = tmp_path / "debian"
    (debian / "source").mkdir(parents=True)
    (debian / "source").chmod(0o700)
    (debian / "rules").write_text("#!/usr/bin/make -f\n")
    (debian / "rules").chmod(0o700)
    (debian / "control").write_text("Source: x\n")
    (debian / "control").chmod(0o600)
    outside = tmp_path / "outside"
    outside.write_text("")
    (debian / "link").symlink_to(outside)
    make.settle(debian, 1799037363)
    modes = {path.name: path.lstat().st_mode & 0o7777 for path in [debian, *debian.iterdir()]}
    assert {name: mode for name, mode in modes.items() if name != "link"} == {
        "debian": 0o755,
        "source": 0o755,
        "rules": 0o755,
        "control": 0o644,
    }
    dates = {path.lstat().st_mtime for path in [debian, *debian.iterdir()]}
    assert dates == {1799037363}
    assert outside.stat().st_mtime != 1799037363


def test_a_copy_takes_the_mode_of_its_source_as_cp_gives_it(tmp_path: Path) -> None:
    source = tmp_path / "source"
    source.write_bytes(b"archive")
    source.chmod(0o750)
    umask = os.umask(0o027)
    try:
        make.copy(source, tmp_path / "new")
    finally:
        os.umask(umask)
    assert (tmp_path / "new").read_bytes() == b"archive"
    assert (tmp_path / "new").stat().st_mode & 0o7777 == 0o750
