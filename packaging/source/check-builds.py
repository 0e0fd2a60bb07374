#!/usr/bin/python3 -IB
"""Builds the release's source archive the ways that others build it, and checks what each gets:

  packaging/source/check-builds [SOURCE_ARCHIVE [DIST]]

(by default build/dist/sequence-report-VERSION.tar.gz and build/dist, which packaging/release
made; packaging/check-release runs this too)

- a distribution's plain configure, cmake -S . -B build: a dynamic PIE that prints the line;
- the README's cmake --workflow --preset program: a static-pie program that prints the line;
- a packager's plain cross configure, with only the usual CMake variables, for a dynamic target
  of cmake/targets.cmake: packages named and labelled for that target;
- a cross build with no emulator, for a static-pie target: no warning, and no link probe that runs
  a target program;
- a packager named with an rpm macro in it: taken as it stands, never run;
- the README's package commands: the release's own packages, byte for byte (an .rpm but for
  its signature, where the release was signed).
"""

import argparse
import hashlib
import os
import re
import struct
import subprocess
import sys
import tarfile
import tempfile
import traceback
from collections.abc import Callable, Sequence
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # packaging/, the imports' root

from pipeline import table  # noqa: E402
from pipeline.checks import Checks, prints_line  # noqa: E402
from pipeline.command import TOP, Refusal, die, entry, run  # noqa: E402

PROGRAM = "source/check-builds"
# The builds' messages untranslated, so that a warning is found in any locale.
UNTRANSLATED = {"LC_ALL": "C.UTF-8", "LANGUAGE": ""}


@dataclass
class Output:
    """What one way of building says, kept until the ways before it have said theirs."""

    lines: list[str] = field(default_factory=list)

    def say(self, line: str) -> None:
        self.lines.append(line)

    def ok(self, what: str) -> None:
        self.say(f"ok:   {what}")

    def fail(self, what: str) -> None:
        self.say(f"FAIL: {what}")

    def check(self, good: bool, passed: str, failed: str) -> bool:
        (self.ok if good else self.fail)(passed if good else failed)
        return good

    def prints_line(self, command: Sequence[str | Path]) -> bool:
        """Whether COMMAND prints the line; where not, what it did instead is said."""
        instead = prints_line(command)
        if instead is not None:
            self.say(instead)
        return instead is None


@dataclass(frozen=True)
class Packager:
    """What every way shares: the source archive, the release, its packager and date."""

    archive: Path
    dist: Path
    contact: str
    epoch: str
    scratch: Path

    def unpack(self, name: str) -> Path:
        """A fresh copy of the archive's tree, in the scratch folder NAME."""
        into = self.scratch / name
        into.mkdir(parents=True)
        subprocess.run(
            ["tar", "-xzf", str(self.archive), "-C", str(into), "--strip-components=1"],
            stdin=subprocess.DEVNULL,
        )
        return into

    def logged(
        self,
        output: Output,
        log: str,
        commands: Sequence[Sequence[str | Path]],
        *,
        cwd: Path | None = None,
        env: dict[str, str] | None = None,
    ) -> bool:
        """Runs COMMANDS one after the other, until one fails, with their output in the scratch
        folder's LOG, whose last lines are said where one fails."""
        path = self.scratch / log
        with open(path, "wb") as kept:
            for command in commands:
                status = subprocess.run(
                    [str(word) for word in command],
                    cwd=cwd,
                    env={**os.environ, **(env or {})},
                    stdin=subprocess.DEVNULL,
                    stdout=kept,
                    stderr=subprocess.STDOUT,
                ).returncode
                if status != 0:
                    break
        if status == 0:
            return True
        text = path.read_text(errors="replace")
        output.lines.extend(text.splitlines()[-30:])
        return False


def interpreted(path: Path) -> bool | None:
    """Whether the ELF file PATH names a program interpreter (PT_INTERP), as a dynamically linked
    program does and a static-pie one does not; None where it is no ELF file that can be read."""
    try:
        with open(path, "rb") as elf:
            header = elf.read(64)
            if len(header) < 52 or header[:4] != b"\x7fELF" or header[4] not in (1, 2):
                return None
            wide, order = header[4] == 2, "<" if header[5] == 1 else ">"
            if wide:
                offset, size, count = struct.unpack_from(f"{order}Q14xHH", header, 32)
            else:
                offset, size, count = struct.unpack_from(f"{order}I10xHH", header, 28)
            elf.seek(offset)
            table_bytes = elf.read(size * count)
    except OSError:
        return None
    if size < 4 or len(table_bytes) < size * count:
        return None
    return any(
        struct.unpack_from(f"{order}I", table_bytes, number * size)[0] == 3
        for number in range(count)
    )


