#!/usr/bin/python3 -IB
"""Checks that packaging/release refuses, before it builds anything, what it cannot make well,
each time in one line that names the fix, with status 1, and with no build/dist or
build/release-builds left behind: a checkout under a path with a blank or a %, which rpmbuild
cannot take; a static program whose runtime is missing or older than the archive's (a package
list of its own with a newer glibc stands in for the archive); a compiler that is not on PATH;
and one on PATH that compiles for another target; and an Authenticode certificate that cannot
be read, whose key is another's, that is not for code signing (msCodeCom alone among them),
that is not valid yet, or not at the signing time, or whose chain has an expired intermediate
or does not link up; and a runtime that apt offers no candidate of, from empty lists or from an
architecture that dpkg has not added (apt's and dpkg's configuration without it); a user other
than root who may make no user namespace (a user of a namespace of its own, and an unshare that
the kernel refuses); and, of the ways a rebuild makes a release, parts that it has not, a
source archive given to a checkout, signatures from a release beside a key, and a tree unpacked
from a source archive without the archive, without SOURCE_DATE_EPOCH or with another tree's
archive. Each runs in a fresh clone of the commit checked out, with the runtime that this
checkout fetched. Then that install-prerequisites' plan refuses a target's library that the
archive lacks:

  packaging/refusals/check      (packaging/check-release runs it)
"""

import argparse
import datetime
import gzip
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
from collections.abc import Callable, Iterable
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # packaging/, the imports' root

import apt_pkg  # noqa: E402

from pipeline.archive import folder_versions, native_architecture  # noqa: E402
from pipeline.certificates import throwaway_certificate, years_on  # noqa: E402
from pipeline.checks import Checks  # noqa: E402
from pipeline.command import TOP, Refusal, die, entry, run  # noqa: E402
from pipeline.plan import check_plan  # noqa: E402
from pipeline.table import Table, read  # noqa: E402

PROGRAM = "refusals/check"
CONTACT = "Check <check@example.org>"
# Long enough for a release to reach any of its refusals, which all come before its builds.
TIMEOUT = "120"


@dataclass(frozen=True)
class Facts:
    """What the cases take from the table and this machine."""

    hidden: str  # a cross compiler to hide from PATH
    impostor: str  # one whose name this machine's g++ stands in for
    unadded: str  # a static target's architecture other than this machine's
    machine: str  # the triplet that this machine's g++ compiles for


@dataclass(frozen=True)
class Case:
    """A refusal of packaging/release: NAME, as its clone's failure names it; WHAT it tries; the
    words that its one line must hold; the clone it runs in, after the cases before it there,
    and the folder of that clone's scratch where it runs, where not the clone itself; the
    release's own options; and the environment set and unset for it."""

    name: str
    what: str
    expected: str
    clone: str
    within: str | None = None
    options: tuple[str, ...] = ()
    environment: dict[str, str] = field(default_factory=dict)
    unset: tuple[str, ...] = ()
    # The words that the release runs under.
    within_words: tuple[str, ...] = ()


# The clones made with no runtime.
BARE = ("bare",)


def cross_compilers(table: Table) -> tuple[str, str]:
    """The compilers of two targets from the table, other than this machine's: one to hide from
    PATH, one to stand in for by this machine's own."""
    compilers = [target.compiler for target in table.targets if target.preset != "release"]
    if len(compilers) < 2:
        die("cmake/targets.cmake has fewer than two cross targets to check with")
    return compilers[-1], compilers[0]


def unadded_architecture(table: Table, native: str) -> str:
    """A static target's architecture other than this machine's, for dpkg not to have added."""
    for runtime in table.runtimes:
        if runtime.folder is None or not runtime.packages:
            continue
        architecture = runtime.packages[0].partition(":")[2]
        if architecture and architecture != native:
            return architecture
    die("cmake/targets.cmake has no static target of another architecture to check with")


def lacking_library(table: Table) -> str:
    """A library that no archive has, of the architecture of a static target's runtime."""
    for runtime in table.runtimes:
        if runtime.folder is not None and runtime.packages:
            _, colon, architecture = runtime.packages[0].partition(":")
            return f"libsequence-report-lacking{colon}{architecture}"
    die("cmake/targets.cmake has no static target's runtime to check with")


