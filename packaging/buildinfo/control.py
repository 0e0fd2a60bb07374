#!/usr/bin/python3 -IB
"""What the build information of a release is made from and checked by, read as dpkg reads it:

  packaging/buildinfo/control packages [--root DIR] [--architectures ARCH,...] TRACE...
  packaging/buildinfo/control fetched FOLDER PACKAGE,...
  packaging/buildinfo/control fields FILE
  packaging/buildinfo/control twice FILE

packages prints, one a line and sorted as the C locale sorts, the Installed-Build-Depends entries
of the builds whose strace logs (packaging/buildinfo/trace) are TRACE: every package installed on
this machine that owns a file that they opened or executed, or a symbolic link on the way to one,
every Essential package, and what these depend on, as "NAME (= VERSION)", or
"NAME:ARCH (= VERSION)" for another architecture than this machine's. With --architectures, a
file of a package of none of ARCH, this machine's and all is not counted as used: a search for a
library opens every candidate to read its ELF class, so dpkg-shlibdeps, looking for an armel
library, opens the i386 ones that Wine brought, and uses none of them. --root reads the files and
dpkg's database under DIR, in place of this machine's.

fetched prints, in the same way, the Fetched-Build-Depends entries of a target's runtime: the
packages PACKAGE (NAME:ARCH) that were unpacked, never installed, into FOLDER, with a dpkg
database of their own (FOLDER/status), always with their architecture, since this machine may
have the same names at other versions.

fields prints the fields of the .buildinfo FILE, in its order, as lines "NAME<TAB>LINE": the text
after the colon, then each continuation line without its indent. A file that is not one deb822
paragraph, line for line, is refused, naming the line.

twice reads FILE with python3-debian's deb822.BuildInfo, as Debian's tools read a .buildinfo, and
prints each package and architecture that Installed-Build-Depends, or Fetched-Build-Depends,
names more than once (an entry without an architecture is the build architecture's), and exits 1
where it cannot read FILE so.
"""

import argparse
import os
import re
import stat
import sys
from collections.abc import Iterable, Iterator
from dataclasses import dataclass, field
from pathlib import Path
from typing import NoReturn

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # packaging/, the imports' root

import apt_pkg  # noqa: E402
from debian import deb822  # noqa: E402

from pipeline import buildinfo  # noqa: E402
from pipeline.command import die, entry  # noqa: E402

PROGRAM = "buildinfo/control"
USAGE = {
    "packages": "usage: packaging/buildinfo/control packages [--root DIR] [--architectures"
    " ARCH,...] TRACE...",
    "fetched": "usage: packaging/buildinfo/control fetched FOLDER PACKAGE,...",
    "fields": "usage: packaging/buildinfo/control fields FILE",
    "twice": "usage: packaging/buildinfo/control twice FILE",
}

apt_pkg.init()

# (NAME, ARCHITECTURE): an installed package.
Package = tuple[str, str]


@dataclass(frozen=True)
class Relation:
    """An alternative of a Depends-like field: a name, the architecture that it is qualified
    with (any, native, an architecture's name, or None), and apt's operator ("" for none) and
    version."""

    name: str
    qualifier: str | None
    operator: str
    version: str


def relations(value: str) -> list[list[Relation]]:
    """A Depends-like VALUE as its groups, each a list of its alternatives."""
    groups = []
    for group in apt_pkg.parse_depends(value, False):
        alternatives = []
        for name, version, operator in group:
            bare, _, qualifier = name.partition(":")
            alternatives.append(Relation(bare, qualifier or None, operator, version))
        groups.append(alternatives)
    return groups


def satisfies(version: str | None, operator: str, wanted: str) -> bool:
    if not operator:
        return True
    return version is not None and bool(apt_pkg.check_dep(version, operator, wanted))


def is_installed(status: str) -> bool:
    # Installed, though a trigger may be waiting to run.
    return status.split()[-1:] in (["installed"], ["triggers-pending"], ["triggers-awaited"])


