import importlib.util
from pathlib import Path
from types import ModuleType

from pipeline import table


def load() -> ModuleType:
    """check-fresh-machine.py, whose name is no module's."""
    found = importlib.util.spec_from_file_location(
        "check_fresh_machine", Path(__file__).with_name("check-fresh-machine.py")
    )
    assert found is not None and found.loader is not None
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


check_fresh_machine = load()
# Runtimes in folders of their own, a .deb target whose runtime is installed on the machine, and
# one that has no .deb.
TABLE = table.parse(
    """\
fields target name system triplet processor rpm emulator link deb flags preset compiler packages
fields runtime name folder packages
target amd64 Linux x86_64-linux-gnu x86_64 x86_64 - static-pie yes - release g++ g++
runtime amd64 build/runtime/amd64 libc6:amd64
target arm64 Linux aarch64-linux-gnu aarch64 aarch64 - static-pie yes - arm64 g++ g++
runtime arm64 build/runtime/arm64 libc6:arm64
target armhf Linux arm-linux-gnueabihf armv7l armv7hl - dynamic yes - armhf g++ g++
runtime armhf build/runtime/armhf libc6:armhf
target s390x Linux s390x-linux-gnu s390x s390x - dynamic yes - s390x g++ g++
runtime s390x - libc6:s390x
target windows-x64 Windows x86_64-w64-mingw32 AMD64 - wine64 static no - windows-x64 g++ wine
runtime windows-x64 - mingw-w64-x86-64-dev
"""
)


def status(*packages: tuple[str, str, str, str]) -> str:
    return "".join(
        f"Package: {name}\nStatus: {state}\nArchitecture: {architecture}\nVersion: {version}\n\n"
        for name, architecture, version, state in packages
    )


INSTALLED = "install ok installed"


def test_libc6_of_the_root_and_of_each_runtime_folder(tmp_path: Path) -> None:
    root, clone = tmp_path / "root", tmp_path / "clone"
    (root / "var" / "lib" / "dpkg").mkdir(parents=True)
    (root / "var" / "lib" / "dpkg" / "status").write_text(
        status(
            ("libc6", "i386", "2.36-9", INSTALLED),
            ("libc6-dev", "amd64", "2.36-9", INSTALLED),
            ("libc6", "amd64", "2.36-9+deb12u10", INSTALLED),
            ("libc6", "armel", "2.36-1", "deinstall ok config-files"),
        )
    )
    for name, text in (
        ("amd64", status(("libc6", "amd64", "2.36-9+deb12u10", INSTALLED))),
        ("arm64", status(("libc6", "arm64", "2.36-9+deb12u9", INSTALLED))),
        ("armhf", status(("libgcc-s1", "armhf", "12.2.0-14", INSTALLED))),
    ):
        (clone / "build" / "runtime" / name).mkdir(parents=True)
        (clone / "build" / "runtime" / name / "status").write_text(text)
    assert check_fresh_machine.libc_versions(root, clone, TABLE) == [
        "the machine's libc6:amd64 2.36-9+deb12u10",
        "the machine's libc6:i386 2.36-9",
        "amd64 2.36-9+deb12u10",
        "arm64 2.36-9+deb12u9",
        "armhf none",
    ]


def test_each_target_with_a_deb_has_one(tmp_path: Path) -> None:
    for name in ("sequence-report_1.0_amd64.deb", "sequence-report_1.0_armhf.deb", "x_arm64.deb"):
        (tmp_path / name).write_bytes(b"")
    assert check_fresh_machine.without_deb(tmp_path, TABLE) == ["arm64", "s390x"]
    assert check_fresh_machine.without_deb(tmp_path / "none", TABLE) == [
        "amd64",
        "arm64",
        "armhf",
        "s390x",
    ]