def cases(scratch: Path, facts: Facts, version: str) -> list[Case]:
    """Every case, in the order that the check shows them."""
    unpacked = f"unpacked/sequence-report-{version}"
    archive = str(scratch / f"sequence-report-{version}.tar.gz")
    apt = scratch / "apt"

    def authenticode(
        what: str, cert: str, key: str, expected: str, environment: dict[str, str] | None = None
    ) -> Case:
        return Case(
            f"authenticode-{re.sub('[^a-z]', '', what.lower())}",
            f"an Authenticode certificate {what}",
            expected,
            "authenticode",
            options=(
                "--authenticode-cert",
                str(scratch / cert),
                "--authenticode-key",
                str(scratch / key),
            ),
            environment=environment or {},
        )

    def prefixed(folder: str) -> dict[str, str]:
        return {"PATH": f"{scratch / folder}:{os.environ.get('PATH', '')}"}

    return [
        Case(
            "only-unknown",
            "--only a part that the release has not",
            "--only takes parts of the release",
            "rebuild",
            options=("--only", "amd64,nothing"),
        ),
        Case(
            "archive-in-checkout",
            "--source-archive in a checkout",
            "a checkout makes its own",
            "rebuild",
            options=("--source-archive", archive),
        ),
        Case(
            "signatures-and-key",
            "--signatures-from with a key",
            "give no key or certificate with it",
            "rebuild",
            options=(
                "--signatures-from",
                str(scratch / "released"),
                "--sign-key-file",
                str(scratch / "signing.key"),
            ),
        ),
        Case(
            "unpacked-no-archive",
            "an unpacked tree without --source-archive",
            "is no git checkout",
            "rebuild",
            within=unpacked,
        ),
        Case(
            "unpacked-no-date",
            "an unpacked tree without SOURCE_DATE_EPOCH",
            "set SOURCE_DATE_EPOCH",
            "rebuild",
            within=unpacked,
            options=("--source-archive", archive),
            unset=("SOURCE_DATE_EPOCH",),
        ),
        Case(
            "unpacked-other-archive",
            "an unpacked tree with another tree's archive",
            "is not the source archive that",
            "rebuild",
            within=unpacked,
            options=("--source-archive", str(scratch / "other" / Path(archive).name)),
            environment={"SOURCE_DATE_EPOCH": "946684800"},
        ),
        Case("blank", "a path with a blank", "with a blank or a %", "with blank/sequence-report"),
        Case("percent", "a path with a %", "with a blank or a %", "100%/sequence-report"),
        Case(
            "outdated",
            "a runtime older than the archive's",
            "older than the archive's",
            "outdated",
            environment={"APT_CONFIG": str(apt / "newer" / "apt.conf")},
        ),
        Case(
            "nocandidate",
            "no candidate in apt's lists",
            "offers no candidate of it to compare with; give it one with: sudo apt-get update (or",
            "no-candidates",
            environment={"APT_CONFIG": str(apt / "no-candidate" / "apt.conf")},
        ),
        Case(
            "unadded",
            f"no candidate, {facts.unadded} not added to dpkg",
            f"give it one with: sudo dpkg --add-architecture {facts.unadded} && sudo apt-get"
            " update (or",
            "unadded-architecture",
            environment={
                "APT_CONFIG": str(apt / "unadded" / "apt.conf"),
                "DPKG_ADMINDIR": str(apt / "unadded" / "dpkg"),
            },
        ),
        # A user's release packs as root of a user namespace, which the kernel refuses here: the
        # release runs as a user other than root (the machine's user, as 1000 in a namespace of
        # its own, who owns the clone there), and the unshare on PATH is refused.
        Case(
            "no-user-namespace",
            "a user who may make no user namespace",
            "builder cannot make one here (unshare: unshare failed: Operation not permitted):"
            " release as root",
            "no-user-namespace",
            options=("--only", "amd64"),
            environment=prefixed("no-namespace"),
            within_words=(
                "/usr/bin/unshare",
                "--user",
                "--map-user=1000",
                "--map-group=1000",
                "--",
            ),
        ),
        Case(
            "bare",
            "no runtime fetched",
            "fetch it with: sudo packaging/install-prerequisites",
            "bare",
        ),
        Case(
            "hidden",
            f"{facts.hidden} not on PATH",
            f"{facts.hidden}, is not on PATH",
            "hidden",
            environment={"PATH": f"{scratch / 'hidden-path'}:/usr/sbin:/sbin"},
        ),
        Case(
            "impostor",
            f"{facts.impostor} on PATH is this machine's g++",
            f"compiles for {facts.machine}",
            "impostor",
            environment={"PATH": f"{scratch / 'path'}:/usr/sbin:/sbin"},
        ),
        authenticode(
            "unreadable",
            "missing.pem",
            "signing.key",
            f"cannot read {scratch / 'missing.pem'}",
        ),
        authenticode(
            "another's key",
            "signing.pem",
            "other.key",
            "is not the key of the certificate",
        ),
        authenticode(
            "not for code signing",
            "server.pem",
            "signing.key",
            "does not allow code signing",
        ),
        authenticode(
            "for msCodeCom alone",
            "commercial.pem",
            "commercial.key",
            f"{scratch / 'commercial.pem'}, CN=msCodeCom alone, does not allow code signing",
        ),
        authenticode(
            "not yet valid",
            "later.pem",
            "later.key",
            f"the 1st certificate of {scratch / 'later.pem'}, CN=valid next year, is not valid"
            " before",
        ),
        authenticode(
            "valid now but not at the signing time",
            "signing.pem",
            "signing.key",
            "CN=check, is valid from",
            {"SOURCE_DATE_EPOCH": "946684800"},
        ),
        authenticode(
            "with an expired intermediate",
            "expired-chain.pem",
            "leaf.key",
            f"the 2nd certificate of {scratch / 'expired-chain.pem'}, CN=expired intermediate,"
            " has expired",
        ),
        authenticode(
            "whose chain does not link up",
            "unlinked-chain.pem",
            "leaf.key",
            "CN=leaf of the expired, is not issued by the 2nd, CN=unrelated CA",
        ),
    ]


