from pathlib import Path

import pytest

from pipeline.archive import native_architecture
from source import check

NATIVE = native_architecture()

STATUS = f"""Package: libc6
Status: install ok installed
Architecture: {NATIVE}
Version: 2.36-9+deb12u4
Description: the C library
 in two lines

Package: libc6
Status: install ok installed
Architecture: armel
Version: 2.36-9+deb12u1

Package: old-tool
Status: deinstall ok config-files
Architecture: {NATIVE}
Version: 1.0-1

Package: tzdata
Status: install ok installed
Architecture: all
Version: 2024a-0+deb12u1
"""


def test_the_chroot_holds_what_its_status_has_installed_at_each_architecture() -> None:
    assert check.installed_packages(STATUS) == {
        f"libc6:{NATIVE}": "2.36-9+deb12u4",
        "libc6:armel": "2.36-9+deb12u1",
        f"tzdata:{NATIVE}": "2024a-0+deb12u1",
    }


@pytest.mark.parametrize(
    "candidates, stale",
    [
        ({f"libc6:{NATIVE}": "2.36-9+deb12u15"}, [(f"libc6:{NATIVE}", "2.36-9+deb12u4")]),
        # dpkg's order, not the text's: u15 is newer than u4.
        (
            {f"libc6:{NATIVE}": "2.36-9+deb12u4", "libc6:armel": "2.36-9+deb12u15"},
            [("libc6:armel", "2.36-9+deb12u1")],
        ),
        ({f"libc6:{NATIVE}": "2.36-9+deb12u3", f"tzdata:{NATIVE}": None}, []),
        ({}, []),
    ],
)
def test_the_chroot_is_old_where_the_archive_has_a_newer_candidate(
    candidates: dict[str, str | None], stale: list[tuple[str, str]]
) -> None:
    found = check.outdated(check.installed_packages(STATUS), candidates)
    assert [(entry.package, entry.version) for entry in found] == stale
    assert all(entry.newest == candidates[entry.package] for entry in found)


SBUILD_LOG = """| Build started at 20270104-0436
100% tests passed, 0 tests failed out of 32
+------------------------------------------------------------------------------+
| Summary                                                                      |
+------------------------------------------------------------------------------+

Build Architecture: amd64
Build-Time: 12
Status: successful
Version: 1.0.0-1
--------------------------------------------------------------------------------
Finished at 2027-01-04T04:37:10Z
Build needed 00:01:05, 8000k disk space
"""


def test_sbuilds_summary_runs_from_its_heading_to_finished() -> None:
    summary = check.sbuild_summary(SBUILD_LOG)
    assert summary[0].startswith("| Summary") and summary[-1].startswith("Finished at")
    assert "Status: successful" in summary and "Build-Time: 12" in summary
    assert check.sbuild_summary("E: no build\n") == []
    assert check.first_line(SBUILD_LOG, "tests passed").startswith("100% tests passed")


@pytest.mark.parametrize(
    "depends, computed",
    [
        ("libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 5)", True),
        ("libgcc-s1 (>= 3.0), libc6.1 (>= 2.34) | libc6 (>= 2.34)", True),
        ("libc6, libstdc++6 (>= 5)", False),
        ("libc6 (= 2.36-9)", False),
        ("libc6-dev (>= 2.34)", False),
        ("", False),
    ],
)
def test_a_distribution_build_depends_on_the_c_library_that_it_links(
    depends: str, computed: bool
) -> None:
    assert check.computed_depends(depends) is computed


@pytest.mark.parametrize(
    "names, count",
    [
        (["./usr/bin/sequence-report", "./usr/share/doc/sequence-report/copyright"], 1),
        (
            [
                "./usr/share/doc/sequence-report/copyright",
                "./usr/share/doc/sequence-report/LICENSE",
            ],
            2,
        ),
        (["./usr/share/doc/sequence-report/LICENSE.gz", "./usr/share/doc/sequence-report/"], 0),
    ],
)
def test_the_licence_is_counted_as_copyright_or_licence(names: list[str], count: int) -> None:
    assert check.licence_count(names) == count


def test_an_unsigned_srpm_is_not_faulted_for_its_missing_signature() -> None:
    config = 'Filters = [\n    "one",\n]\nFilters = ["x"]\n'
    assert check.without_signature_filter(config) == (
        'Filters = [\n    "no-signature",\n    "one",\n]\nFilters = ["x"]\n'
    )


def test_the_specfile_is_the_file_that_the_srpm_marks_so() -> None:
    listed = (
        " sequence-report-1.0.0.tar.gz\n README.in\ns sequence-report.rpmfile\ns other.rpmfile\n"
    )
    assert check.specfile_of(listed) == "sequence-report.rpmfile"
    assert check.specfile_of(" sequence-report-1.0.0.tar.gz\n") is None


def test_the_source_packages_are_the_dsc_and_what_it_names(tmp_path: Path) -> None:
    assert check.sources_in(tmp_path) is None
    (tmp_path / "sequence-report_1.0.0-1.dsc").write_text(
        "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA512\n\n"
        "Format: 3.0 (quilt)\nSource: sequence-report\nVersion: 1.0.0-1\nFiles:\n"
        " 0123 205582 sequence-report_1.0.0.orig.tar.gz\n"
        " 4567 1956 sequence-report_1.0.0-1.debian.tar.xz\n"
        "\n-----BEGIN PGP SIGNATURE-----\n\nabc\n-----END PGP SIGNATURE-----\n"
    )
    sources = check.sources_in(tmp_path)
    assert sources is not None and sources.version == "1.0.0"
    assert sources.srpm == tmp_path / "sequence-report-1.0.0-1.src.rpm"
    assert [path.name for path in sources.debian_files()] == [
        "sequence-report_1.0.0-1.dsc",
        "sequence-report_1.0.0.orig.tar.gz",
        "sequence-report_1.0.0-1.debian.tar.xz",
    ]


def test_the_builds_debs_are_those_that_its_changes_names(tmp_path: Path) -> None:
    changes = tmp_path / "sequence-report_1.0.0-1_amd64.changes"
    assert check.built_debs(changes) == []
    changes.write_text(
        "Format: 1.8\nSource: sequence-report\nFiles:\n"
        " 01 100 utils optional sequence-report_1.0.0-1_amd64.deb\n"
        " 02 200 debug optional sequence-report-dbgsym_1.0.0-1_amd64.deb\n"
        " 03 300 utils optional sequence-report_1.0.0-1_amd64.buildinfo\n"
    )
    assert check.built_debs(changes) == [
        tmp_path / "sequence-report_1.0.0-1_amd64.deb",
        tmp_path / "sequence-report-dbgsym_1.0.0-1_amd64.deb",
    ]
