#!/usr/bin/python3 -IB
"""Makes a release of the commit checked out: every target of cmake/targets.cmake, configured
afresh in build/release-builds, built, tested and packaged side by side, then collected into
build/dist with the container images of the static programs (packaging/images/make), the source
archive, an SBOM and SHA256SUMS. Run from the repository root:

  packaging/release --contact "Name <address>" [--sign-key FINGERPRINT | --sign-key-file FILE]
                    [--authenticode-cert CERT.pem --authenticode-key KEY.pem]
                    [--no-tests] [--allow-outdated-runtime] [--only PART,...]
                    [--source-archive FILE] [--signatures-from DIST]

--contact names the packager, as the .deb's maintainer and the .rpm's packager. With a key,
the .rpms and SHA256SUMS are signed and the release gets the public key and an apt and a dnf
repository (packaging/signing/sign): --sign-key names a secret key in $GNUPGHOME, and
--sign-key-file is an exported secret key, imported for the release alone into a scratch GnuPG
home that is removed afterwards. Without a key the release is unsigned, and has no
repositories. With an Authenticode certificate (PEM, any intermediates after it) and its
unencrypted key, the Windows programs and .msis are signed with it
(packaging/windows/authenticode.cmake); without, the release says at its end that they are not.
--no-tests builds and packages without running the tests, to check that a second build of a
commit gives the same bytes; a release that is given out runs them. It then needs no emulator.

Made by a user other than root, the release is root's byte for byte: cpack and the source
packages run as root of a user namespace of the user's own, so that every archive's entries are
owned by root, and the images in buildah's.

For a rebuild of a release (packaging/rebuild): --only makes only the parts named, targets of
the table, source (the source packages) and images, and then no SBOM or SHA256SUMS, which
cover every part; source and images are made with the native target, whose build gives their
version. --source-archive releases a tree unpacked from a release's source archive FILE, with
no git, given SOURCE_DATE_EPOCH, and takes FILE as the release's source archive.
--signatures-from takes every signature from the release DIST in place of a key: its .rpms'
signature headers, its .dsc's signature and its Authenticode signatures go onto the files made
here (packaging/signing/transplant), which are then DIST's byte for byte exactly where what was
signed is the same; no SHA256SUMS.asc, key, repository or image signature is made.

A static program keeps its C library and C++ runtime for as long as it is installed, so the
release refuses, before any build, to make one whose runtime is older than the archive's
candidate for its architecture (packaging/install-prerequisites fetches the newest), or that
apt offers no candidate of, which leaves it unknown (the lists are empty, or the architecture
is not added). --allow-outdated-runtime makes it all the same, for a machine that is offline
or on a frozen mirror; the release then says so at its end, and the SBOM in the description of
each library.

Every date in the release is SOURCE_DATE_EPOCH, taken from the last commit unless it is set;
the source archive's entries carry the last commit's time, as git archive gives them.

The release itself runs outside the traces that the .buildinfo files are made from
(packaging/buildinfo/trace): only the steps of the builds are traced.
"""

import argparse
import math
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
from collections.abc import Sequence
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path
from typing import NoReturn

sys.path.insert(0, str(Path(__file__).resolve().parent))  # packaging/, the imports' root

from pipeline import archive  # noqa: E402
from pipeline.command import die, entry, lacking, refuse_lacking, run  # noqa: E402
from pipeline.dist import BUILD_ENVIRONMENT, release_version, source_date_epoch  # noqa: E402
from pipeline.download import first_fingerprint  # noqa: E402
from pipeline.table import Table, Target  # noqa: E402
from pipeline.table import read as read_table  # noqa: E402

PROGRAM = "release"
USAGE = (
    'packaging/release --contact "Name <address>" [--sign-key FINGERPRINT | --sign-key-file FILE]'
    " [--authenticode-cert CERT.pem --authenticode-key KEY.pem] [--no-tests]"
    " [--allow-outdated-runtime] [--only PART,...] [--source-archive FILE] [--signatures-from DIST]"
)
TOP = Path(__file__).resolve().parents[1]
BUILDS = Path("build/release-builds")
DIST = Path("build/dist")
PARTIAL = Path("build/dist.partial")
# The contact goes into the packages' control data, and into the .rpm's specfile, where a
# newline would start another line and a % would be a macro: only a plain name and address pass.
CONTROL = r"\x00-\x1f\x7f"
CONTACT = re.compile(
    rf"[^%\\<>{CONTROL}]+ <[^%\\<> \t\n\v\f\r{CONTROL}]+@[^%\\<> \t\n\v\f\r{CONTROL}]+>"
)
FINGERPRINT = re.compile(r"[0-9A-Fa-f]{40}|[0-9A-Fa-f]{64}")