# apt's configuration for a case, a file that apt reads first of all where APT_CONFIG names it,
# so that the machine's own settings still hold where it sets nothing. Each has a cache folder of
# its own, where apt would otherwise keep one beside the machine's.


def apt_configuration(folder: Path, settings: Iterable[str]) -> None:
    (folder / "cache").mkdir(parents=True, exist_ok=True)
    lines = [f'Dir::Cache "{folder / "cache"}/";', *settings]
    (folder / "apt.conf").write_text("".join(f"{line}\n" for line in lines), encoding="utf-8")


def without_lists(folder: Path) -> None:
    """Lists that are empty, as before a first apt-get update: apt offers no candidate but what
    is installed here."""
    (folder / "lists" / "partial").mkdir(parents=True)
    apt_configuration(folder, [f'Dir::State::lists "{folder / "lists"}/";'])


def without_architecture(folder: Path, unadded: str) -> None:
    """apt and dpkg without UNADDED, as where dpkg never added it: apt reads none of its lists,
    and dpkg does not name it. dpkg's folder of its own holds the list of its architectures and
    links to the machine's database, which it only reads."""
    kept = [name for name in apt_pkg.get_architectures() if name != unadded]
    listed = " ".join(f'"{name}";' for name in kept)
    apt_configuration(folder, ["#clear APT::Architectures;", f"APT::Architectures {{ {listed} }};"])
    dpkg = folder / "dpkg"
    (dpkg / "updates").mkdir(parents=True)
    native = native_architecture()
    (dpkg / "arch").write_text(
        "".join(f"{name}\n" for name in kept if name != native), encoding="utf-8"
    )
    database = Path(apt_pkg.config.find_file("Dir::State::status")).parent
    for name in ("status", "info"):
        (dpkg / name).symlink_to(database / name)


def newer_package(package: str, version: str) -> str:
    """A Packages file that offers PACKAGE (NAME:ARCH) newer than VERSION."""
    name, _, architecture = package.partition(":")
    return (
        f"Package: {name}\nVersion: {version}+1\nArchitecture: {architecture}\n"
        f"Multi-Arch: same\nFilename: ./{name}.deb\nSize: 1\nDescription: a newer {name}\n"
    )


