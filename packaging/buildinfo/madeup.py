"""A made-up system of a few packages under a scratch folder, and how control packages must read
traces of it: link chains, the merged /usr, scripts, what it leaves out, Provides, alternatives,
versions, architectures, Multi-Arch and diversions. buildinfo/check runs these on the machine that
checks a release, and the developer tests run them too."""

from dataclasses import dataclass
from pathlib import Path


@dataclass(frozen=True)
class Reading:
    """What control packages must print for a trace of the made-up system: each entry of
    PRESENT, and no package of ABSENT (NAME or NAME:ARCH)."""

    what: str
    present: tuple[str, ...]
    absent: tuple[str, ...]
    trace: tuple[str, ...]


def opened(path: str) -> str:
    return f'123 openat(AT_FDCWD, "{path}", O_RDONLY|O_CLOEXEC) = 3'


def executed(path: str) -> str:
    return f'123 execve("{path}", ["x"], 0x7ffd1 /* 9 vars */) = 0'


READINGS = (
    Reading(
        "the Essential packages, and what they depend on, for any trace",
        ("dpkg (= 1.21.22)", "libc6 (= 2.36-9)"),
        (),
        (opened("/nowhere"),),
    ),
    Reading(
        "a symbolic link chain, link by link: c++, the alternative, g++, g++-12, the driver",
        ("g++ (= 4:12.2.0-3)", "g++-12 (= 12.2.0-14)", "gxx-driver (= 12.2.0-14)"),
        (),
        (executed("/usr/bin/c++"),),
    ),
    Reading(
        "with /usr merged, a path under /lib listed under /usr/lib, and the other way, but not"
        " the link /lib itself",
        ("libfoo (= 1)", "libbar (= 1)"),
        ("unrelated",),
        (opened("/lib/native-tuple/libfoo.so.1"), opened("/usr/lib/native-tuple/libbar.so.1")),
    ),
    Reading(
        "a script, and the interpreter of its first line",
        ("scripts (= 1)", "interp (= 3.11)"),
        (),
        (executed("/bin/script"),),
    ),
    Reading(
        "not a folder, /proc, a relative path, what no package has, a call that failed",
        (),
        ("docs", "ghost"),
        (
            opened("/usr/share/doc/docs"),
            executed("/proc/self/exe"),
            opened("usr/bin/ghost"),
            opened("/opt/build/main.cpp.o"),
            '123 openat(AT_FDCWD, "/usr/bin/ghost", O_RDONLY) = -1 EACCES (Permission denied)',
        ),
    ),
    Reading(
        "a virtual package, through Provides",
        ("tool (= 1)", "mawk (= 1.3.4)"),
        (),
        (opened("/usr/bin/tool"),),
    ),
    Reading(
        "the first installed alternative alone",
        ("picky (= 1)", "bee (= 1)"),
        ("cee",),
        (opened("/usr/bin/picky"),),
    ),
    Reading(
        "an alternative whose version is too old, by its epoch, passed over",
        ("new (= 1:0.1)",),
        ("old",),
        (opened("/usr/bin/versioned"),),
    ),
    Reading(
        "a version with colons in its upstream part, compared as dpkg compares it",
        ("colons (= 1)", "epochs (= 1:1.2:3-1)"),
        ("stale",),
        (opened("/usr/bin/colons"),),
    ),
    Reading(
        "another architecture's package: its dependencies of its architecture, Multi-Arch:"
        " foreign and :any",
        ("zlib1g:arm64 (= 1:1.2.13)", "libc6:arm64 (= 2.36-8)", "helper (= 1)", "perl (= 5.36)"),
        (),
        (opened("/usr/lib/foreign-tuple/libz.so.1"),),
    ),
    Reading(
        "Architecture: all, as the native architecture: a native package's dependency, and its"
        " own",
        ("user (= 1)", "data (= 1)", "libdata (= 1)"),
        ("libdata:arm64",),
        (opened("/usr/bin/user"),),
    ),
    Reading(
        "a file that a Multi-Arch: same package shares across architectures: the native one's",
        ("libgtest-dev (= 1.12)",),
        ("libgtest-dev:arm64",),
        (opened("/usr/include/gtest/gtest.h"),),
    ),
    Reading(
        "a diverted file: the diverting package's",
        ("wrapper (= 1)",),
        ("which",),
        (opened("/usr/bin/which"),),
    ),
    Reading(
        "the file that a diversion moved: its own package's",
        ("which (= 1)",),
        ("wrapper",),
        (opened("/usr/bin/which.real"),),
    ),
)