@dataclass
class Installed:
    """What dpkg has installed under ROOT ("" for this machine): each package by (name,
    architecture) with its fields, and which packages own each path."""

    root: str
    packages: dict[Package, deb822.Deb822]
    native: str
    owners: dict[str, set[Package]]
    aliases: list[str]
    by_name: dict[str, list[Package]] = field(default_factory=dict)
    provided: dict[str, list[tuple[Package, str | None]]] = field(default_factory=dict)
    chains: dict[str, list[str]] = field(default_factory=dict)

    @classmethod
    def read(cls, root: str) -> "Installed":
        admin = root + "/var/lib/dpkg"
        try:
            with open(admin + "/status", encoding="utf-8") as status:
                paragraphs = list(deb822.Deb822.iter_paragraphs(status, use_apt_pkg=True))
        except OSError as error:
            die(f"cannot read dpkg's status: {error}")
        packages = {
            (str(fields["Package"]), str(fields["Architecture"])): fields
            for fields in paragraphs
            if is_installed(fields.get("Status", ""))
        }
        # dpkg itself is always of the machine's own architecture.
        native = next((architecture for name, architecture in packages if name == "dpkg"), None)
        if native is None:
            die(f"no dpkg is installed under {root or '/'}")
        # With /usr merged, /lib and /usr/lib are one folder, which packages name either way.
        aliases = [
            folder
            for folder in ("bin", "sbin", "lib", "lib32", "lib64", "libx32")
            if os.path.islink(f"{root}/{folder}")
            and os.path.realpath(f"{root}/{folder}") == os.path.realpath(f"{root}/usr/{folder}")
        ]
        installed = cls(root, packages, native, {}, aliases)
        installed.index(admin)
        return installed

    def index(self, admin: str) -> None:
        for package, fields in sorted(self.packages.items()):
            self.by_name.setdefault(package[0], []).append(package)
            for group in relations(fields.get("Provides", "")):
                self.provided.setdefault(group[0].name, []).append(
                    (package, group[0].version or None)
                )
        for package in self.packages:
            self.own(package, admin)
        self.divert(admin)

    def own(self, package: Package, admin: str) -> None:
        """PACKAGE's files, as its list names them: NAME:ARCH.list for a Multi-Arch: same one."""
        name, architecture = package
        for list_name in (f"{name}:{architecture}.list", f"{name}.list"):
            try:
                with open(f"{admin}/info/{list_name}", "rb") as listed:
                    paths = listed.read().decode("utf-8", "surrogateescape").split("\n")
            except OSError:
                continue
            for path in paths:
                if path:
                    self.owners.setdefault(self.canonical(path), set()).add(package)
            break

    def divert(self, admin: str) -> None:
        """A diverted path is the diverting package's file; the others' is where it was moved."""
        try:
            with open(admin + "/diversions", encoding="utf-8") as diversions:
                lines = diversions.read().split("\n")
        except OSError:
            lines = []
        for diverted, moved, by in zip(lines[0::3], lines[1::3], lines[2::3]):
            owners = self.owners.get(self.canonical(diverted), set())
            self.owners.setdefault(self.canonical(moved), set()).update(
                p for p in owners if p[0] != by
            )
            self.owners[self.canonical(diverted)] = {p for p in owners if p[0] == by}

    def canonical(self, path: str) -> str:
        # The link /lib itself is no package's; /usr/lib is every package's folder.
        for folder in self.aliases:
            if path.startswith(f"/{folder}/"):
                return "/usr" + path
        return path

    def chain(self, path: str) -> list[str]:
        """The paths that opening PATH goes through, link by link: each symbolic link that names
        the file itself, then the file that it ends at. Nothing where that is a folder or is no
        more; and a link to a folder on the way (/lib, with /usr merged) is no file's, however
        many packages list that folder."""
        if path not in self.chains:
            self.chains[path] = self.follow(path)
        return self.chains[path]

    def follow(self, path: str) -> list[str]:
        links = []
        hops = 0
        done = ""
        rest = [part for part in path.split("/") if part]
        mode: int = stat.S_IFDIR
        while rest:
            part = rest.pop(0)
            if part == ".":
                continue
            if part == "..":
                done = done.rpartition("/")[0]
                continue
            if not stat.S_ISDIR(mode):
                return []
            here = f"{done}/{part}"
            try:
                mode = os.lstat(self.root + here).st_mode
            except OSError:
                return []
            if stat.S_ISLNK(mode):
                hops += 1
                if hops > 40:
                    return []
                if not rest:
                    links.append(here)
                target = os.readlink(self.root + here)
                if target.startswith("/"):
                    done = ""
                rest = [part for part in target.split("/") if part] + rest
                mode = stat.S_IFDIR
            else:
                done = here
        return links + [done] if stat.S_ISREG(mode) else []

    def interpreter(self, path: str) -> str | None:
        """The interpreter that a script at PATH names in its first line, or None."""
        try:
            with open(self.root + path, "rb") as script:
                line = script.readline(256)
        except OSError:
            return None
        words = line[2:].split() if line.startswith(b"#!") else []
        return os.fsdecode(words[0]) if words and words[0].startswith(b"/") else None

    def one_architecture(self, owners: set[Package]) -> set[Package]:
        """OWNERS without the copies of a Multi-Arch: same package of other architectures than
        this machine's, which share its file (a header) byte for byte: the native one stands for
        them."""
        return {
            (name, architecture)
            for name, architecture in owners
            if architecture == self.native or (name, self.native) not in owners
        }

    def owners_of(self, path: str, executed: bool) -> set[Package]:
        """The packages that PATH is of, and for a script executed, its interpreter's."""
        found: set[Package] = set()
        for _ in range(4):
            visited = self.chain(path)
            for step in visited:
                found |= self.one_architecture(self.owners.get(self.canonical(step), set()))
            if not executed or not visited:
                break
            interpreter = self.interpreter(visited[-1])
            if interpreter is None:
                break
            path = interpreter
        return found

    def architecture_fits(self, package: Package, qualifier: str | None, depender: Package) -> bool:
        if self.packages[package].get("Multi-Arch") == "foreign" or qualifier == "any":
            return True
        wanted = self.native if qualifier == "native" else qualifier or depender[1]
        have = package[1]
        return (self.native if wanted == "all" else wanted) == (
            self.native if have == "all" else have
        )

    def satisfier(self, alternative: Relation, depender: Package) -> Package | None:
        """The installed package that satisfies ALTERNATIVE of DEPENDER's, or None: a package of
        its name, or else one that provides it."""
        fits = alternative.qualifier, depender
        for package in self.by_name.get(alternative.name, []):
            if self.architecture_fits(package, *fits) and satisfies(
                self.packages[package]["Version"], alternative.operator, alternative.version
            ):
                return package
        for package, provided in self.provided.get(alternative.name, []):
            if self.architecture_fits(package, *fits) and satisfies(
                provided, alternative.operator, alternative.version
            ):
                return package
        return None

    def closure(self, packages: Iterable[Package]) -> set[Package]:
        """PACKAGES, the Essential ones and everything that they depend on, the first installed
        alternative of each dependency."""
        result = set(packages) | {
            package for package, fields in self.packages.items() if fields.get("Essential") == "yes"
        }
        queue = sorted(result)
        while queue:
            package = queue.pop()
            fields = self.packages[package]
            for field_name in ("Pre-Depends", "Depends"):
                for group in relations(fields.get(field_name, "")):
                    for alternative in group:
                        found = self.satisfier(alternative, package)
                        if found:
                            if found not in result:
                                result.add(found)
                                queue.append(found)
                            break
        return result

    def entry(self, package: Package) -> buildinfo.Entry:
        """PACKAGE as Installed-Build-Depends names it: with its architecture where that is
        another than this machine's, or all."""
        name, architecture = package
        qualifier = None if architecture in (self.native, "all") else architecture
        return buildinfo.Entry(name, qualifier, str(self.packages[package]["Version"]))