def with_newer(folder: Path, package: str, version: str) -> None:
    """The machine's lists, and a local repository's list that offers PACKAGE newer than
    VERSION. apt-get update fetches the repository's list alone into a state of its own, read
    with no configuration of the machine's (whose hooks would run); then the case's lists are
    links to the machine's and to that, and its sources the machine's and the repository."""
    repository, fetched, lists, parts = (
        folder / name for name in ("repository", "fetched", "lists", "parts")
    )
    repository.mkdir(parents=True)
    (repository / "Packages").write_text(newer_package(package, version), encoding="utf-8")
    for made in (fetched / "lists" / "partial", fetched / "cache" / "archives" / "partial"):
        made.mkdir(parents=True)
    (fetched / "parts").mkdir()
    source = f"deb [trusted=yes] file:{repository} ./\n"
    (fetched / "sources.list").write_text(source, encoding="utf-8")
    settings = [
        f'Dir::Etc::parts "{fetched / "parts"}/";',
        'Dir::Etc::main "/dev/null";',
        f'Dir::Etc::sourcelist "{fetched / "sources.list"}";',
        f'Dir::Etc::sourceparts "{fetched / "parts"}/";',
        f'Dir::State::lists "{fetched / "lists"}/";',
        f'Dir::Cache "{fetched / "cache"}/";',
        'Dir::Cache::pkgcache "";',
        'Dir::Cache::srcpkgcache "";',
        'Acquire::Languages "none";',
    ]
    if os.geteuid() == 0:
        # The repository is in a folder that only its owner may read.
        settings.append('APT::Sandbox::User "root";')
    (fetched / "apt.conf").write_text("".join(f"{line}\n" for line in settings), encoding="utf-8")
    run(
        ["apt-get", "update", "-o", "Debug::NoLocking=1"],
        env={**os.environ, "APT_CONFIG": str(fetched / "apt.conf")},
        what="apt-get update of a local repository",
    )
    (lists / "partial").mkdir(parents=True)
    machine_lists = Path(apt_pkg.config.find_dir("Dir::State::lists"))
    for list_file in [*machine_lists.iterdir(), *(fetched / "lists").iterdir()]:
        if list_file.name != "lock" and list_file.is_file():
            (lists / list_file.name).symlink_to(list_file)
    parts.mkdir()
    machine_parts = Path(apt_pkg.config.find_dir("Dir::Etc::sourceparts"))
    if machine_parts.is_dir():
        for part in machine_parts.iterdir():
            (parts / part.name).symlink_to(part)
    (parts / "sequence-report-check.list").write_text(source, encoding="utf-8")
    apt_configuration(
        folder,
        [f'Dir::State::lists "{lists}/";', f'Dir::Etc::sourceparts "{parts}/";'],
    )


def linked_libc(table: Table) -> tuple[str, str]:
    """The C library of the first static target's runtime, and its version there."""
    for runtime in table.runtimes:
        if runtime.folder is None:
            continue
        for package in runtime.packages:
            if package.partition(":")[0] == "libc6":
                version = folder_versions(TOP / runtime.folder).get(package)
                if version is None:
                    die(
                        f"{runtime.folder} has no {package}; fetch it with:"
                        " sudo packaging/install-prerequisites"
                    )
                return package, version
    die("cmake/targets.cmake has no static target's runtime with libc6 to check with")


# Stand-ins on PATH: an id that names the user builder, and an unshare that the kernel refuses; and folders of links to the machine's commands without one compiler, and without
# two, of which one is this machine's g++ under the other's name.
NO_NAMESPACE = {
    "id": """#!/bin/sh
case $* in
-u) echo 1000 ;;
-un) echo builder ;;
*) exec /usr/bin/id "$@" ;;
esac
""",
    "unshare": """#!/bin/sh
echo "unshare: unshare failed: Operation not permitted" >&2
exit 1
""",
}


def stand_ins(scratch: Path, facts: Facts) -> None:
    folder = scratch / "no-namespace"
    folder.mkdir()
    for name, script in NO_NAMESPACE.items():
        (folder / name).write_text(script, encoding="utf-8")
        (folder / name).chmod(0o755)
    commands = sorted(Path("/usr/bin").iterdir())
    for name, left_out in (
        ("hidden-path", {facts.hidden}),
        ("path", {facts.hidden, facts.impostor}),
    ):
        (scratch / name).mkdir()
        for command in commands:
            if command.name not in left_out:
                (scratch / name / command.name).symlink_to(command)
    compiler = shutil.which("g++")
    if compiler is not None:
        (scratch / "path" / facts.impostor).symlink_to(compiler)


def openssl(*words: str | Path, at: datetime.datetime | None = None) -> None:
    """Runs openssl with WORDS, where AT is given as though it were that time (UTC)."""
    if at is None:
        run(["openssl", *words])
    else:
        run(
            ["faketime", at.strftime("%Y-%m-%d %H:%M:%S"), "openssl", *words],
            env={**os.environ, "TZ": "UTC"},
        )


