from pathlib import Path

import pytest

from pipeline import archive


@pytest.mark.parametrize(
    "left, right, order",
    [
        ("2.36-9+deb12u15", "2.36-9+deb12u4", 1),
        ("2.36-9+deb12u4", "2.36-9+deb12u15", -1),
        ("1.0~rc1", "1.0", -1),
        ("1:1.0", "2.0", 1),
        ("1:1.2:3-1", "1:1.2:3-1", 0),
        ("1:1.2:3-1", "1:1.2:4-1", -1),
        ("2.9-1~bpo12+1", "2.9-1", -1),
    ],
)
def test_compares_versions_as_dpkg_does(left: str, right: str, order: int) -> None:
    assert (archive.compare(left, right) > 0) - (archive.compare(left, right) < 0) == order


@pytest.mark.parametrize(
    "version, candidate, outdated",
    [
        ("2.36-9+deb12u15", "2.36-9+deb12u15", False),
        ("2.36-9+deb12u15", "2.36-9+deb12u4", False),
        ("2.36-9+deb12u4", "2.36-9+deb12u15", True),
        (None, "2.36-9", True),
        ("2.36-9", None, True),
    ],
)
def test_a_runtime_is_outdated_unless_known_to_be_the_newest(
    version: str | None, candidate: str | None, outdated: bool
) -> None:
    package = archive.RuntimePackage(
        "armel", "build/runtime/armel", "libc6:armel", version, candidate
    )
    assert package.outdated is outdated


def test_the_fix_of_a_missing_candidate_adds_its_architecture_first(
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    monkeypatch.setattr(archive, "added_architectures", lambda: ["amd64", "armel"])
    assert archive.candidate_fix("libc6:armel") == "sudo apt-get update"
    assert archive.candidate_fix("libc6:sparc64") == (
        "sudo dpkg --add-architecture sparc64 && sudo apt-get update"
    )


def test_a_folder_counts_only_what_its_database_has_installed(tmp_path: Path) -> None:
    (tmp_path / "status").write_text(
        "Package: libc6\nStatus: install ok installed\nArchitecture: armel\nVersion: 2.36-9\n\n"
        "Package: libgcc-s1\nStatus: deinstall ok config-files\nArchitecture: armel\n"
        "Version: 12.2.0-14\n\n"
        "Package: libstdc++6\nStatus: install ok installed\nArchitecture: armel\n"
        "Version: 12.2.0-14\nDescription: two\n lines\n"
    )
    assert archive.folder_versions(tmp_path) == {
        "libc6:armel": "2.36-9",
        "libstdc++6:armel": "12.2.0-14",
    }
    assert archive.folder_versions(tmp_path / "absent") == {}


def test_candidates_and_installed_versions_come_from_apt_not_its_words(
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    """apt translates its words (apt-cache policy's Candidate:); its data is the same in any."""
    monkeypatch.setenv("LANGUAGE", "de")
    monkeypatch.setenv("LC_ALL", "de_DE.UTF-8")
    opened = archive.Archive.open()
    bash = opened.installed("bash")
    assert bash is not None and opened.candidate("bash") is not None
    assert opened.installed("sequence-report-no-such-package") is None
    assert opened.candidate("sequence-report-no-such-package") is None