# strace's line for a call that succeeded, its first string argument being the path, in C's
# escapes.
CALL = re.compile(
    r'^(?:\d+ +)?(execve|execveat|open|openat|openat2)\((?:[^"]*?, )?"((?:[^"\\]|\\.)*)".* = \d+$'
)
ESCAPE = re.compile(rb"\\(x[0-9a-fA-F]{2}|[0-7]{1,3}|.)")
NAMED_ESCAPES = {
    b"n": b"\n",
    b"t": b"\t",
    b"r": b"\r",
    b"v": b"\v",
    b"f": b"\f",
    b"a": b"\a",
    b"b": b"\b",
}
# What the kernel makes up, and a process's own view of itself (/proc/self is whoever reads it).
IGNORED = ("/proc/", "/sys/", "/dev/", "/run/")


def unescape(text: str) -> str:
    def one(match: re.Match[bytes]) -> bytes:
        code = match[1]
        if code[:1] == b"x":
            return bytes([int(code[1:], 16)])
        if code[:1].isdigit():
            return bytes([int(code, 8) & 0xFF])
        return NAMED_ESCAPES.get(code, code)

    return os.fsdecode(ESCAPE.sub(one, text.encode("utf-8", "surrogateescape")))


def traced(logs: Iterable[str]) -> dict[str, bool]:
    """The absolute paths that the logs show opened or executed, each with whether it was."""
    paths: dict[str, bool] = {}
    for log in logs:
        found = False
        try:
            with open(log, encoding="utf-8", errors="surrogateescape") as lines:
                for line in lines:
                    match = CALL.match(line)
                    if match:
                        path = unescape(match[2])
                        if path.startswith("/"):
                            paths[path] = paths.get(path, False) or match[1].startswith("exec")
                            found = True
        except OSError as error:
            die(f"cannot read the trace {log}: {error}")
        # Every traced command is executed by its path, at the least.
        if not found:
            die(
                f"{log} names no file opened or executed: it is no log of packaging/buildinfo/trace"
            )
    return paths


def used_packages(
    installed: Installed, traces: Iterable[str], architectures: Iterable[str] | None = None
) -> list[buildinfo.Entry]:
    """The Installed-Build-Depends entries of the builds traced in TRACES, sorted; a file of a
    package of none of ARCHITECTURES (where given), this machine's and all not counted."""
    used: set[Package] = set()
    for path, executed in traced(traces).items():
        if not path.startswith(IGNORED):
            used |= installed.owners_of(path, executed)
    if architectures is not None:
        kept = set(architectures) | {"all", installed.native}
        used = {package for package in used if package[1] in kept}
    return sorted({installed.entry(package) for package in installed.closure(used)}, key=str)