# NAME ARCHITECTURE VERSION FIELDS PATHS: the made-up system's packages, each with its list of
# files, named as dpkg names a Multi-Arch: same package's.
PACKAGES: tuple[tuple[str, str, str, tuple[str, ...], tuple[str, ...]], ...] = (
    ("dpkg", "amd64", "1.21.22", ("Essential: yes", "Depends: libc6 (>= 2.34)"), ("/usr/bin",)),
    (
        "libc6",
        "amd64",
        "2.36-9",
        ("Multi-Arch: same",),
        ("/lib", "/lib/native-tuple", "/lib/native-tuple/libc.so.6"),
    ),
    ("libc6", "arm64", "2.36-8", ("Multi-Arch: same",), ("/usr/lib/foreign-tuple/libc.so.6",)),
    ("g++", "amd64", "4:12.2.0-3", (), ("/usr/bin/g++",)),
    ("g++-12", "amd64", "12.2.0-14", (), ("/usr/bin/g++-12",)),
    ("gxx-driver", "amd64", "12.2.0-14", (), ("/usr/bin/made-up-g++-12",)),
    ("scripts", "all", "1", (), ("/usr/bin/script",)),
    ("interp", "amd64", "3.11", (), ("/usr/bin/interp",)),
    ("ghost", "amd64", "1", (), ("/usr/bin/ghost",)),
    (
        "docs",
        "all",
        "1",
        (),
        ("/usr/share/doc", "/usr/share/doc/docs", "/usr/share/doc/docs/README"),
    ),
    (
        "libfoo",
        "amd64",
        "1",
        (),
        ("/usr/lib", "/usr/lib/native-tuple", "/usr/lib/native-tuple/libfoo.so.1"),
    ),
    ("libbar", "amd64", "1", (), ("/lib", "/lib/native-tuple", "/lib/native-tuple/libbar.so.1")),
    (
        "unrelated",
        "amd64",
        "1",
        (),
        ("/lib", "/usr/lib", "/lib/native-tuple", "/usr/lib/native-tuple", "/usr/bin"),
    ),
    ("tool", "amd64", "1", ("Depends: awk",), ("/usr/bin/tool",)),
    ("mawk", "amd64", "1.3.4", ("Provides: awk",), ()),
    ("picky", "amd64", "1", ("Depends: absent | bee | cee",), ("/usr/bin/picky",)),
    ("bee", "amd64", "1", (), ()),
    ("cee", "amd64", "1", (), ()),
    ("versioned", "amd64", "1", ("Depends: old (>= 1:0) | new",), ("/usr/bin/versioned",)),
    ("old", "amd64", "2.0", (), ()),
    ("new", "amd64", "1:0.1", (), ()),
    (
        "colons",
        "amd64",
        "1",
        ("Depends: stale (>= 1:1.2:3) | epochs (>> 1:1.2:2-9)",),
        ("/usr/bin/colons",),
    ),
    ("stale", "amd64", "1:1.2:2-1", (), ()),
    ("epochs", "amd64", "1:1.2:3-1", (), ()),
    (
        "zlib1g",
        "arm64",
        "1:1.2.13",
        ("Multi-Arch: same", "Depends: libc6 (>= 2.14), helper, perl:any"),
        ("/usr/lib/foreign-tuple/libz.so.1",),
    ),
    ("helper", "amd64", "1", ("Multi-Arch: foreign",), ()),
    ("perl", "amd64", "5.36", ("Multi-Arch: allowed",), ()),
    ("user", "amd64", "1", ("Depends: data",), ("/usr/bin/user",)),
    ("data", "all", "1", ("Depends: libdata",), ()),
    ("libdata", "amd64", "1", ("Multi-Arch: same",), ()),
    ("libdata", "arm64", "1", ("Multi-Arch: same",), ()),
    ("libgtest-dev", "amd64", "1.12", ("Multi-Arch: same",), ("/usr/include/gtest/gtest.h",)),
    ("libgtest-dev", "arm64", "1.12", ("Multi-Arch: same",), ("/usr/include/gtest/gtest.h",)),
    ("which", "amd64", "1", (), ("/usr/bin/which",)),
    ("wrapper", "amd64", "1", (), ("/usr/bin/which",)),
)

