import importlib.util
import io
import os
import tarfile
from pathlib import Path
from types import ModuleType

import pytest

from pipeline.buildinfo import Entry
from test_rebuild import record


def load() -> ModuleType:
    """check-rebuild.py, whose name is no module's."""
    found = importlib.util.spec_from_file_location(
        "check_rebuild", Path(__file__).with_name("check-rebuild.py")
    )
    assert found is not None and found.loader is not None
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


check = load()


def test_each_line_names_its_file() -> None:
    lines = ["identical a", "differs b: the rebuild did not make it", "identical c (the text)"]
    assert check.named_files(lines) == ["a", "b", "c"]


@pytest.mark.parametrize("fingerprint, other", [("AB0", "AB1"), ("AB1", "AB0"), ("ABF", "AB0")])
def test_another_fingerprint_differs_in_its_last_digit(fingerprint: str, other: str) -> None:
    assert check.other_fingerprint(fingerprint) == other


def test_the_first_installed_package_gets_a_version_that_no_archive_has() -> None:
    first, second = Entry("base-files", None, "12.4"), Entry("gcc", "arm64", "4:12")
    changed, was = check.lacking_version(record(installed=(first, second)))
    assert was == first
    assert changed.installed == (Entry("base-files", None, check.LACKING), second)


def test_the_archive_s_table_gets_the_command_and_keeps_the_rest(tmp_path: Path) -> None:
    source = tmp_path / "s.tar.gz"
    with tarfile.open(
        source, "w:gz", format=tarfile.PAX_FORMAT, pax_headers={"comment": "c1"}
    ) as tar:
        for name, data in (("t/cmake/targets.cmake", b"table\n"), ("t/README", b"read me\n")):
            member = tarfile.TarInfo(name)
            member.size = len(data)
            tar.addfile(member, io.BytesIO(data))
    check.with_command(source, tmp_path / "t.tar.gz", tmp_path / "marker")
    with tarfile.open(tmp_path / "t.tar.gz") as tar:
        assert (tar.pax_headers or {}).get("comment") == "c1"
        table = tar.extractfile("t/cmake/targets.cmake")
        readme = tar.extractfile("t/README")
        assert table is not None and readme is not None
        assert (
            table.read()
            == f'table\nexecute_process(COMMAND sh -c "id >> {tmp_path}/marker")\n'.encode()
        )
        assert readme.read() == b"read me\n"


def test_a_copy_s_changes_never_reach_the_release(tmp_path: Path) -> None:
    dist, copy = tmp_path / "dist", tmp_path / "copy"
    dist.mkdir()
    (dist / "a").write_bytes(b"a")
    (dist / "SHA256SUMS").write_bytes(b"sums\n")
    (dist / "SHA256SUMS.asc").write_bytes(b"signature\n")
    copy.mkdir()
    for name in os.listdir(dist):
        os.link(dist / name, copy / name)
    check.appended(copy / "a", dist / "a")
    check.resum(copy)
    assert [(dist / name).read_bytes() for name in ("a", "SHA256SUMS", "SHA256SUMS.asc")] == [
        b"a",
        b"sums\n",
        b"signature\n",
    ]
    assert (copy / "a").read_bytes() == b"aafter the build\n"
    assert not (copy / "SHA256SUMS.asc").exists()
    assert (copy / "SHA256SUMS").read_bytes().endswith(b"  a\n")