class Parser(argparse.ArgumentParser):
    """Refuses what it does not take with the usage line, and exits 2."""

    def error(self, message: str) -> NoReturn:
        print(f"usage: {USAGE}", file=sys.stderr)
        sys.exit(2)


@dataclass
class Options:
    contact: str
    sign_key: str
    sign_key_file: str
    authenticode_cert: str
    authenticode_key: str
    run_tests: bool
    allow_outdated: bool
    only: str | None
    source_archive: str
    signatures_from: str


def parse(arguments: Sequence[str]) -> Options:
    parser = Parser(prog="packaging/release", allow_abbrev=False, add_help=False)
    parser.add_argument("--contact", default="")
    parser.add_argument("--sign-key", default="")
    parser.add_argument("--sign-key-file", default="")
    parser.add_argument("--authenticode-cert", default="")
    parser.add_argument("--authenticode-key", default="")
    parser.add_argument("--no-tests", action="store_true")
    parser.add_argument("--allow-outdated-runtime", action="store_true")
    parser.add_argument("--only")
    parser.add_argument("--source-archive", default="")
    parser.add_argument("--signatures-from", default="")
    given = parser.parse_args(arguments)
    return Options(
        contact=given.contact,
        sign_key=given.sign_key,
        sign_key_file=given.sign_key_file,
        authenticode_cert=given.authenticode_cert,
        authenticode_key=given.authenticode_key,
        run_tests=not given.no_tests,
        allow_outdated=given.allow_outdated_runtime,
        only=given.only,
        source_archive=given.source_archive,
        signatures_from=given.signatures_from,
    )


def check_options(options: Options) -> None:
    """The options' own refusals, and their files made absolute, before anything is read."""
    if not options.contact:
        die('a release needs a packager: --contact "Name <address>"')
    if not CONTACT.fullmatch(options.contact):
        die(
            '--contact must be "Name <address>", without % or control characters:'
            f" {options.contact}"
        )
    if options.sign_key and options.sign_key_file:
        die("give --sign-key or --sign-key-file, not both")
    if options.sign_key_file:
        if not os.access(options.sign_key_file, os.R_OK):
            die(f"cannot read the key file {options.sign_key_file}")
        options.sign_key_file = os.path.realpath(options.sign_key_file)
    # Given together, and named from where the release is started; what they hold is checked
    # once the signing time is known.
    if options.authenticode_cert or options.authenticode_key:
        if not (options.authenticode_cert and options.authenticode_key):
            die("give --authenticode-cert and --authenticode-key together")
        options.authenticode_cert = os.path.realpath(options.authenticode_cert)
        options.authenticode_key = os.path.realpath(options.authenticode_key)


def in_git(top: Path) -> bool:
    shown = subprocess.run(
        ["git", "-C", top, "rev-parse", "--show-toplevel"],
        capture_output=True,
        text=True,
        stdin=subprocess.DEVNULL,
    )
    return shown.returncode == 0 and shown.stdout.rstrip("\n") == str(top)


def check_tree(options: Options, git: bool) -> None:
    """A checkout of sequence-report, or a tree unpacked from its source archive, which names
    it."""
    if options.signatures_from:
        if options.sign_key or options.sign_key_file or options.authenticode_cert:
            die(
                "--signatures-from takes the signatures from a release: give no key or"
                " certificate with it"
            )
        if not Path(options.signatures_from, "SHA256SUMS").is_file():
            die(
                "--signatures-from takes a release's folder, with its SHA256SUMS:"
                f" {options.signatures_from}"
            )
        options.signatures_from = os.path.realpath(options.signatures_from)
    if not git:
        if not options.source_archive:
            die(
                f"{TOP} is no git checkout: release a checkout, or a tree unpacked from a"
                " source archive with --source-archive FILE"
            )
        if not os.environ.get("SOURCE_DATE_EPOCH"):
            die(
                "a tree unpacked from a source archive has no commit to date the release by:"
                " set SOURCE_DATE_EPOCH, as the release's .buildinfo records it"
            )
        if not os.access(options.source_archive, os.R_OK):
            die(f"cannot read the source archive {options.source_archive}")
        options.source_archive = os.path.realpath(options.source_archive)
    elif options.source_archive:
        die(
            "--source-archive is for a tree unpacked from a source archive; a checkout makes its own"
        )