def archive_names(archive: Path) -> list[str] | None:
    """The files and links of ARCHIVE, without its top folder, sorted; None where it cannot be
    read."""
    prefix = archive.name.removesuffix(".tar.gz") + "/"
    try:
        with tarfile.open(archive, "r:gz") as tar:
            names = [entry.name for entry in tar.getmembers() if not entry.isdir()]
    except (OSError, EOFError, tarfile.TarError):
        return None
    return sorted(name.removeprefix(prefix) for name in names)


def committed_names() -> list[str]:
    listed = run(["git", "-C", TOP, "ls-files", "-z"]).split("\0")
    return sorted(name for name in listed if name)


@dataclass(frozen=True)
class Chosen:
    """The first dynamic target and the first static-pie one that this machine emulates."""

    dynamic: table.Target | None
    static: table.Target | None


def chosen(targets: table.Table) -> Chosen:
    dynamic = static = None
    for target in targets.targets:
        if target.system != "Linux" or target.emulator is None:
            continue
        if target.link == "dynamic" and target.deb:
            dynamic = dynamic or target
        elif target.link == "static-pie":
            static = static or target
    return Chosen(dynamic, static)


def rpm_query(package: Path, *words: str) -> str | None:
    result = subprocess.run(
        ["rpm", "-qp", *words, str(package)],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
    )
    return result.stdout if result.returncode == 0 else None


def payload_sum(package: Path) -> str | None:
    result = subprocess.run(
        ["rpm2cpio", str(package)], stdin=subprocess.DEVNULL, capture_output=True
    )
    return hashlib.sha256(result.stdout).hexdigest() if result.returncode == 0 else None


def same_package(built: Path, released: Path) -> bool:
    """Whether two packages are the same: byte for byte, or for an .rpm that the release
    signed, but for the signature: the same header and the same payload, each read."""
    if released.is_file() and built.read_bytes() == released.read_bytes():
        return True
    if built.suffix != ".rpm" or not released.is_file():
        return False
    pairs = [
        (
            rpm_query(built, "--qf", "%{SHA256HEADER}"),
            rpm_query(released, "--qf", "%{SHA256HEADER}"),
        ),
        (payload_sum(built), payload_sum(released)),
    ]
    return all(mine is not None and mine == theirs for mine, theirs in pairs)


def plain_configure(packager: Packager, chose: Chosen, output: Output) -> None:
    tree = packager.unpack("plain")
    build = tree / "build"
    if not packager.logged(
        output,
        "plain.log",
        [
            ["cmake", "-S", tree, "-B", build, "-G", "Ninja"],
            ["cmake", "--build", build, "--target", "sequence-report"],
        ],
    ):
        output.fail("a plain configure and build of the source archive failed")
        return
    program = build / "sequence-report"
    output.check(
        interpreted(program) is True,
        "a plain configure links a dynamic PIE",
        "a plain configure does not link dynamically",
    )
    output.check(
        output.prints_line([program]),
        "which prints the line",
        "the plain build does not print the line",
    )


def program_preset(packager: Packager, chose: Chosen, output: Output) -> None:
    tree = packager.unpack("program")
    if not packager.logged(
        output, "program.log", [["cmake", "--workflow", "--preset", "program"]], cwd=tree
    ):
        output.fail("cmake --workflow --preset program failed on the source archive")
        return
    program = tree / "build/program/sequence-report"
    output.check(
        interpreted(program) is False,
        "cmake --workflow --preset program links static-pie",
        "the program preset does not link static-pie",
    )
    output.check(
        output.prints_line([program]),
        "which prints the line",
        "the program preset's build does not print the line",
    )


def cross_configure(tree: Path, target: table.Target) -> list[str | Path]:
    """A packager's plain configure of TREE for TARGET: only the usual CMake variables."""
    return [
        *("cmake", "-S", tree, "-B", tree / "build", "-G", "Ninja", "-DCMAKE_SYSTEM_NAME=Linux"),
        f"-DCMAKE_SYSTEM_PROCESSOR={target.processor}",
        f"-DCMAKE_CXX_COMPILER={target.triplet}-g++",
        "-DCMAKE_BUILD_TYPE=Release",
    ]


