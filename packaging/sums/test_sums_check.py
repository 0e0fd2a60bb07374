import os
from pathlib import Path

from sums import check


def test_names_what_is_not_a_0644_file_or_a_0755_folder(tmp_path: Path) -> None:
    (tmp_path / "dist").mkdir(mode=0o755)
    dist = tmp_path / "dist"
    os.chmod(dist, 0o755)
    for name, mode in [("good", 0o644), ("private", 0o600), ("program", 0o755)]:
        (dist / name).touch()
        os.chmod(dist / name, mode)
    (dist / "apt").mkdir()
    os.chmod(dist / "apt", 0o775)
    (dist / "apt" / "Release").touch()
    os.chmod(dist / "apt" / "Release", 0o644)
    (dist / "link").symlink_to("good")
    assert sorted(check.misplaced_modes(dist)) == [
        "-rw------- private",
        "-rwxr-xr-x program",
        "drwxrwxr-x apt",
        "lrwxrwxrwx link",
    ]
    os.chmod(dist, 0o700)
    assert "drwx------ " in check.misplaced_modes(dist)