def came_from(archive_file: str) -> bool:
    """Whether ARCHIVE_FILE's top folder holds this tree's CMakeLists.txt."""
    try:
        with tarfile.open(archive_file, "r:gz") as unpacked:
            first = unpacked.next()
            if first is None or not first.isdir() or not first.name.startswith("sequence-report-"):
                return False
            member = unpacked.extractfile(f"{first.name.rstrip('/')}/CMakeLists.txt")
            return member is not None and member.read() == Path("CMakeLists.txt").read_bytes()
    except (OSError, tarfile.TarError, KeyError):
        return False


def check_authenticode(options: Options, environment: dict[str, str]) -> None:
    """The certificate and key, as Windows and osslsigncode will take them, at the signing
    time that the signatures will carry."""
    if not options.authenticode_cert:
        return
    checked = subprocess.run(
        [
            "packaging/windows/check-certificate",
            options.authenticode_cert,
            options.authenticode_key,
        ],
        env=environment,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
    )
    if checked.returncode != 0:
        die(checked.stdout.rstrip("\n").removeprefix("windows/check-certificate: "))


@dataclass
class Plan:
    """What the release makes: the targets' builds, and the parts."""

    targets: list[Target]
    parts: list[str]
    making: set[str]
    make_all: bool


def plan(table: Table, only: str | None) -> Plan:
    """The parts to make: by default all; with --only, those named, the native target with
    source or images, and for images every target that has one."""
    parts = ["source", "images", *(target.name for target in table.targets)]
    if only is None:
        return Plan(list(table.targets), parts, set(parts), True)
    making = set()
    named = only.split(",")
    # As the shell's read splits it: a comma at the end names no part.
    if named[-1] == "":
        named.pop()
    for part in named:
        if part not in parts:
            die(f"--only takes parts of the release, of {' '.join(parts)}: not {part}")
        making.add(part)
    if making & {"source", "images"}:
        making.add(table.native.name)
    if "images" in making:
        for image in table.images:
            if image.name not in making:
                die(f"--only images needs {image.name} too, which an image is made of")
    targets = [target for target in table.targets if target.name in making]
    return Plan(targets, parts, making, False)


def packing_as_root() -> list[str]:
    """The words that run a command whose archives must say that root packed them, whoever runs
    it: CPack, rpmbuild and libarchive record each entry's owner as they find it, so another user
    than root runs the command in a user namespace of its own where that user is root."""
    return [] if os.geteuid() == 0 else ["unshare", "--map-root-user"]


def check_tools(
    options: Options,
    table: Table,
    chosen: Plan,
    git: bool,
    packing: list[str],
    apt: archive.Archive,
) -> None:
    """Everything the release runs, checked before any build, so that it does not stop
    half-way."""
    needed = [
        ("cmake", "cmake"),
        ("ninja-build", "ninja"),
        ("g++", "g++"),
        *([("git", "git")] if git else []),
        ("gzip", "gzip"),
        ("dpkg", "dpkg-deb"),
        ("dpkg-dev", "dpkg-shlibdeps"),
        ("rpm", "rpmbuild"),
        ("coreutils", "sha256sum"),
        ("xz-utils", "xz"),
    ]
    # buildah, which makes the container images, needs root or a user namespace; where the
    # user has no subordinate IDs, it maps the user alone, which is enough for images whose
    # every file is root's (packaging/rebuild's user in its chroot has none).
    if "images" in chosen.making:
        needed.append(("buildah", "buildah"))
    if packing:
        needed.append(("util-linux", "unshare"))
    needed += [("strace", "strace"), ("python3", "/usr/bin/python3")]
    if options.authenticode_cert or options.signatures_from:
        needed.append(("osslsigncode", "osslsigncode"))
    if options.sign_key or options.sign_key_file:
        needed += [
            ("gnupg", "gpg"),
            ("apt-utils", "apt-ftparchive"),
            ("createrepo-c", "createrepo_c"),
        ]
    missing = lacking(needed)
    if options.run_tests and not Path("/usr/src/googletest/CMakeLists.txt").exists():
        missing.add("libgtest-dev")
    # What builds the targets and what runs their tests; without the tests, what builds: the
    # compilers, checked below, and the .msi's tools.
    if options.run_tests:
        missing |= {
            package
            for target in table.targets
            for package in target.packages
            if apt.installed(package) is None
        }
    elif any(target.system == "Windows" for target in chosen.targets):
        missing |= lacking([("msitools", "wixl"), ("faketime", "faketime")])
    refuse_lacking(missing)


