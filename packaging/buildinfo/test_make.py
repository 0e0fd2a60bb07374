from pathlib import Path

import pytest

from buildinfo import make
from pipeline import table
from pipeline.command import Refusal
from pipeline.dist import Part, release_parts
from pipeline.test_table import PRINTOUT

TABLE = table.parse(PRINTOUT)
PARTS = release_parts(TABLE, Path("builds"))


@pytest.mark.parametrize(
    "part, architectures",
    [
        ("amd64", ["amd64"]),
        # Wine's i386 libraries are the build's own, but no Linux target's.
        ("windows-x86", ["amd64", "i386"]),
        ("images", ["amd64"]),
        ("source", ["amd64"]),
    ],
)
def test_a_part_can_use_the_machines_its_own_and_its_tools_architectures(
    part: str, architectures: list[str]
) -> None:
    chosen = next(p for p in PARTS if p.name == part)
    assert make.usable_architectures(TABLE, chosen, "amd64") == architectures


def test_parts_are_chosen_in_the_releases_order() -> None:
    assert [part.name for part in make.chosen(PARTS, [])] == [
        "amd64",
        "windows-x86",
        "images",
        "source",
    ]
    assert [part.name for part in make.chosen(PARTS, ["source", "amd64", "source"])] == [
        "amd64",
        "source",
    ]
    with pytest.raises(
        Refusal, match="there is no part i386; the parts are amd64 windows-x86 images source"
    ):
        make.chosen(PARTS, ["amd64", "i386"])


@pytest.mark.parametrize(
    "trace, record, refusal",
    [
        ("", "a.deb\n", "no trace of the build of amd64 in"),
        ("x", "", "no record in .* of the files that amd64 put into"),
        ("x", "a.deb\nb.deb\n", "released-files names b.deb, which is not in"),
    ],
)
def test_a_part_must_have_its_trace_and_its_files(
    tmp_path: Path, trace: str, record: str, refusal: str
) -> None:
    part = Part("amd64", tmp_path / "tree", ("amd64",))
    part.tree.mkdir()
    (part.tree / "buildinfo-trace").write_text(trace)
    (part.tree / "released-files").write_text(record)
    (tmp_path / "a.deb").write_text("deb")
    with pytest.raises(Refusal, match=refusal):
        make.released_files(part, tmp_path)


def test_a_write_that_fails_replaces_nothing_and_leaves_nothing(tmp_path: Path) -> None:
    (tmp_path / "kept").write_text("old")
    with pytest.raises(FileNotFoundError):
        make.write_all([(tmp_path / "kept", "new"), (tmp_path / "no-folder" / "file", "new")])
    assert [path.name for path in tmp_path.iterdir()] == ["kept"]
    assert (tmp_path / "kept").read_text() == "old"
    make.write_all([(tmp_path / "kept", "new"), (tmp_path / "added", "new")])
    assert sorted(path.name for path in tmp_path.iterdir()) == ["added", "kept"]
    assert (tmp_path / "kept").read_text() == "new"
