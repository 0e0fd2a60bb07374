import importlib.util
from pathlib import Path
from types import ModuleType

import pytest

from pipeline.command import Refusal


def load() -> ModuleType:
    """check-release.py, whose name is no module's."""
    found = importlib.util.spec_from_file_location(
        "check_release", Path(__file__).with_name("check-release.py")
    )
    assert found is not None and found.loader is not None
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


check_release = load()
STOPPED = "FAIL: packaging/linux/check stopped with status 0 before its count"


@pytest.mark.parametrize(
    "log, status, passed, failed, note",
    [
        ("ok:   a\nlinux/check: 3 passed, 0 failed\n", 0, 3, 0, None),
        ("FAIL: a\nlinux/check: 3 passed, 2 failed\n", 1, 3, 2, None),
        ("linux/check: 3 passed, 0 failed", 0, 3, 0, None),
        # A count of no failure from a stage that failed all the same.
        ("linux/check: 3 passed, 0 failed\n", 1, 3, 1, "FAIL: packaging/linux/check exited 1"),
        ("linux/check: 3 passed, 0 failed\n", 143, 3, 1, "FAIL: packaging/linux/check exited 143"),
        # Stopped before its count, or said more after it.
        ("", 0, 0, 1, STOPPED),
        (
            "ok:   a\nlinux/check: no release\n",
            1,
            0,
            1,
            "FAIL: packaging/linux/check stopped with status 1 before its count",
        ),
        ("linux/check: 3 passed, 0 failed\nmore\n", 0, 0, 1, STOPPED),
        ("linux/check: 3 passed, 0 failed\n\n", 0, 0, 1, STOPPED),
        ("linux check: 3 passed, 0 failed\n", 0, 0, 1, STOPPED),
        ("linux/check: 3 passed, 0 failed, 1 skipped\n", 0, 0, 1, STOPPED),
    ],
)
def test_reads_a_stage_s_count_from_its_last_line(
    log: str, status: int, passed: int, failed: int, note: str | None
) -> None:
    assert check_release.counts("linux", log, status) == check_release.Counts(passed, failed, note)


def test_sums_the_stages_in_the_table_that_it_has_always_printed() -> None:
    Counts = check_release.Counts
    lines = check_release.summary(
        [
            ("linux", Counts(154, 0)),
            ("source/check-builds", Counts(11, 2)),
            ("refusals", Counts(0, 1, "FAIL: stopped")),
        ]
    )
    assert lines == [
        "",
        "== Each stage's checks",
        "packaging/linux/check              154 passed   0 failed",
        "packaging/source/check-builds       11 passed   2 failed",
        "packaging/refusals/check             0 passed   1 failed",
        "all                                165 passed   3 failed",
        "check-release: 165 passed, 3 failed",
    ]


@pytest.mark.parametrize(
    "source_packages, signed, absent",
    [(True, True, []), (False, True, ["source"]), (True, False, ["signing"])],
)
def test_runs_the_stages_in_the_pipeline_s_order(
    source_packages: bool, signed: bool, absent: list[str]
) -> None:
    stages = check_release.stages(source_packages, signed)
    order = ["linux", "windows", "images", "source/check-builds", "source", "buildinfo"]
    order += ["sbom", "sums", "signing", "refusals"]
    assert stages == [stage for stage in order if stage not in absent]


@pytest.mark.parametrize(
    "arguments", [["--authenticode-ca"], ["--authenticode-ca", "/nonexistent"]]
)
def test_refuses_a_ca_that_cannot_be_read(arguments: list[str]) -> None:
    with pytest.raises(Refusal, match="takes a readable file of CA certificates"):
        check_release.parse(arguments)


def test_gives_the_ca_by_its_whole_path(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    (tmp_path / "ca.pem").write_text("", encoding="utf-8")
    monkeypatch.chdir(tmp_path)
    assert check_release.parse(["--authenticode-ca", "ca.pem"]).authenticode_ca == str(
        tmp_path / "ca.pem"
    )


def test_refuses_other_words_as_usage(capsys: pytest.CaptureFixture[str]) -> None:
    with pytest.raises(SystemExit) as exit:
        check_release.parse(["--other"])
    assert exit.value.code == 2
    assert check_release.USAGE in capsys.readouterr().err
