import pytest

from pipeline import table
from pipeline.command import Refusal

PRINTOUT = """\
fields target name system triplet processor rpm emulator link deb flags preset compiler packages
fields runtime name folder packages
fields image name architecture variant
fields hardening-compile system flags
fields hardening-link system flags
target amd64 Linux x86_64-linux-gnu x86_64 x86_64 - static-pie yes -fcf-protection=full release g++ g++
runtime amd64 build/runtime/amd64 libc6:amd64,libgcc-s1:amd64
image amd64 amd64 -
target windows-x86 Windows i686-w64-mingw32 x86 - wine static no - windows-x86 i686-w64-mingw32-g++-posix wine,wine32:i386
runtime windows-x86 - mingw-w64-i686-dev
hardening-compile Linux -D_FORTIFY_SOURCE=3 -fstack-protector-strong
hardening-link Linux -Wl,-z,relro,-z,now
"""


def test_reads_records_by_the_names_of_their_fields() -> None:
    read = table.parse(PRINTOUT)
    assert read.native.name == "amd64"
    assert read.native.flags == ("-fcf-protection=full",)
    assert read.native.emulator is None and read.native.deb and read.native.static
    windows = read.target("windows-x86")
    assert (windows.rpm, windows.flags, windows.packages) == (None, (), ("wine", "wine32:i386"))
    assert read.runtime("windows-x86") == table.Runtime(
        "windows-x86", None, ("mingw-w64-i686-dev",)
    )
    assert read.image("amd64") == table.Image("amd64", "amd64", None)
    assert read.image("windows-x86") is None
    assert read.compile_flags["Linux"] == ("-D_FORTIFY_SOURCE=3", "-fstack-protector-strong")
    assert read.link_flags["Linux"] == ("-Wl,-z,relro,-z,now",)


def test_a_column_added_at_the_front_changes_nothing() -> None:
    """The fields line tells the reader where each field is."""
    lines = []
    for line in PRINTOUT.splitlines():
        kind, _, rest = line.partition(" ")
        if kind == "fields":
            named, _, fields = rest.partition(" ")
            lines.append(f"fields {named} added {fields}")
        else:
            lines.append(f"{kind} anything {rest}")
    assert table.parse("\n".join(lines)) == table.parse(PRINTOUT)


def test_the_printout_of_this_tree_reads() -> None:
    read = table.read()
    assert read.native.preset == "release"
    assert all(target.system in ("Linux", "Windows") for target in read.targets)
    assert {runtime.name for runtime in read.runtimes} <= {target.name for target in read.targets}


@pytest.mark.parametrize(
    "change, refusal",
    [
        (("target amd64 Linux", "target amd64 extra Linux"), "has 13 words in its line 6"),
        (("x86_64 - static-pie yes", "x86_64 - static-pie maybe"), "deb maybe, not yes or no"),
        (("-fcf-protection=full release g++", "-fcf-protection=full - g++"), "preset empty"),
        (("fields image name architecture variant\n", ""), "image line before a fields line"),
        (
            ("fields runtime name folder packages", "fields runtime name folder things"),
            "no packages of a",
        ),
        (("runtime amd64 build/runtime/amd64", "runtime amd64"), "2 words in its line 7"),
    ],
)
def test_refuses_a_printout_that_does_not_fit_its_fields(
    change: tuple[str, str], refusal: str
) -> None:
    with pytest.raises(Refusal, match=refusal):
        table.parse(PRINTOUT.replace(*change))


def test_refuses_a_printout_without_targets() -> None:
    with pytest.raises(Refusal, match="lists no targets"):
        table.parse("\n".join(PRINTOUT.splitlines()[:5]))
