"""The table of targets (cmake/targets.cmake), read in one place into records by the names of
their fields: its printout (`cmake -P cmake/targets.cmake`) names the fields of each kind of line
first, in a line "fields KIND FIELD...", whose last field takes the rest of the line."""

import dataclasses
import re
import types
import typing
from dataclasses import dataclass
from pathlib import Path

from pipeline.command import TOP, die, run


@dataclass(frozen=True)
class Target:
    name: str  # Debian's name of the architecture; windows-CPU for Windows
    system: str  # Linux or Windows
    triplet: str
    processor: str
    rpm: str | None  # RPM's architecture, None for no .rpm
    emulator: str | None  # None where this machine runs the programs itself
    link: str  # static-pie, static or dynamic
    deb: bool  # whether Debian's archive has the architecture
    flags: tuple[str, ...]  # the target's own compile flags
    preset: str  # release for this machine's target
    compiler: str
    packages: tuple[str, ...]  # what builds it, runs its programs and checks its packages

    @property
    def static(self) -> bool:
        return self.link.startswith("static")


@dataclass(frozen=True)
class Runtime:
    name: str  # the target's
    folder: str | None  # relative to the tree; None where the packages are installed here
    packages: tuple[str, ...]  # NAME:ARCH for a folder's


@dataclass(frozen=True)
class Image:
    name: str  # the target's
    architecture: str  # the OCI's, as Go names it
    variant: str | None


@dataclass(frozen=True)
class Table:
    targets: tuple[Target, ...]
    runtimes: tuple[Runtime, ...]
    images: tuple[Image, ...]
    compile_flags: dict[str, tuple[str, ...]]  # the hardening, by system
    link_flags: dict[str, tuple[str, ...]]

    def target(self, name: str) -> Target:
        for target in self.targets:
            if target.name == name:
                return target
        die(f"the table of targets has no target {name}")

    @property
    def native(self) -> Target:
        for target in self.targets:
            if target.preset == "release":
                return target
        die("the table of targets has no target that this machine is (preset release)")

    def runtime(self, name: str) -> Runtime | None:
        return next((runtime for runtime in self.runtimes if runtime.name == name), None)

    def image(self, name: str) -> Image | None:
        return next((image for image in self.images if image.name == name), None)


# The record that each kind of line is read into.
KINDS: dict[str, type] = {"target": Target, "runtime": Runtime, "image": Image}


def cell(kind: type, field: dataclasses.Field[object], word: str) -> object:
    """WORD of the table, as FIELD of KIND holds it: - is none, yes and no a truth, and a tuple
    the words between commas (or, where the field takes the rest of the line, blanks)."""
    declared = field.type
    optional = isinstance(declared, types.UnionType) and type(None) in typing.get_args(declared)
    listed = typing.get_origin(declared) is tuple
    what = f"{kind.__name__.lower()} {field.name}"
    if declared is bool:
        if word not in ("yes", "no"):
            die(f"the table of targets gives the {what} {word}, not yes or no")
        return word == "yes"
    if word == "-":
        if optional:
            return None
        if listed:
            return ()
        die(f"the table of targets leaves the {what} empty")
    if listed:
        return tuple(word.split(","))
    return word


def parse(text: str) -> Table:
    """The table from its printout TEXT."""
    fields: dict[str, list[str]] = {}
    records: dict[str, list[object]] = {kind: [] for kind in KINDS}
    hardening: dict[str, dict[str, tuple[str, ...]]] = {"compile": {}, "link": {}}
    for number, line in enumerate(text.splitlines(), 1):
        words = line.split()
        if not words:
            continue
        if words[0] == "fields":
            if len(words) < 3:
                die(f"the table's printout names no fields in its line {number}: {line}")
            fields[words[1]] = words[2:]
            continue
        kind, values = words[0], words[1:]
        names = fields.get(kind)
        if names is None:
            die(f"the table's printout has a {kind} line before a fields line names its fields")
        if len(values) < len(names) or (len(values) > len(names) and kind in KINDS):
            die(
                f"the table's printout has {len(values)} words in its line {number}, where its"
                f" fields line names {len(names)}: {line}"
            )
        # The last field takes the rest of the line.
        named = dict(zip(names[:-1], values))
        named[names[-1]] = " ".join(values[len(names) - 1 :])
        if kind in KINDS:
            record = KINDS[kind]
            wanted = {field.name: field for field in dataclasses.fields(record)}
            lacking = [name for name in wanted if name not in named]
            if lacking:
                die(f"the table's printout names no {', '.join(lacking)} of a {kind}")
            records[kind].append(
                record(**{name: cell(record, field, named[name]) for name, field in wanted.items()})
            )
        elif match := re.fullmatch(r"hardening-(compile|link)", kind):
            hardening[match[1]][named["system"]] = tuple(named["flags"].split())
    targets = tuple(target for target in records["target"] if isinstance(target, Target))
    if not targets:
        die("the table of targets lists no targets")
    return Table(
        targets=targets,
        runtimes=tuple(runtime for runtime in records["runtime"] if isinstance(runtime, Runtime)),
        images=tuple(image for image in records["image"] if isinstance(image, Image)),
        compile_flags=hardening["compile"],
        link_flags=hardening["link"],
    )


def read(top: Path = TOP) -> Table:
    """The table of the tree TOP, as its cmake/targets.cmake checks and prints it."""
    return parse(
        run(
            ["cmake", "-P", top / "cmake" / "targets.cmake"],
            what="cmake -P cmake/targets.cmake (the table of targets must be mended first)",
        )
    )


def read_as_data(tree: Path, checkout: Path = TOP) -> Table:
    """The table of another TREE (its cmake/targets.cmake and CMakePresets.json), read as data by
    this CHECKOUT's reader: nothing of TREE runs."""
    return parse(
        run(
            [
                "cmake",
                "-D",
                f"sequence_report_table_of={tree}",
                "-P",
                checkout / "cmake" / "targets.cmake",
            ],
            what=f"reading the table of {tree}",
        )
    )