def fetched_packages(folder: str, wanted: Iterable[str]) -> list[buildinfo.Entry]:
    """The Fetched-Build-Depends entries of the runtime in FOLDER, WANTED its packages as
    NAME:ARCH, sorted."""
    try:
        with open(folder + "/status", encoding="utf-8") as status:
            unpacked = list(deb822.Deb822.iter_paragraphs(status, use_apt_pkg=False))
    except OSError as error:
        die(f"cannot read the runtime's dpkg status in {folder}: {error}")
    entries = set()
    for package in wanted:
        name, _, architecture = package.partition(":")
        versions = [
            fields["Version"]
            for fields in unpacked
            if fields.get("Package") == name and fields.get("Architecture") in (architecture, "all")
        ]
        if not architecture or not versions:
            die(
                f"the runtime in {folder} has no {package}: run packaging/install-prerequisites again"
            )
        entries.add(buildinfo.Entry(name, architecture, str(versions[0])))
    return sorted(entries, key=str)


def field_lines(path: str) -> Iterator[str]:
    """The lines of fields: NAME<TAB>LINE for each line of each field of the .buildinfo PATH."""
    try:
        with open(path, "rb") as file:
            text = file.read().decode("utf-8")
    except (OSError, UnicodeDecodeError) as error:
        die(f"cannot read {path} as UTF-8: {error}")
    for name, lines in buildinfo.lines(text, path):
        for line in lines:
            yield f"{name}\t{line}"


def repeated(path: str) -> list[str]:
    """Each package and architecture that a field of packages of the .buildinfo PATH names more
    than once, as deb822.BuildInfo reads it, with how many times."""
    try:
        with open(path, encoding="utf-8") as file:
            record = deb822.BuildInfo(file)
    except (OSError, UnicodeDecodeError, ValueError) as error:
        die(f"deb822.BuildInfo cannot read {path}: {error}")
    native = record.get("Build-Architecture", "")
    found = []
    for field_name in ("Installed-Build-Depends", "Fetched-Build-Depends"):
        if not record.get(field_name, "").strip():
            continue
        seen: dict[str, int] = {}
        for group in deb822.PkgRelation.parse_relations(record[field_name]):
            for relation in group:
                key = f"{relation['name']}:{relation['archqual'] or native}"
                seen[key] = seen.get(key, 0) + 1
        found += [
            f"{field_name}: {key} {count} times" for key, count in sorted(seen.items()) if count > 1
        ]
    return found


class Arguments(argparse.ArgumentParser):
    """A command's options, refused in the one usage line that it always gave."""

    def __init__(self, command: str) -> None:
        super().__init__(
            prog=f"packaging/buildinfo/control {command}", add_help=False, allow_abbrev=False
        )
        self.usage_line = USAGE[command]

    def error(self, message: str) -> NoReturn:
        die(self.usage_line)


def packages(arguments: list[str]) -> int:
    parser = Arguments("packages")
    parser.add_argument("--root", default="")
    parser.add_argument("--architectures")
    parser.add_argument("traces", nargs="+")
    options = parser.parse_args(arguments)
    architectures = None
    if options.architectures is not None:
        architectures = [a for a in options.architectures.split(",") if a]
    installed = Installed.read(options.root.rstrip("/"))
    sys.stdout.write(
        "".join(f"{e}\n" for e in used_packages(installed, options.traces, architectures))
    )
    return 0


def fetched(arguments: list[str]) -> int:
    if len(arguments) != 2:
        die(USAGE["fetched"])
    folder, wanted = arguments
    listed = fetched_packages(folder, [package for package in wanted.split(",") if package])
    sys.stdout.write("".join(f"{e}\n" for e in listed))
    return 0


def fields(arguments: list[str]) -> int:
    if len(arguments) != 1:
        die(USAGE["fields"])
    sys.stdout.write("".join(f"{line}\n" for line in field_lines(arguments[0])))
    return 0


def twice(arguments: list[str]) -> int:
    if len(arguments) != 1:
        die(USAGE["twice"])
    sys.stdout.write("".join(f"{line}\n" for line in repeated(arguments[0])))
    return 0


COMMANDS = {"packages": packages, "fetched": fetched, "fields": fields, "twice": twice}


def main(arguments: list[str]) -> int:
    if not arguments or arguments[0] not in COMMANDS:
        die("usage: packaging/buildinfo/control packages|fetched|fields|twice ...")
    return COMMANDS[arguments[0]](arguments[1:])


if __name__ == "__main__":
    entry(PROGRAM, main)