def certificates(scratch: Path) -> None:
    """One for code signing with its key, valid from now on, another key, and one for servers
    alone; then, each with its own key, one not valid until next year, one whose only purpose is
    msCodeCom, whose name holds "Code Signing", and a leaf issued by an intermediate that has
    expired, which is given both after it and, where it does not link up, the CA of none."""
    curve = ("-pkeyopt", "ec_paramgen_curve:P-256")
    signing_key, signing_certificate = scratch / "signing.key", scratch / "signing.pem"
    openssl(
        *("req", "-x509", "-newkey", "ec", *curve, "-nodes", "-keyout", signing_key),
        *("-out", signing_certificate, "-subj", "/CN=check", "-days", "1"),
        *("-addext", "extendedKeyUsage=codeSigning"),
    )
    openssl("genpkey", "-algorithm", "ec", *curve, "-out", scratch / "other.key")
    openssl(
        *(
            "req",
            "-x509",
            "-key",
            signing_key,
            "-out",
            scratch / "server.pem",
            "-subj",
            "/CN=check",
        ),
        *("-days", "1", "-addext", "extendedKeyUsage=serverAuth"),
    )
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    past = datetime.datetime(2000, 1, 1, tzinfo=datetime.timezone.utc)
    ca = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n"
    signing = "extendedKeyUsage=codeSigning\n"

    def own(name: str) -> list[str]:
        return ["-signkey", str(scratch / f"{name}.key")]

    for name, subject, extensions, start, end, signer in (
        ("unrelated", "unrelated CA", ca, past, years_on(now, 1), own("unrelated")),
        (
            "expired",
            "expired intermediate",
            ca,
            years_on(now, -3),
            years_on(now, -2),
            own("expired"),
        ),
        (
            "leaf",
            "leaf of the expired",
            signing,
            past,
            years_on(now, 1),
            ["-CA", str(scratch / "expired.pem"), "-CAkey", str(scratch / "expired.key")],
        ),
        ("later", "valid next year", signing, years_on(now, 1), years_on(now, 2), own("later")),
        (
            "commercial",
            "msCodeCom alone",
            "extendedKeyUsage=msCodeCom\n",
            past,
            years_on(now, 1),
            own("commercial"),
        ),
    ):
        throwaway_certificate(scratch, name, subject, extensions, start, end, signer)
    leaf = (scratch / "leaf.pem").read_bytes()
    for chain, after in (("expired-chain", "expired"), ("unlinked-chain", "unrelated")):
        (scratch / f"{chain}.pem").write_bytes(leaf + (scratch / f"{after}.pem").read_bytes())


def source_archives(scratch: Path, clone: Path, version: str) -> None:
    """The clone's source archive, the tree unpacked from it, another tree's archive (one whose
    CMakeLists.txt differs), and a released folder of checksums alone."""
    tree = f"sequence-report-{version}"
    listing = subprocess.run(
        ["git", "archive", f"--prefix={tree}/", "HEAD"], cwd=clone, capture_output=True, check=True
    ).stdout
    archive = scratch / f"{tree}.tar.gz"
    archive.write_bytes(gzip.compress(listing, mtime=0))
    for folder in ("unpacked", "other"):
        (scratch / folder).mkdir()
        with tarfile.open(archive) as unpacking:
            unpacking.extractall(scratch / folder)
    with open(scratch / "other" / tree / "CMakeLists.txt", "a", encoding="utf-8") as changed:
        changed.write("# another tree\n")
    with tarfile.open(scratch / "other" / f"{tree}.tar.gz", "w:gz") as packing:
        packing.add(scratch / "other" / tree, arcname=tree)
    (scratch / "released").mkdir()
    (scratch / "released" / "SHA256SUMS").touch()


def tree_version(tree: Path) -> str:
    """The project's version, as the first VERSION line of CMakeLists.txt gives it."""
    found = re.search(
        r"^ *VERSION ([0-9.]*)$", (tree / "CMakeLists.txt").read_text(encoding="utf-8"), re.M
    )
    if found is None:
        die("CMakeLists.txt names no VERSION")
    return found[1]


def verdict(case: Case, status: int, output: str, folder: Path, seconds: int) -> tuple[bool, str]:
    """Whether the release refused as CASE expects: status 1, one line that holds the expected
    words, and no build left; and the line that says so."""
    lines = [line for line in output.split("\n") if line]
    left = any((folder / "build" / name).exists() for name in ("dist", "release-builds"))
    if status == 1 and len(lines) == 1 and case.expected in output and not left:
        return True, f'{case.what}: refused in {seconds} s, "{output}"'
    return False, (
        f'{case.what}: status {status}, nothing said of "{case.expected}" in one line, or a build'
        f" left: {output}"
    )


