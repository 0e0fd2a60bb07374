import importlib
from pathlib import Path

import pytest

from pipeline.command import Refusal
from pipeline.table import parse as parse_table

release = importlib.import_module("release")

TABLE = parse_table(
    """\
fields target name system triplet processor rpm emulator link deb flags preset compiler packages
fields image name architecture variant
target amd64 Linux x86_64-linux-gnu x86_64 x86_64 - static-pie yes - release g++ g++
image amd64 amd64 -
target arm64 Linux aarch64-linux-gnu aarch64 aarch64 qemu-aarch64-static static-pie yes - arm64 aarch64-linux-gnu-g++ g++
image arm64 arm64 v8
target armel Linux arm-linux-gnueabi armv5tel armv5tel qemu-arm-static dynamic yes - armel arm-linux-gnueabi-g++ g++
"""
)


@pytest.mark.parametrize(
    "arguments, refusal",
    [
        ([], "a release needs a packager"),
        (["--contact", "A"], '--contact must be "Name <address>"'),
        (["--contact", "A <a@b>\nB"], '--contact must be "Name <address>"'),
        (["--contact", "A% <a@b>"], '--contact must be "Name <address>"'),
        (["--contact", "A <a b@c>"], '--contact must be "Name <address>"'),
        (["--contact=A <a@b>", "--sign-key", "K", "--sign-key-file", "F"], "not both"),
        (["--contact", "A <a@b>", "--sign-key-file", "/nonexistent"], "cannot read the key file"),
        (["--contact", "A <a@b>", "--authenticode-cert", "c.pem"], "together"),
    ],
)
def test_refuses_options_before_anything(arguments: list[str], refusal: str) -> None:
    with pytest.raises(Refusal, match=refusal):
        release.check_options(release.parse(arguments))


def test_takes_a_plain_contact_and_makes_files_absolute(tmp_path: Path) -> None:
    key = tmp_path / "key.asc"
    key.write_text("")
    options = release.parse(
        ["--contact=Ann Example <ann@example.org>", "--sign-key-file", str(key), "--no-tests"]
    )
    release.check_options(options)
    assert options.sign_key_file == str(key) and not options.run_tests


@pytest.mark.parametrize("arguments", [["--bogus"], ["--contact"], ["--cont", "A <a@b>"], ["x"]])
def test_a_usage_error_exits_2(arguments: list[str], capsys: pytest.CaptureFixture[str]) -> None:
    with pytest.raises(SystemExit) as exited:
        release.parse(arguments)
    assert exited.value.code == 2
    assert capsys.readouterr().err.startswith("usage: packaging/release --contact")


@pytest.mark.parametrize(
    "only, targets, making",
    [
        (None, ["amd64", "arm64", "armel"], {"source", "images", "amd64", "arm64", "armel"}),
        ("armel", ["armel"], {"armel"}),
        ("armel,", ["armel"], {"armel"}),
        ("source", ["amd64"], {"source", "amd64"}),
        ("images,arm64", ["amd64", "arm64"], {"images", "amd64", "arm64"}),
    ],
)
def test_only_makes_the_parts_named_and_what_they_are_made_with(
    only: str | None, targets: list[str], making: set[str]
) -> None:
    chosen = release.plan(TABLE, only)
    assert [target.name for target in chosen.targets] == targets
    assert chosen.making == making and chosen.make_all is (only is None)


@pytest.mark.parametrize(
    "only, refusal",
    [
        ("nothing", "of source images amd64 arm64 armel: not nothing"),
        ("images", "--only images needs arm64 too"),
        ("amd64,,armel", "not $"),
    ],
)
def test_only_refuses_what_is_no_part(only: str, refusal: str) -> None:
    with pytest.raises(Refusal, match=refusal):
        release.plan(TABLE, only)