def packager_cross(packager: Packager, chose: Chosen, output: Output) -> None:
    target = chose.dynamic
    if target is None:
        return
    name, triplet = target.name, target.triplet
    tree = packager.unpack(f"plain-{name}")
    build = tree / "build"
    # The target's libraries, which its Depends are computed from: a packager's machine has
    # them installed through multiarch; this one only in their folder, which the build finds.
    runtime = TOP / "build/runtime" / name
    if runtime.is_dir():
        (build / "runtime").mkdir(parents=True, exist_ok=True)
        run(["cp", "-a", runtime, build / "runtime/"])
    configure = [
        *cross_configure(tree, target),
        "-DBUILD_TESTING=OFF",
        f"-DCPACK_PACKAGE_CONTACT={packager.contact}",
    ]
    if not (
        packager.logged(output, f"plain-{name}.log", [configure, ["cmake", "--build", build]])
        and packager.logged(
            output,
            f"plain-{name}-cpack.log",
            [["cpack", "-G", "DEB"], ["cpack", "-G", "RPM"]],
            cwd=build,
        )
    ):
        output.fail(f"a packager's plain {triplet} configure, build and cpack failed")
        return
    debs = sorted(build.glob(f"sequence-report_*_{name}.deb"))
    output.check(
        len(debs) == 1 and deb_field(debs[0], "Architecture") == name,
        f"a packager's plain {triplet} configure makes a .deb labelled {name}",
        f"a packager's plain {triplet} configure made no sequence-report_*_{name}.deb labelled {name}",
    )
    rpm = target.rpm or "-"
    output.check(
        any(build.glob(f"sequence-report-*-1.{rpm}.rpm")),
        f"and an .rpm for {rpm}",
        f"a packager's plain {triplet} configure made no .rpm for {rpm}",
    )
    evil_packager(packager, tree, output)


def evil_packager(packager: Packager, tree: Path, output: Output) -> None:
    # rpmbuild expands %(...) by running it, so an unescaped contact would run a command.
    build = tree / "build"
    marker = packager.scratch / "macro-ran"
    evil = f"Evil %(touch {marker}) <evil@example.org>"
    for old in build.glob("sequence-report-*.rpm"):
        old.unlink()
    if not (
        packager.logged(
            output,
            "evil.log",
            [["cmake", "-S", tree, "-B", build, f"-DCPACK_PACKAGE_CONTACT={evil}"]],
        )
        and packager.logged(output, "evil-cpack.log", [["cpack", "-G", "RPM"]], cwd=build)
    ):
        output.fail("no .rpm for a packager with a % in the name")
        return
    rpms = sorted(build.glob("sequence-report-*.rpm"))
    named = len(rpms) == 1 and rpm_query(rpms[0], "--qf", "%{PACKAGER}") == evil
    changelog = rpm_query(rpms[0], "--changelog") if rpms else None
    output.check(
        not marker.exists() and named and changelog is not None and evil in changelog,
        "a packager with an rpm macro in the name is taken as it stands",
        "the packager's macro ran, or the .rpm does not name the packager as given",
    )


def no_emulator(packager: Packager, chose: Chosen, output: Output) -> None:
    target = chose.static
    if target is None or target.emulator is None:
        return
    triplet = target.triplet
    tree = packager.unpack(f"no-emulator-{target.name}")
    build = tree / "build"
    configure = [*cross_configure(tree, target), "-DSEQUENCE_REPORT_STATIC=ON"]
    log = "no-emulator.log"
    if not packager.logged(output, log, [configure, ["cmake", "--build", build]], env=UNTRANSLATED):
        output.fail(f"a cross build for {triplet} with no emulator failed")
        return
    warnings = warning_lines((packager.scratch / log).read_text(errors="replace"))
    output.check(
        not warnings,
        f"a cross build for {triplet} with no emulator gives no warning",
        f"a cross build for {triplet} with no emulator gave a warning: {chr(10).join(warnings)}",
    )
    output.check(
        output.prints_line([target.emulator, build / "sequence-report"]),
        f"and its program prints the line under {target.emulator}",
        f"the {triplet} build with no emulator does not print the line",
    )


def warning_lines(log: str) -> list[str]:
    return [line for line in log.splitlines() if re.search("warning", line, re.IGNORECASE)]


