from pathlib import Path

import pytest

import lanes

UPDATES = """\
Types: deb
URIs: file:/mirror/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: file:/mirror/debian-security
Suites: bookworm-security
Components: main
"""
KEY = "\n -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n mQINBGPL\n -----END PGP PUBLIC KEY BLOCK-----"
KEYED = UPDATES.replace(" /usr/share/keyrings/debian-archive-keyring.gpg", KEY, 1)
BOTH = "bookworm-updates bookworm-backports"
SIGNED = "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] file:/mirror/debian"


@pytest.mark.parametrize(
    "form, text, wanted",
    [
        # Beside the updates, and nowhere else.
        ("sources", UPDATES, UPDATES.replace("bookworm-updates", BOTH)),
        # Named already: not twice.
        ("sources", UPDATES.replace("bookworm-updates", BOTH), None),
        (
            "sources",
            UPDATES.replace("bookworm-updates", "bookworm-backports bookworm-updates"),
            None,
        ),
        # A key of the entry's own, over several lines, kept as it is.
        ("sources", KEYED, KEYED.replace("bookworm-updates", BOTH)),
        # No updates, no backports.
        ("sources", UPDATES.replace(" bookworm-updates", ""), None),
        # A field's name in any case, as apt reads it.
        (
            "sources",
            UPDATES.replace("Suites", "suites"),
            UPDATES.replace("Suites", "suites").replace("bookworm-updates", BOTH),
        ),
        (
            "list",
            f"# the archive\n{SIGNED} bookworm-updates main\n"
            "deb-src file:/mirror/debian bookworm-updates main\n"
            "deb file:/mirror/debian bookworm main\n"
            "deb file:/mirror/debian-security bookworm-security main",
            f"# the archive\n{SIGNED} bookworm-updates main\n{SIGNED} bookworm-backports main\n"
            "deb-src file:/mirror/debian bookworm-updates main\n"
            "deb file:/mirror/debian bookworm main\n"
            "deb file:/mirror/debian-security bookworm-security main\n",
        ),
        # The suite at the line's end; and one that only begins with the updates' name.
        (
            "list",
            "deb file:/mirror/debian bookworm-updates\n"
            "deb file:/mirror/debian bookworm-updates-x main\n",
            "deb file:/mirror/debian bookworm-updates\ndeb file:/mirror/debian bookworm-backports\n"
            "deb file:/mirror/debian bookworm-updates-x main\n",
        ),
    ],
)
def test_the_rebuilds_sources_name_the_backports(form: str, text: str, wanted: str | None) -> None:
    assert lanes.with_backports(text, form) == (text if wanted is None else wanted)


def test_the_rebuild_takes_the_first_deb822_file_or_else_sources_list(tmp_path: Path) -> None:
    (tmp_path / "sources.list.d").mkdir()
    (tmp_path / "sources.list.d" / "other.list").write_text("")
    assert lanes.machine_sources(tmp_path) == tmp_path / "sources.list"
    for name in ("zz.sources", "debian.sources"):
        (tmp_path / "sources.list.d" / name).write_text("")
    assert lanes.machine_sources(tmp_path) == tmp_path / "sources.list.d" / "debian.sources"


# Every job, fresh beside the others where they run one after another.
ONE_AFTER_ANOTHER = "dev asan clang distro bench first second rebuild, with fresh beside them"
SIDE_BY_SIDE = "dev asan clang distro bench first second rebuild fresh"


@pytest.mark.parametrize(
    "processors, wanted",
    [
        (1, f"One after another on 1 processors: {ONE_AFTER_ANOTHER}"),
        (7, f"One after another on 7 processors: {ONE_AFTER_ANOTHER}"),
        (8, f"Side by side on 8 processors: {SIDE_BY_SIDE}"),
        (15, f"Side by side on 15 processors: {SIDE_BY_SIDE}"),
    ],
)
def test_the_lanes_run_side_by_side_on_8_processors_or_more(processors: int, wanted: str) -> None:
    assert lanes.side_by_side(processors) == wanted.startswith("Side")
    assert lanes.plan(processors) == wanted


@pytest.mark.parametrize(
    "processors, wanted",
    [
        ({0}, "0"),
        ({0, 1}, "0"),
        ({0, 1, 2}, "0"),
        (set(range(15)), "0,1,2,3,4,5,6"),
        # Those that the run may use, which need not be the machine's first.
        ({11, 3, 7, 5}, "3,5"),
    ],
)
def test_the_second_clone_releases_on_the_lower_half(processors: set[int], wanted: str) -> None:
    assert lanes.half(processors) == wanted