def refuses(case: Case, folder: Path) -> tuple[bool, str]:
    environment = {
        name: value for name, value in os.environ.items() if name not in case.unset
    } | case.environment
    start = time.monotonic()
    result = subprocess.run(
        [
            *case.within_words,
            "timeout",
            TIMEOUT,
            "packaging/release",
            "--contact",
            CONTACT,
            *case.options,
        ],
        cwd=folder,
        env=environment,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
    )
    output = result.stdout.decode(errors="replace").rstrip("\n")
    return verdict(case, result.returncode, output, folder, int(time.monotonic() - start))


def clone(folder: Path, bare: bool) -> None:
    """A clone of the commit checked out at FOLDER, with this checkout's runtime unless BARE."""
    run(["git", "clone", "--quiet", TOP, folder])
    (folder / "build").mkdir(exist_ok=True)
    if not bare and (TOP / "build" / "runtime").is_dir():
        shutil.copytree(TOP / "build" / "runtime", folder / "build" / "runtime", symlinks=True)


def run_clone(
    scratch: Path, name: str, group: list[Case], prepare: Callable[[Path], None] | None
) -> dict[str, tuple[bool, str]]:
    """The cases of one clone, one after another, after what they need is made."""
    folder = scratch / name
    try:
        clone(folder, name in BARE)
    except (Refusal, OSError):
        return {}
    try:
        if prepare is not None:
            prepare(folder)
    except (Refusal, OSError, subprocess.CalledProcessError, tarfile.TarError) as error:
        return {
            case.name: (False, f"{case.what}: could not be prepared: {error}") for case in group
        }
    return {
        case.name: refuses(case, scratch / case.within if case.within else folder) for case in group
    }


def lacking_plan(table: Table) -> tuple[bool, str]:
    """What install-prerequisites asks apt before it installs anything: a target's library that
    the archive lacks is refused in one line that names the fix."""
    lacking = lacking_library(table)
    what = f"install-prerequisites' plan: a target's library that the archive lacks, {lacking}"
    try:
        check_plan(False, [], [lacking])
    except Refusal as refusal:
        output = f"install-prerequisites: {refusal}"
        if f"the archive offers no {lacking}" in output:
            return True, f'{what}: refused, "{output}"'
        return False, f"{what}: {output}"
    return False, f"{what}: not refused"


def main(arguments: list[str]) -> int:
    argparse.ArgumentParser(prog=f"packaging/{PROGRAM}", description=__doc__).parse_args(arguments)
    os.chdir(TOP)
    table = read()
    hidden, impostor = cross_compilers(table)
    native = native_architecture()
    facts = Facts(
        hidden, impostor, unadded_architecture(table, native), run(["g++", "-dumpmachine"]).strip()
    )
    version = tree_version(TOP)
    checks = Checks(PROGRAM)
    with tempfile.TemporaryDirectory() as folder:
        scratch = Path(folder)
        stand_ins(scratch, facts)
        # The rebuild's cases take a key from these too.
        made: str | None = None
        try:
            certificates(scratch)
        except (Refusal, OSError) as error:
            made = f"the certificates could not be made: {error}"
        apt = scratch / "apt"

        def signing(_: Path) -> None:
            if made is not None:
                die(made)

        preparations: dict[str, Callable[[Path], None]] = {
            "authenticode": signing,
            "outdated": lambda _: with_newer(apt / "newer", *linked_libc(table)),
            "no-candidates": lambda _: without_lists(apt / "no-candidate"),
            "unadded-architecture": lambda _: without_architecture(apt / "unadded", facts.unadded),
            "rebuild": lambda clone: source_archives(scratch, clone, tree_version(clone)),
        }
        every = cases(scratch, facts, version)
        groups: dict[str, list[Case]] = {}
        for case in every:
            groups.setdefault(case.clone, []).append(case)
        with ThreadPoolExecutor(max_workers=len(groups) + 1) as pool:
            plan = pool.submit(lacking_plan, table)
            running = [
                pool.submit(run_clone, scratch, name, group, preparations.get(name))
                for name, group in groups.items()
            ]
            verdicts: dict[str, tuple[bool, str]] = {}
            for future in running:
                verdicts |= future.result()
            print("== packaging/install-prerequisites refuses", flush=True)
            good, line = plan.result()
            checks.check(line, good)
        print("== packaging/release refuses", flush=True)
        for case in every:
            if case.name in verdicts:
                checks.check(verdicts[case.name][1], verdicts[case.name][0])
            else:
                checks.fail(f"the clone for the {case.name} case could not be made")
    return checks.finish()


if __name__ == "__main__":
    entry(PROGRAM, main)