FILES = (
    "usr/bin/made-up-g++-12",
    "usr/bin/interp",
    "usr/bin/ghost",
    "usr/bin/which",
    "usr/bin/which.real",
    "usr/bin/tool",
    "usr/bin/picky",
    "usr/bin/versioned",
    "usr/bin/colons",
    "usr/bin/user",
    "usr/lib/native-tuple/libc.so.6",
    "usr/lib/native-tuple/libfoo.so.1",
    "usr/lib/native-tuple/libbar.so.1",
    "usr/lib/foreign-tuple/libz.so.1",
    "usr/include/gtest/gtest.h",
    "usr/share/doc/docs/README",
)
LINKS = (
    ("bin", "usr/bin"),
    ("lib", "usr/lib"),
    ("usr/bin/c++", "/etc/alternatives/c++"),
    ("etc/alternatives/c++", "/usr/bin/g++"),
    ("usr/bin/g++", "g++-12"),
    ("usr/bin/g++-12", "made-up-g++-12"),
    ("proc/self/exe", "/usr/bin/ghost"),
)
# The runtime folder's own dpkg database, in ROOT/runtime.
RUNTIME_STATUS = (
    "Package: libc6-dev\nStatus: install ok installed\nArchitecture: amd64\n"
    "Version: 2.36-9+deb12u99\n\n"
)
# A .buildinfo that names libc6 twice: once without the build architecture, once with it.
TWICE = (
    "Format: 1.0\nBuild-Architecture: amd64\nInstalled-Build-Depends:\n"
    " libc6 (= 2.36-9+deb12u14),\n libc6:amd64 (= 2.36-9+deb12u15)\n"
    "Fetched-Build-Depends:\n libc6:amd64 (= 2.36-9+deb12u15)\n"
)


def make_system(root: Path) -> None:
    """The made-up system under ROOT: /usr merged, a dpkg database, and the files that its lists
    name."""
    for folder in (
        "usr/bin",
        "usr/lib/native-tuple",
        "usr/lib/foreign-tuple",
        "usr/include/gtest",
        "usr/share/doc/docs",
        "etc/alternatives",
        "proc/self",
        "var/lib/dpkg/info",
        "runtime",
    ):
        (root / folder).mkdir(parents=True, exist_ok=True)
    for link, target in LINKS:
        (root / link).symlink_to(target)
    (root / "usr/bin/script").write_text("#!/usr/bin/interp -x\n")
    for file in FILES:
        (root / file).write_text(f"{file}\n")
    admin = root / "var/lib/dpkg"
    status = []
    for name, architecture, version, fields, paths in PACKAGES:
        status.append(
            "".join(
                f"{line}\n"
                for line in (
                    f"Package: {name}",
                    "Status: install ok installed",
                    f"Architecture: {architecture}",
                    f"Version: {version}",
                    *fields,
                    "",
                )
            )
        )
        listed = f"{name}:{architecture}" if "Multi-Arch: same" in fields else name
        (admin / "info" / f"{listed}.list").write_text("".join(f"{p}\n" for p in ("/.", *paths)))
    (admin / "status").write_text("".join(status))
    (admin / "diversions").write_text("/usr/bin/which\n/usr/bin/which.real\nwrapper\n")
    (root / "runtime/status").write_text(RUNTIME_STATUS)