def check_user_namespace(packing: list[str]) -> None:
    if not packing:
        return
    tried = subprocess.run(
        [*packing, "true"],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
    )
    if tried.returncode == 0:
        return
    fix = ""
    for setting, name, value in (
        ("/proc/sys/kernel/unprivileged_userns_clone", "kernel.unprivileged_userns_clone", "1"),
        ("/proc/sys/user/max_user_namespaces", "user.max_user_namespaces", "1000"),
    ):
        try:
            if Path(setting).read_text().strip() == "0":
                fix = f"allow it with sudo sysctl -w {name}={value}, or "
                break
        except OSError:
            pass
    user = run(["id", "-un"]).strip()
    first = tried.stdout.split("\n")[0]
    die(
        f"the tarballs, .zips and source RPM are packed in a user namespace where {user} is"
        f" root, and {user} cannot make one here ({first}): {fix}release as root"
    )


def check_compilers(targets: list[Target]) -> None:
    """Each compiler as the build will run it: found on PATH, and compiling for the target's
    triplet."""
    for target in targets:
        found = shutil.which(target.compiler)
        if found is None:
            die(
                f"{target.preset}'s compiler, {target.compiler}, is not on PATH"
                f" ({os.environ.get('PATH', '')}): put the folder that holds it on PATH"
            )
        dumped = subprocess.run(
            [target.compiler, "-dumpmachine"],
            capture_output=True,
            text=True,
            stdin=subprocess.DEVNULL,
        )
        machine = (
            dumped.stdout.rstrip("\n") if dumped.returncode == 0 else "nothing (-dumpmachine fails)"
        )
        if machine != target.triplet:
            die(
                f"{target.preset}'s compiler, {target.compiler}, is {found}, which compiles for"
                f" {machine}, not {target.triplet}; put Debian's first on PATH"
            )


def describe(package: archive.RuntimePackage) -> str:
    """An outdated runtime package as "PACKAGE VERSION (WHY)", as the release's last words and
    the SBOM (packaging/sbom/sbom.cmake) give it."""
    why = (
        "the archive offers no candidate, so whether it is the newest is not known"
        if package.candidate is None
        else f"the archive has {package.candidate}"
    )
    return f"{package.package} {package.version or '-'} ({why})"


def outdated_runtimes(
    table: Table, apt: archive.Archive, targets: list[Target], allow: bool
) -> list[archive.RuntimePackage]:
    """The targets' runtimes, against the archive's candidates of today. Where apt offers no
    candidate, its lists are empty or lack the architecture, and nothing says the runtime is
    new. Those of the targets made alone: with --only, another target's runtime is none of its
    business."""
    found = archive.runtime_packages(table, apt, (target.name for target in targets))
    outdated = [package for package in found if package.outdated]
    if outdated and not allow:
        first = outdated[0]
        where = first.folder or "this machine"
        if first.candidate is None:
            linked = (
                f"{first.package} {first.version}"
                if first.version is not None
                else f"no {first.package} from {where}"
            )
            die(
                f"{first.target}'s program would link {linked}, and apt offers no candidate of it"
                f" to compare with; give it one with: {archive.candidate_fix(first.package)}"
                " (or release with --allow-outdated-runtime)"
            )
        if first.version is None:
            die(
                f"{first.target}'s program would link no {first.package} from {where} (the"
                f" archive has {first.candidate}); fetch it with: sudo"
                " packaging/install-prerequisites (or release with --allow-outdated-runtime)"
            )
        die(
            f"{first.target}'s program would link {first.package} {first.version}, older than"
            f" the archive's {first.candidate}; fetch it with: sudo"
            " packaging/install-prerequisites (or release with --allow-outdated-runtime)"
        )
    return outdated