def readme_packages(packager: Packager, chose: Chosen, output: Output) -> None:
    # The README's commands, with the release's packager and date, after the runtime that
    # packaging/install-prerequisites fetched for this checkout (the same that it would fetch).
    tree = packager.unpack("readme")
    # As linux/README.md gives them for a user other than root, so that the tarball is root's.
    packing = [] if os.getuid() == 0 else ["unshare", "--map-root-user"]
    (tree / "build").mkdir(parents=True, exist_ok=True)
    if (TOP / "build/runtime").is_dir():
        run(["cp", "-a", TOP / "build/runtime", tree / "build/"])
    dated = {"SOURCE_DATE_EPOCH": packager.epoch}
    configure = ["cmake", "--preset", "release", f"-DCPACK_PACKAGE_CONTACT={packager.contact}"]
    if not (
        packager.logged(output, "readme.log", [configure], cwd=tree, env=dated)
        and packager.logged(
            output,
            "package.log",
            [[*packing, "cmake", "--workflow", "--preset", "package"]],
            cwd=tree,
            env=dated,
        )
    ):
        output.fail("the README's package workflow failed on the source archive")
        return
    same = True
    for suffix in ("deb", "rpm", "tar.gz"):
        packages = sorted((tree / "build/release").glob(f"sequence-report[-_]*.{suffix}"))
        if not packages:
            output.fail(f"the package workflow made no sequence-report[-_]*.{suffix}")
            same = False
        for package in packages:
            if not same_package(package, packager.dist / package.name):
                output.fail(f"{package.name} from the package workflow differs from the release's")
                same = False
    if same:
        output.ok("the README's package workflow makes the release's packages")


def deb_field(deb: Path, name: str) -> str | None:
    result = subprocess.run(
        ["dpkg-deb", "-f", str(deb), name],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
    )
    return result.stdout.strip() if result.returncode == 0 else None


Way = Callable[[Packager, Chosen, Output], None]
WAYS: list[Way] = [plain_configure, program_preset, packager_cross, no_emulator, readme_packages]


def attempt(way: Way, packager: Packager, chose: Chosen) -> tuple[Output, bool]:
    """WAY's output, and whether it came to its end."""
    output = Output()
    try:
        way(packager, chose, output)
    except Refusal as refusal:
        output.say(f"      {refusal}")
        return output, False
    except Exception:
        output.lines.extend(traceback.format_exc().splitlines())
        return output, False
    return output, True


def default_archive(dist: Path) -> Path | None:
    found = sorted(
        path
        for path in dist.glob("sequence-report-[0-9]*.tar.gz")
        if re.fullmatch(r"sequence-report-[0-9.]+\.tar\.gz", path.name)
    )
    return found[0] if found else None


def read_table() -> table.Table:
    result = subprocess.run(
        ["cmake", "-P", "cmake/targets.cmake"],
        cwd=TOP,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        text=True,
    )
    if result.returncode != 0:
        die("cmake -P cmake/targets.cmake failed; the table of targets must be mended first")
    return table.parse(result.stdout)


def main(arguments: list[str]) -> int:
    parser = argparse.ArgumentParser(prog="packaging/source/check-builds")
    parser.add_argument("archive", nargs="?", metavar="SOURCE_ARCHIVE")
    parser.add_argument("dist", nargs="?", default="build/dist", metavar="DIST")
    given = parser.parse_args(arguments)
    dist = TOP / given.dist
    archive = TOP / given.archive if given.archive else default_archive(dist)
    if archive is None or not archive.is_file():
        die(f"no source archive in {given.dist}; run packaging/release first")
    archive, dist = archive.resolve(), dist.resolve()
    targets = read_table()
    epoch = (
        os.environ.get("SOURCE_DATE_EPOCH")
        or run(["git", "-C", TOP, "log", "-1", "--format=%ct"]).strip()
    )
    debs = sorted(dist.glob("sequence-report_*.deb"))
    contact = deb_field(debs[0], "Maintainer") if debs else None
    if contact is None:
        die(f"no .deb in {dist} to take the packager from")
    checks = Checks(PROGRAM)
    print("== The source archive, built as others build it", flush=True)
    if archive_names(archive) == committed_names():
        checks.ok("the source archive holds the committed tree")
    else:
        checks.fail("the source archive is not the committed tree")
    chose = chosen(targets)
    if chose.dynamic is None:
        checks.fail("the table has no emulated dynamic Linux target to build as a packager would")
    if chose.static is None:
        checks.fail("the table has no emulated static-pie Linux target to build with no emulator")
    with tempfile.TemporaryDirectory() as folder:
        packager = Packager(archive, dist, contact, epoch, Path(folder))
        # Each way on its own; they run side by side, and their output is shown in order.
        with ThreadPoolExecutor(len(WAYS)) as pool:
            results = [pool.submit(attempt, way, packager, chose) for way in WAYS]
            for way, result in zip(WAYS, results):
                output, ended = result.result()
                text = "".join(f"{line}\n" for line in output.lines)
                print(text, end="", flush=True)
                checks.add(text)
                if not ended:
                    checks.fail(f"{way.__name__} stopped before its end")
    return checks.finish()


if __name__ == "__main__":
    entry(PROGRAM, main)