@dataclass
class Release:
    """A release being made: what it was given, and what the steps share."""

    options: Options
    table: Table
    chosen: Plan
    git: bool
    packing: list[str]
    outdated: list[archive.RuntimePackage]
    environment: dict[str, str]
    version: str = ""
    started: float = field(default_factory=time.monotonic)
    lock: threading.Lock = field(default_factory=threading.Lock)

    def say(self, who: str, what: str) -> None:
        with self.lock:
            print(f"{int(time.monotonic() - self.started):4d}s  {who:<9} {what}", flush=True)

    def call(self, command: Sequence[str | Path]) -> bool:
        """Runs a step whose output goes where the release's goes."""
        sys.stdout.flush()
        words = [str(word) for word in command]
        return subprocess.run(words, env=self.environment).returncode == 0

    def stale(self, target: Target) -> str:
        """What the target was allowed to link that the archive has newer, or has no candidate
        of, for the SBOM."""
        return "; ".join(describe(p) for p in self.outdated if p.target == target.name)

    def build(self, target: Target, tests_at_once: int) -> bool:
        """One target, from configure to packages, with its output in its log: whether every
        package that the target can have was made."""
        tree = BUILDS / target.preset
        log = BUILDS / f"{target.preset}.log"
        # What each step but the tests reads and runs, for the .buildinfo (packaging/buildinfo).
        traced: list[str | Path] = [
            TOP / "packaging" / "buildinfo" / "trace",
            TOP / tree / "buildinfo-trace",
            "--",
        ]
        windows = target.system == "Windows"
        options = self.options
        signing: list[str] = []
        if windows:
            signatures = ""
            if options.signatures_from:
                signatures = os.path.realpath(BUILDS / "signatures" / target.preset)
            signing = [
                f"-DSEQUENCE_REPORT_AUTHENTICODE_CERT={options.authenticode_cert}",
                f"-DSEQUENCE_REPORT_AUTHENTICODE_KEY={options.authenticode_key}",
                f"-DSEQUENCE_REPORT_AUTHENTICODE_SIGNATURES={signatures}",
            ]
        steps: list[tuple[str | None, list[str | Path], Path | None]] = [
            (
                "configure",
                [
                    *traced,
                    "cmake",
                    "--preset",
                    target.preset,
                    "-B",
                    tree,
                    "--fresh",
                    f"-DSEQUENCE_REPORT_STATIC={'ON' if target.static else 'OFF'}",
                    *signing,
                    f"-DCPACK_PACKAGE_CONTACT={options.contact}",
                    f"-DCPACK_SEQUENCE_REPORT_OUTDATED_RUNTIME={self.stale(target)}",
                ],
                None,
            ),
        ]
        # The Wine prefix that a Windows build makes once for the checkout is its tests' alone:
        # made before the traced build, which finds it made, whichever build or checkout came
        # first.
        if windows:
            steps.append(("build", ["cmake", "--build", tree, "--target", "wine-prefix"], None))
        steps.append((None if windows else "build", [*traced, "cmake", "--build", tree], None))
        if options.run_tests:
            steps.append(
                (
                    "test",
                    [
                        "ctest",
                        "--test-dir",
                        tree,
                        "--output-on-failure",
                        "--no-tests=error",
                        "--parallel",
                        str(tests_at_once),
                    ],
                    None,
                )
            )
        # The packages that the build gives the target from the table. The namespace is
        # entered before the trace: root's release runs no unshare, and its .buildinfo must name
        # the same packages.
        steps.append(("package", [*self.packing, *traced, "cpack"], tree))
        with open(log, "wb") as output:
            for step, command, cwd in steps:
                if step is not None:
                    self.say(target.preset, step)
                done = subprocess.run(
                    [str(word) for word in command],
                    env=self.environment,
                    cwd=cwd,
                    stdout=output,
                    stderr=subprocess.STDOUT,
                )
                if done.returncode != 0:
                    return False
        return True

    def build_all(self) -> None:
        """Side by side, as many at once as there are cores, and each target's tests a share of
        the cores at once: most of a target's time is its tests, each one emulator process, so
        where there are more cores than targets the slowest emulators use them too."""
        targets = self.chosen.targets
        at_once = len(os.sched_getaffinity(0))
        tests_at_once = math.ceil(at_once / len(targets))
        self.say(
            "all",
            f"{len(targets)} targets, {at_once} at a time, each with {tests_at_once} test(s) at a"
            f" time, SOURCE_DATE_EPOCH={self.environment['SOURCE_DATE_EPOCH']}",
        )

        def one(target: Target) -> bool:
            made = self.build(target, tests_at_once)
            if made:
                self.say(target.preset, "done")
                (BUILDS / f"{target.preset}.status").write_text("ok\n")
            else:
                self.say(target.preset, f"FAILED: see {BUILDS}/{target.preset}.log")
            return made

        with ThreadPoolExecutor(max_workers=at_once) as pool:
            made = list(pool.map(one, targets))
        failed = [target.preset for target, good in zip(targets, made) if not good]
        if failed:
            for preset in failed:
                log = BUILDS / f"{preset}.log"
                print(f"\n==> {log}")
                lines = log.read_text(errors="replace").splitlines(keepends=True)
                sys.stdout.write("".join(lines[-30:]))
            die(f"failed: {' '.join(failed)}; nothing was put into {DIST}")

    def collect(self) -> None:
        """The builds' packages, the source archive, the images and the source packages, the
        signatures, the .buildinfo files, the SBOM and SHA256SUMS, into build/dist.partial."""
        options, chosen = self.options, self.chosen
        nothing = f"; nothing was put into {DIST}"
        self.say("all", f"collecting into {DIST}")
        version = release_version(BUILDS)
        if version is None:
            die(f"no version in the CPackConfig.cmake of any target's build in {BUILDS}{nothing}")
        self.version = version
        PARTIAL.mkdir(parents=True)
        for target in chosen.targets:
            tree = BUILDS / target.preset
            packages = [
                found
                for suffix in ("deb", "rpm", "tar.gz", "zip", "msi")
                for found in sorted(tree.glob(f"sequence-report[-_]*.{suffix}"))
            ]
            if not packages:
                die(f"{target.preset} made no packages{nothing}")
            # Two targets' packages of one name would overwrite each other.
            for package in packages:
                if (PARTIAL / package.name).exists():
                    die(
                        f"{target.preset} made {package.name}, which another target made too;"
                        " give each target its own rpm architecture in cmake/targets.cmake"
                        f"{nothing}"
                    )
            for package in packages:
                shutil.copyfile(package, PARTIAL / package.name)
            (tree / "released-files").write_text("".join(f"{p.name}\n" for p in packages))
        # The committed tree, as the source that the static programs' notices point to, the
        # images take their revision from and distributions build their source packages of.
        source_archive = f"sequence-report-{version}.tar.gz"
        if self.git:
            self.source_archive(PARTIAL / source_archive)
        else:
            given = Path(options.source_archive)
            if given.name != source_archive:
                die(
                    f"the source archive of version {version} is {source_archive}, not"
                    f" {given.name}{nothing}"
                )
            shutil.copyfile(given, PARTIAL / source_archive)
        if "images" in chosen.making:
            # A user's images are made in buildah's user namespace, where the user is root;
            # buildah unshare keeps its runtime files in the build's folder, not in the temporary
            # one, where they would stay. The make runs its tools under the trace, and stays out
            # of it itself.
            in_buildah: list[str | Path] = []
            if os.geteuid() != 0:
                runtime = BUILDS / "images" / "runtime"
                runtime.mkdir(parents=True, exist_ok=True)
                runtime.chmod(0o700)
                in_buildah = ["env", f"XDG_RUNTIME_DIR={TOP / runtime}", "buildah", "unshare"]
            trace = BUILDS / "images" / "buildinfo-trace"
            making: list[str | Path] = ["packaging/images/make", "--trace", trace, PARTIAL, BUILDS]
            if not self.call([*in_buildah, *making]):
                die(f"packaging/images/make failed{nothing}")
        if "source" in chosen.making:
            trace = BUILDS / "source" / "buildinfo-trace"
            making = ["packaging/source/make", "--trace", trace, PARTIAL, BUILDS]
            if not self.call([*self.packing, *making]):
                die(f"packaging/source/make failed{nothing}")
        if options.sign_key:
            if not self.call(["packaging/signing/sign", PARTIAL, options.sign_key, "packages"]):
                die(f"signing the .rpms and the .dsc failed{nothing}")
        elif options.signatures_from:
            transplant = ["packaging/signing/transplant", "packages", options.signatures_from]
            if not self.call([*transplant, PARTIAL]):
                die(
                    "cannot take the signatures of the .rpms and the .dsc from"
                    f" {options.signatures_from}{nothing}"
                )
        # How each part was built, of its files as they are published.
        made = [] if chosen.make_all else [p for p in chosen.parts if p in chosen.making]
        if not self.call(["packaging/buildinfo/make", PARTIAL, BUILDS, *made]):
            die(f"packaging/buildinfo/make failed{nothing}")
        if chosen.make_all:
            trees = ";".join(str(BUILDS / target.preset) for target in chosen.targets)
            sbom = [
                "cmake",
                f"-DDIST={PARTIAL}",
                f"-DBUILDS={trees}",
                f"-DSOURCE_ARCHIVE={source_archive}",
                f"-DSBOM=sequence-report-{version}.cdx.json",
                "-P",
                "packaging/sbom/sbom.cmake",
            ]
            if not self.call(sbom):
                die(f"packaging/sbom/sbom.cmake failed{nothing}")
            if not self.call(["packaging/sums/make", PARTIAL]):
                die(f"packaging/sums/make failed{nothing}")
        if options.sign_key:
            if not self.call(["packaging/signing/sign", PARTIAL, options.sign_key, "sums"]):
                die(f"signing SHA256SUMS or the repositories failed{nothing}")
        # Readable by all and writable by its owner alone, to be published as it is, whatever
        # the umask.
        try:
            for folder, _, files in os.walk(PARTIAL):
                os.chmod(folder, 0o755)
                for name in files:
                    path = os.path.join(folder, name)
                    if not os.path.islink(path):
                        os.chmod(path, 0o644)
        except OSError:
            die(f"cannot set the modes of the release's files{nothing}")
        PARTIAL.rename(DIST)

    def source_archive(self, path: Path) -> None:
        prefix = f"--prefix=sequence-report-{self.version}/"
        with open(path, "wb") as output:
            git = subprocess.Popen(
                ["git", "archive", "--format=tar", prefix, "HEAD"],
                stdout=subprocess.PIPE,
                stdin=subprocess.DEVNULL,
                env=self.environment,
            )
            gzip = subprocess.run(["gzip", "-9n"], stdin=git.stdout, stdout=output)
            assert git.stdout is not None
            git.stdout.close()
            if git.wait() != 0 or gzip.returncode != 0:
                die(f"git archive HEAD | gzip -9n failed; nothing was put into {DIST}")

    def summary(self) -> None:
        options = self.options
        self.say("all", f"done in {int(time.monotonic() - self.started)} s")
        print()
        print(f"{'file':<44} {'bytes':>10}")
        for entry_ in sorted(DIST.iterdir()):
            if entry_.is_file() and not entry_.is_symlink():
                print(f"{entry_.name:<44} {entry_.stat().st_size:>10}")
        print()
        if self.outdated:
            print(
                "Made with --allow-outdated-runtime: these programs link a runtime older than the"
                " archive's,"
            )
            print("or one that the archive offers no candidate to compare with, as the SBOM says:")
            for package in self.outdated:
                print(f"  {package.target}: {describe(package)}")
        if not self.chosen.make_all:
            made = [p for p in self.chosen.parts if p in self.chosen.making]
            print(f"Only {' '.join(made)}: no SBOM or SHA256SUMS, which cover every part.")
        if options.signatures_from:
            print(
                f"Signed with the signatures of {options.signatures_from}, where what they sign"
                " is the same."
            )
        elif options.sign_key:
            key = DIST / "sequence-report-release-key"
            print(f"Signed with the key {options.sign_key}; its public key is {key}.asc (.gpg);")
            print(
                f"{DIST}/apt and {DIST}/rpm are the apt and dnf repositories, and {DIST}/sigstore"
                " the images' signatures."
            )
            print(
                "Publish the key's fingerprint beside the downloads, apart from the keyring that"
                " they hold,"
            )
            print(
                'for users to check SHA256SUMS.asc by (packaging/README.md, "Install and verify a'
                ' download"):'
            )
            print()
            shown = subprocess.run(
                ["gpg", "--batch", "--with-colons", "--show-keys", f"{key}.gpg"],
                capture_output=True,
                text=True,
                env=self.environment,
            )
            print(f"    {first_fingerprint(shown.stdout)}")
            print()
        else:
            print(
                "Unsigned: made without a key (--sign-key or --sign-key-file), so there is no"
                " SHA256SUMS.asc,"
            )
            print(
                "no signature on the .rpms or the container images, and no apt or dnf repository."
            )
        if options.signatures_from:
            pass
        elif options.authenticode_cert:
            subject = run(
                [
                    "openssl",
                    "x509",
                    "-in",
                    options.authenticode_cert,
                    "-noout",
                    "-subject",
                    "-nameopt",
                    "oneline",
                ]
            ).rstrip("\n")
            print(f"The Windows programs and .msis are Authenticode-signed with {subject}.")
        else:
            print(
                "The Windows programs and .msis are not Authenticode-signed (--authenticode-cert"
                " and --authenticode-key):"
            )
            print("Windows names their publisher as unknown.")


def import_key(options: Options, environment: dict[str, str], scratch: list[Path]) -> None:
    """The key, checked before any build. A key file goes into a GnuPG home of the release's
    own, which SCRATCH is given to remove."""
    if options.sign_key_file:
        home = Path(tempfile.mkdtemp())
        scratch.append(home)
        environment["GNUPGHOME"] = str(home)
        imported = subprocess.run(
            ["gpg", "--batch", "--quiet", "--import", options.sign_key_file],
            env=environment,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        if imported.returncode != 0:
            die(f"gpg cannot import the key file {options.sign_key_file}")
        listing = run(["gpg", "--batch", "--with-colons", "--list-secret-keys"], env=environment)
        options.sign_key = first_fingerprint(listing)
        if not options.sign_key:
            die(f"{options.sign_key_file} holds no secret key")
    if options.sign_key:
        if not FINGERPRINT.fullmatch(options.sign_key):
            die(
                "--sign-key takes the key's whole fingerprint, 40 hexadecimal digits:"
                f" {options.sign_key}"
            )
        listed = subprocess.run(
            ["gpg", "--batch", "--list-secret-keys", options.sign_key],
            env=environment,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        if listed.returncode != 0:
            home_shown = environment.get("GNUPGHOME") or os.path.expanduser("~/.gnupg")
            die(
                f"no secret key {options.sign_key} in {home_shown}; import it, or give"
                " --sign-key-file"
            )


def release(options: Options, scratch: list[Path]) -> int:
    # One time zone and locale for everything that the release runs, whatever the machine's.
    environment = {**os.environ, **BUILD_ENVIRONMENT}
    check_options(options)
    git = in_git(TOP)
    check_tree(options, git)
    os.chdir(TOP)
    if not git and not came_from(options.source_archive):
        die(f"{options.source_archive} is not the source archive that {TOP} was unpacked from")
    # rpmbuild takes its paths apart at blanks and expands a % as a macro, so it would fail once
    # every target is built.
    if re.search(r"[\s%]", str(TOP)):
        die(
            "rpmbuild cannot build under a path with a blank or a % in it: clone the repository"
            f" into one without ({TOP})"
        )
    if git and run(["git", "status", "--porcelain", "--untracked-files=no"]):
        die(
            "the work tree differs from the last commit; a release is made of a commit (commit or stash first)"
        )
    environment["SOURCE_DATE_EPOCH"] = source_date_epoch()
    check_authenticode(options, environment)

    table = read_table(TOP)
    chosen = plan(table, options.only)
    packing = packing_as_root()
    apt = archive.Archive.open()
    check_tools(options, table, chosen, git, packing, apt)
    check_user_namespace(packing)
    check_compilers(chosen.targets)
    outdated = outdated_runtimes(table, apt, chosen.targets, options.allow_outdated)
    import_key(options, environment, scratch)

    # Each target is configured afresh in a tree of the release's own, with the link that the
    # table gives it, so that nothing cached in a developer's build reaches a package. The
    # release is assembled beside build/dist and put in its place only when it is whole.
    for old in (BUILDS, DIST, PARTIAL):
        shutil.rmtree(old, ignore_errors=True)
    BUILDS.mkdir(parents=True)
    releasing = Release(options, table, chosen, git, packing, outdated, environment)
    # The Authenticode signatures of the release that this one remakes, for each Windows build
    # to attach in place of signing.
    if options.signatures_from:
        for target in chosen.targets:
            if target.system != "Windows":
                continue
            architecture = target.name.removeprefix("windows-")
            folder = BUILDS / "signatures" / target.preset
            transplant = ["packaging/signing/transplant", "authenticode", options.signatures_from]
            if not releasing.call([*transplant, architecture, folder]):
                die(
                    f"cannot take the Authenticode signatures of {target.preset} from"
                    f" {options.signatures_from}"
                )
    releasing.build_all()
    releasing.collect()
    releasing.summary()
    return 0


def main(arguments: list[str]) -> int:
    options = parse(arguments)
    scratch: list[Path] = []
    try:
        return release(options, scratch)
    finally:
        shutil.rmtree(TOP / PARTIAL, ignore_errors=True)
        for home in scratch:
            subprocess.run(
                ["gpgconf", "--homedir", home, "--kill", "all"],
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    entry(PROGRAM, main)
