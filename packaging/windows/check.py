#!/usr/bin/python3 -IB
"""Checks the Windows programs and packages of a release, against what cmake/targets.cmake says
each target is, under Wine, as a user has them:

  packaging/windows/check [--authenticode-ca CA.pem] [DIST]
                          (by default build/dist; packaging/check-release runs it)

For every Windows target: the program imports only Windows' own DLLs, is marked for ASLR and
DEP, was compiled and linked with the table's hardening flags, and links the archive's newest
runtime; it carries its version resource and manifest, and where the release was signed an
Authenticode signature that verifies against the system's CAs or the one given
(--authenticode-ca, for a release signed by a certificate of one's own); the .zip holds the
program and its licences, and its program prints the report line; the .msi installs, repairs,
puts its folder on the system PATH, shows in Installed apps, upgrades an earlier version and
uninstalls, leaving nothing. Every check runs, and they are counted at the end.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import zipfile
import zlib
from collections.abc import Sequence
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # packaging/, the imports' root

from pipeline import targets  # noqa: E402
from pipeline.archive import Archive, RuntimePackage, runtime_packages  # noqa: E402
from pipeline.checks import Checks, prints_line  # noqa: E402
from pipeline.command import TOP, die, entry, run  # noqa: E402
from pipeline.dist import Release  # noqa: E402
from pipeline.table import Table, Target, read  # noqa: E402

PROGRAM = "windows/check"
NEEDED = [
    ("ninja-build", "ninja"),
    ("python3", "/usr/bin/python3"),
    ("libarchive-tools", "bsdtar"),
]
# The CAs that the programs' Authenticode signatures are verified against, unless one is given.
SYSTEM_CAS = "/etc/ssl/certs/ca-certificates.crt"
WINDOWS_DLLS = ("KERNEL32.dll", "msvcrt.dll", "ADVAPI32.dll")
# The manifest's words: asInvoker, Windows 7, 8, 8.1 and 10/11, long paths.
MANIFEST_FIELDS = (
    'level="asInvoker"',
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
    "<longPathAware",
)
NOTICE_WORDS = (
    "ZPL-2.1",
    "GPL-3.0-or-later WITH GCC-exception-3.1",
    "Debian source packages mingw-w64",
    "gcc-mingw-w64",
    "==== mingw-w64-",
)
# How long a target's checks wait for its Wine prefix.
PREFIX_WAIT = 300


@dataclass(frozen=True)
class Context:
    release: Release
    table: Table
    runtimes: tuple[RuntimePackage, ...]
    scratch: Path
    epoch: str
    authenticode_ca: str


@dataclass
class Wine:
    """A fresh Wine prefix for a Windows target, what a new user has: Wine's uninstall leaves the
    separator of a PATH entry that it removes, and Wine's cmd stops looking at an empty entry,
    so one target's packages must not follow another's in one prefix. It is made in the
    background as the target's checks start, and waited for when they need it."""

    prefix: Path
    making: subprocess.Popen[bytes] | None = field(default=None, repr=False)

    def environment(self) -> dict[str, str]:
        return {
            **os.environ,
            "WINEPREFIX": str(self.prefix),
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
        }

    def start(self) -> None:
        # Wine finds a prefix's server by the folder's device and inode: a server that still
        # serves a folder removed a moment ago (a build's prefix, kept alive for seconds after
        # its last program) would serve this one too, if the new folder has the old one's
        # inode, and its programs would then see that other prefix's registry.
        self.prefix.mkdir(parents=True, exist_ok=True)
        self.making = subprocess.Popen(
            ["sh", "-c", "wineserver -k >/dev/null 2>&1; wineboot --init && wineserver -w"],
            env=self.environment(),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )

    def ready(self) -> bool:
        if self.making is None:
            return False
        try:
            return self.making.wait(PREFIX_WAIT) == 0
        except subprocess.TimeoutExpired:
            return False

    def command(self, words: Sequence[str | Path]) -> list[str]:
        """WORDS, run in this prefix."""
        settings = self.environment()
        return [
            "env",
            *(f"{n}={settings[n]}" for n in ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES")),
            *map(str, words),
        ]

    def run(self, words: Sequence[str | Path]) -> subprocess.CompletedProcess[str]:
        return subprocess.run(
            [str(word) for word in words],
            env=self.environment(),
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            errors="replace",
        )

    def installer(self, *arguments: str | Path) -> bool:
        """msiexec, waited for to its end. Wine's msiexec may return before the installer has
        written every file (seen on a busy machine): only once the prefix's wineserver has ended
        has every process of it."""
        sys.stdout.flush()
        done = subprocess.run(
            ["wine", "msiexec", *map(str, arguments)],
            env=self.environment(),
            stdin=subprocess.DEVNULL,
        )
        self.run(["wineserver", "-w"])
        return done.returncode == 0

    def query(self, *words: str) -> list[str]:
        """The lines of a reg query, without Windows' line ends."""
        return [
            line.rstrip("\r")
            for line in self.run(["wine", "reg", "query", *words]).stdout.splitlines()
        ]

    def system_path(self) -> str:
        """The system PATH, as the registry holds it for new sessions."""
        key = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
        return "\n".join(
            found[1]
            for line in self.query(key, "/v", "PATH")
            if (found := re.match(r"^ *PATH *REG_[A-Z_]* *(.*)$", line))
        )

    def products(self) -> int:
        """How many products Windows Installer has installed."""
        prefix = "HKEY_LOCAL_MACHINE\\Software\\Classes\\Installer\\Products\\"
        return sum(
            line.startswith(prefix)
            for line in self.query(r"HKLM\Software\Classes\Installer\Products")
        )

    def stop(self) -> None:
        self.run(["wineserver", "-k"])
        self.run(["wineserver", "-w"])


def pe_facts(program: Path) -> tuple[list[str], int]:
    """The DLLs that PROGRAM imports, sorted, and its DLL characteristics."""
    import pefile  # type: ignore[import]  # python3-pefile, which the target's packages name

    pe = pefile.PE(str(program), fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    imports = getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
    return sorted(entry.dll.decode() for entry in imports), int(
        pe.OPTIONAL_HEADER.DllCharacteristics
    )


# The DLL characteristics that a program must carry, by their bits.
MARKS = {"HIGH_ENTROPY_VA": 0x0020, "DYNAMIC_BASE": 0x0040, "NX_COMPAT": 0x0100}


def wanted_marks(architecture: str) -> list[str]:
    return ["DYNAMIC_BASE", "NX_COMPAT"] + (["HIGH_ENTROPY_VA"] if architecture == "x64" else [])


def check_pe(checks: Checks, program: Path, architecture: str) -> None:
    try:
        dlls, characteristics = pe_facts(program)
    except Exception as error:  # pefile raises its own for a file that is not a program
        checks.fail(f"cannot read {program} as a Windows program: {error}")
        return
    foreign = [dll for dll in dlls if dll not in WINDOWS_DLLS]
    checks.check(
        f"imports only Windows' own DLLs: {' '.join(dlls)}"
        if not foreign
        else f"{program} needs DLLs that Windows does not have: {' '.join(foreign)}",
        not foreign,
    )
    marks = wanted_marks(architecture)
    before = checks.failed
    for mark in marks:
        if not characteristics & MARKS[mark]:
            checks.fail(f"{program} is not marked {mark}")
    if checks.failed == before:
        checks.ok(f"marked {' '.join(marks)}")


def zip_listing(names: Sequence[str], name: str) -> str:
    """The entries of the .zip NAME, as the check compares them: sorted as the C locale sorts,
    the licences in LICENSES/ left out."""
    shown = sorted(
        n for n in names if not (n.startswith(f"{name}/LICENSES/") and n != f"{name}/LICENSES/")
    )
    return "".join(f"{n} " for n in shown)


def named_licences(notice: str) -> list[str]:
    """The licences that a NOTICE.txt names, as LICENSES\\NAME.txt."""
    return sorted(set(re.findall(r"LICENSES\\[A-Za-z0-9.+-]*[A-Za-z0-9+-]\.txt", notice)))


def check_licences(checks: Checks, root: Path) -> None:
    """The licences beside a Windows program, which its NOTICE.txt names; and nothing in the
    notice that points to a path of Debian's, which Windows does not have."""
    notice = (root / "NOTICE.txt").read_text(errors="replace").replace("\r", "")
    named = named_licences(notice)
    missing = []
    for licence in [*named, "LICENSES\\ZPL-2.1.txt", "LICENSES\\GPL-3.txt"]:
        file = root / licence.replace("\\", "/")
        if not (file.is_file() and file.stat().st_size > 0):
            missing.append(licence)
    checks.check(
        f"the {len(named)} licences that NOTICE.txt names are in LICENSES/, ZPL-2.1 and GPL-3"
        " among them"
        if not missing
        else f"NOTICE.txt names licences that LICENSES/ lacks: {' '.join(missing)}",
        not missing,
    )
    texts = [root / "NOTICE.txt", *sorted((root / "LICENSES").glob("*"))]
    debian = sorted(
        {
            path
            for text in texts
            if text.is_file()
            for path in re.findall(r"/usr/share/[^ \r\n]*", text.read_text(errors="replace"))
        }
    )
    checks.check(
        "nothing in NOTICE.txt or LICENSES/ refers to a path of Debian's"
        if not debian
        else f"the Windows notices refer to Debian's paths: {''.join(p + ' ' for p in debian)}",
        not debian,
    )


def check_version_resource(
    checks: Checks, context: Context, program: Path, settings: dict[str, str]
) -> None:
    """The version resource and manifest of a Windows program, as the release names it; its PE
    timestamp SOURCE_DATE_EPOCH, which strip writes as cpack runs it (the link leaves it 0); and
    a large address space, which on x86 the link asks for."""
    version = settings.get("CPACK_PACKAGE_VERSION", "")
    if not program.is_file():
        checks.fail(f"pe-resources cannot read {program}: there is no such file")
        return
    read = subprocess.run(
        ["/usr/bin/python3", str(TOP / "packaging/windows/pe-resources"), str(program)],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
        errors="replace",
    )
    said = read.stdout.rstrip("\n")
    if read.returncode != 0:
        checks.fail(f"pe-resources cannot read {program}: {said}")
        return
    lines = said.split("\n")
    manifest_at = lines.index("MANIFEST") if "MANIFEST" in lines else len(lines)
    manifest = "\n".join(lines[manifest_at:])
    licence = (TOP / "LICENSE").read_text().splitlines()
    copyright = next((line for line in licence if line.startswith("Copyright (c) ")), "")
    before = checks.failed
    for wanted in (
        f"CompanyName={settings.get('CPACK_PACKAGE_VENDOR', '')}",
        f"FileDescription={settings.get('CPACK_PACKAGE_DESCRIPTION_SUMMARY', '')}",
        f"FileVersion={version}",
        f"ProductVersion={version}",
        "ProductName=sequence-report",
        "OriginalFilename=sequence-report.exe",
        f"LegalCopyright={copyright}",
        f"FIXED={version}.0",
    ):
        if wanted not in lines:
            checks.fail(f"{program}'s version resource lacks {wanted}")
    for wanted in MANIFEST_FIELDS:
        if wanted not in manifest:
            checks.fail(f"{program}'s manifest lacks {wanted}")
    if checks.failed == before:
        checks.ok(
            "the version resource, as the release names it, and the manifest: asInvoker,"
            " Windows 7 to 11, longPathAware"
        )
        for line in lines[:manifest_at]:
            if re.match(r"^[A-Za-z]*=", line) and not re.match(
                r"^(TIMESTAMP|LARGE_ADDRESS_AWARE)=", line
            ):
                print(f"      {line}", flush=True)
    stamp = f"TIMESTAMP={context.epoch}"
    checks.check(
        f"PE timestamp SOURCE_DATE_EPOCH, {context.epoch}"
        if stamp in lines
        else f"{program} has the PE"
        f" {' '.join(l for l in lines if l.startswith('TIMESTAMP='))}, not SOURCE_DATE_EPOCH"
        f" {context.epoch}",
        stamp in lines,
    )
    # A 64-bit program always is; a 32-bit one only when linked so.
    large = "LARGE_ADDRESS_AWARE=yes" in lines
    checks.check("large address aware" if large else f"{program} is not large address aware", large)


def first_line(report: str, pattern: str) -> str:
    """The first line of REPORT that PATTERN finds, without its leading blanks."""
    return next((line.lstrip() for line in report.splitlines() if re.search(pattern, line)), "")


def verify(context: Context, file: Path) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        ["osslsigncode", "verify", "-CAfile", context.authenticode_ca, "-in", str(file)],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
        errors="replace",
    )


def changed_copy(file: Path, folder: Path) -> Path:
    """A copy of FILE in FOLDER with its middle byte changed."""
    copy = folder / file.name
    data = bytearray(file.read_bytes())
    if data:
        data[len(data) // 2] = 255 - data[len(data) // 2]
    copy.write_bytes(bytes(data))
    return copy


def check_authenticode(
    checks: Checks, context: Context, what: str, file: Path, settings: dict[str, str]
) -> None:
    """An Authenticode signature where the release was signed, verified against
    --authenticode-ca or the system's CAs, and refused for a copy with one byte changed; none
    where it was not."""
    if not os.access(file, os.R_OK):
        checks.fail(f"{what}: there is no {file} to verify")
        return
    if not settings.get("CPACK_SEQUENCE_REPORT_AUTHENTICODE_CERT"):
        report = verify(context, file).stdout
        unsigned = bool(re.search(r"No signature found|has no signature", report))
        last = " ".join(report.rstrip("\n").split("\n")[-3:])
        checks.check(
            f"{what}: no Authenticode signature, as the release was made"
            if unsigned
            else f"{what} carries a signature, but the release was made without a certificate:"
            f" {last}",
            unsigned,
        )
        return
    verified = verify(context, file)
    report = verified.stdout
    if verified.returncode == 0 and re.search(r"^Signature verification: ok", report, re.M):
        checks.ok(
            f"{what}: osslsigncode verify: {first_line(report, r'Subject *:')};"
            f" {first_line(report, r'(?i)digest algorithm')};"
            f" {first_line(report, r'(?i)signing time')};"
            f" {first_line(report, r'^Signature verification')}"
        )
    else:
        said = [line for line in report.splitlines() if re.search(r"(?i)error|fail|verif", line)]
        checks.fail(
            f"{what} does not verify against {context.authenticode_ca}: {' '.join(said[:4])}"
        )
    # A folder of this call's own: the Windows targets are checked side by side, and their
    # programs have one name.
    with tempfile.TemporaryDirectory(dir=context.scratch, prefix="changed.") as folder:
        changed = verify(context, changed_copy(file, Path(folder)))
    if changed.returncode == 0:
        checks.fail(f"{what} with a byte changed still verifies")
    else:
        checks.ok(
            f"{what} with a byte changed: refused,"
            f' "{first_line(changed.stdout, r"(?i)mismatch|failed")}"'
        )


def check_installed_app(
    checks: Checks, wine: Wine, architecture: str, folder: str, version: str
) -> None:
    """What Installed apps shows of the installed .msi. Windows Installer writes it in the
    registry's view of the package's architecture, which reg reads by its /reg: option."""
    view = "/reg:64" if architecture == "x64" else "/reg:32"
    entry = wine.query(r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall", "/s", view)
    text = "\n".join(entry)
    shown = all(
        (
            re.search(
                rf"DisplayName +REG_SZ +sequence-report \({re.escape(architecture)}\)$", text, re.M
            ),
            re.search(rf"DisplayVersion +REG_SZ +{re.escape(version)}$", text, re.M),
            re.search(r"NoModify +REG_DWORD +0x1$", text, re.M),
            any(f"{folder}\\" in line for line in entry if "InstallLocation" in line),
        )
    )
    if shown:
        checks.ok(
            f'Installed apps: "sequence-report ({architecture})" {version}, no Modify, installed'
            f" in {folder}"
        )
    else:
        fields = [
            re.sub(" +", " ", line)
            for line in entry
            if re.search("DisplayName|DisplayVersion|NoModify|InstallLocation", line)
        ]
        checks.fail(f"Installed apps shows: {''.join(f + ';' for f in fields)}")


def on_path(path: str, folder: str) -> bool:
    entries = f";{path};"
    return f";{folder}\\;" in entries or f";{folder};" in entries


def check_msi(
    checks: Checks,
    context: Context,
    wine: Wine,
    msi: Path,
    root: Path,
    build: Path,
    settings: dict[str, str],
    architecture: str,
) -> None:
    """The .msi, as a user has it: installed, repaired, on PATH, uninstalled, and over an
    earlier version."""
    name = msi.stem
    version = settings.get("CPACK_PACKAGE_VERSION", "")
    files = "Program Files" if architecture == "x64" else "Program Files (x86)"
    folder = f"C:\\{files}\\sequence-report"
    unix_folder = wine.prefix / "drive_c" / files / "sequence-report"
    installed = unix_folder / "sequence-report.exe"
    in_wine = wine.command
    if wine.installer("/i", msi, "/qn"):
        checks.ok(f"{name}.msi: msiexec /i /qn")
    else:
        checks.fail(f"msiexec /i {name}.msi /qn failed")
    targets.check_prints_line(
        checks,
        in_wine(["wine", installed]),
        "the installed program prints the line",
        f"the program that {name}.msi installed does not print the line",
    )
    check_authenticode(
        checks, context, f"the program that {name}.msi installs", installed, settings
    )
    check_authenticode(checks, context, f"{name}.msi", msi, settings)
    check_installed_app(checks, wine, architecture, folder, version)
    # Repaired with the package itself: Wine's msiexec /fa, the usual repair, is not implemented.
    installed.unlink(missing_ok=True)
    repaired = wine.installer("/i", msi, "REINSTALL=ALL", "REINSTALLMODE=amus", "/qn")
    said = prints_line(in_wine(["wine", installed])) if repaired else None
    if said is not None:
        print(said, flush=True)
    if repaired and said is None:
        checks.ok(
            "the installed program, deleted, is repaired by msiexec /i REINSTALL=ALL"
            " REINSTALLMODE=amus, and prints the line"
        )
    else:
        checks.fail(
            f"msiexec /i {name}.msi REINSTALL=ALL REINSTALLMODE=amus /qn does not bring back the"
            " deleted program"
        )
    path = wine.system_path()
    checks.check(
        f"the system PATH has {folder}"
        if on_path(path, folder)
        else f"the system PATH lacks {folder}: {path}",
        on_path(path, folder),
    )
    # A new session reads the environment that the installer wrote.
    wine.stop()
    targets.check_prints_line(
        checks,
        in_wine(["wine", "cmd", "/c", "sequence-report.exe"]),
        "cmd /c sequence-report.exe finds it by name",
        "cmd /c sequence-report.exe does not find the installed program",
    )
    if wine.installer("/x", msi, "/qn"):
        checks.ok(f"{name}.msi: msiexec /x /qn")
    else:
        checks.fail(f"msiexec /x {name}.msi /qn failed")
    left = sorted(p.name for p in unix_folder.iterdir()) if unix_folder.is_dir() else []
    checks.check(
        "the uninstall leaves no file" if not left else f"the uninstall leaves {' '.join(left)}",
        not left,
    )
    path = wine.system_path()
    checks.check(
        "nor the PATH entry" if folder not in path else f"the uninstall leaves PATH as {path}",
        folder not in path,
    )
    if wine.products() != 0:
        checks.fail(f"{wine.products()} products are still installed")

    # Over an earlier version, of the same upgrade code, which the check makes.
    old = context.scratch / f"sequence-report-0.9.0-Windows-{architecture}.msi"
    made = subprocess.run(
        [
            "cmake",
            f"-DSTAGE={root}",
            f"-DOUTPUT={old}",
            "-DVERSION=0.9.0",
            f"-DARCH={architecture}",
            f"-DMANUFACTURER={settings.get('CPACK_PACKAGE_VENDOR', '')}",
            f"-DSUMMARY={settings.get('CPACK_PACKAGE_DESCRIPTION_SUMMARY', '')}",
            "-P",
            "packaging/windows/msi.cmake",
        ],
        env={**os.environ, "SOURCE_DATE_EPOCH": context.epoch},
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
    )
    if made.returncode != 0:
        checks.fail("packaging/windows/msi.cmake cannot make an .msi of version 0.9.0")
    if not wine.installer("/i", old, "/qn"):
        checks.fail("msiexec /i of version 0.9.0 failed")
    upgraded = wine.installer("/i", msi, "/qn") and wine.products() == 1
    said = prints_line(in_wine(["wine", installed])) if upgraded else None
    if said is not None:
        print(said, flush=True)
    if upgraded and said is None:
        checks.ok(
            f"{name}.msi over version 0.9.0: one product is left, and its program prints the line"
        )
    else:
        checks.fail(f"{name}.msi over version 0.9.0 leaves {wine.products()} products, not 1")
    if not wine.installer("/x", msi, "/qn"):
        checks.fail(f"msiexec /x {name}.msi /qn failed after the upgrade")
    if wine.products() != 0:
        checks.fail(f"{wine.products()} products are still installed after the upgrade's uninstall")
    wine.run(["wineserver", "-k"])


def check_target(context: Context, target: Target, checks: Checks) -> None:
    """A Windows program, its .zip and its .msi, as a user has them."""
    build = context.release.builds / target.preset
    program = build / "sequence-report.exe"
    wine = Wine(context.scratch / f"wine-{target.name}")
    wine.start()
    print(f"== {target.name} ({target.preset})", flush=True)
    settings = targets.settings_of(build)
    if settings.get("CPACK_DEBIAN_PACKAGE_ARCHITECTURE") != target.name:
        checks.fail(f"{build} was not configured for {target.name}")
    architecture = settings.get("CPACK_SEQUENCE_REPORT_WINDOWS_ARCHITECTURE", "")
    if not program.is_file():
        checks.fail(f"no program in {build}")
        return
    check_pe(checks, program, architecture)
    targets.check_flags(checks, context.table, "Windows", build, target.flags)
    targets.runtime_is_newest(checks, settings, context.runtimes)

    version = settings.get("CPACK_PACKAGE_VERSION", "")
    name = f"sequence-report-{version}-Windows-{architecture}"
    zip_file = context.release.dist / f"{name}.zip"
    msi = context.release.dist / f"{name}.msi"
    if not zip_file.is_file():
        checks.fail(f"no {zip_file}")
        return
    # A .zip that cannot be read fails what it should hold, and the checks of the .msi run.
    listing = ""
    try:
        with zipfile.ZipFile(zip_file) as archive:
            listing = zip_listing(archive.namelist(), name)
            archive.extractall(context.scratch)
    except (OSError, EOFError, zlib.error, zipfile.BadZipFile) as error:
        print(f"      cannot read {zip_file}: {error}", flush=True)
    wanted = f"{name}/LICENSE.txt {name}/LICENSES/ {name}/NOTICE.txt {name}/sequence-report.exe "
    checks.check(
        f"{name}.zip holds {name}/ with the program, LICENSE.txt, NOTICE.txt and LICENSES/"
        if listing == wanted
        else f"{name}.zip holds {listing}",
        listing == wanted,
    )
    targets.check_owners(
        checks,
        f"{name}.zip: no owner but uid and gid 0 in its entries' Unix extra fields",
        zip_file,
    )
    root = context.scratch / name
    check_unpacked(checks, context, root, name, settings, build)
    if not wine.ready():
        checks.fail(f"wineboot cannot make a Wine prefix for {target.name}")
    targets.check_prints_line(
        checks,
        wine.command(["wine", root / "sequence-report.exe"]),
        f"{name}.zip: unpacked, prints the line under Wine",
        f"the program in {name}.zip does not print the line",
    )
    if not msi.is_file():
        checks.fail(f"no {msi}")
        return
    check_msi(checks, context, wine, msi, root, build, settings, architecture)


def windows_line_ends(path: Path) -> bool:
    """Whether every line of the text file PATH ends in CR LF."""
    text = path.read_bytes() if path.is_file() else b""
    lines = text.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    return bool(lines) and all(line.endswith(b"\r") for line in lines)


def check_unpacked(
    checks: Checks, context: Context, root: Path, name: str, settings: dict[str, str], build: Path
) -> None:
    """The unpacked .zip's licences, program and line ends."""
    if not (root / "NOTICE.txt").is_file():
        checks.fail(f"{name}.zip has no NOTICE.txt")
    else:
        check_licences(checks, root)
    check_version_resource(checks, context, root / "sequence-report.exe", settings)
    check_authenticode(
        checks, context, f"{name}.zip's program", root / "sequence-report.exe", settings
    )
    windows = windows_line_ends(root / "LICENSE.txt")
    checks.check(
        "LICENSE.txt has Windows' line ends"
        if windows
        else f"LICENSE.txt in {name}.zip has lines that end without CR",
        windows,
    )
    notice_file = root / "NOTICE.txt"
    notice = notice_file.read_text(errors="replace") if notice_file.is_file() else ""
    notice = notice.replace("\r", "").replace("\n", " ")
    for wanted in NOTICE_WORDS:
        if wanted not in notice:
            checks.fail(f"NOTICE.txt in {name}.zip does not say {wanted}")


def check_owners_refused(checks: Checks, scratch: Path) -> None:
    """The owners' check, on a .zip that says what a user's release would say: libarchive, which
    writes CPack's .zips, gives each entry its maker's uid and gid."""
    print("== Reading owners: packaging/pipeline/owners.py, on a .zip of another owner", flush=True)
    (scratch / "owned").mkdir()
    (scratch / "owned/sequence-report.exe").touch()
    owned = scratch / "owned.zip"
    run(
        [
            "bsdtar",
            "--uid",
            "1234",
            "--gid",
            "1234",
            "--format",
            "zip",
            "-cf",
            owned,
            "-C",
            scratch,
            "owned",
        ]
    )
    targets.refused_owners(checks, "a .zip of uid and gid 1234", owned)


def stop_prefixes(scratch: Path) -> None:
    for prefix in sorted(scratch.glob("wine-*")):
        if prefix.is_dir():
            Wine(prefix).run(["wineserver", "-k"])


def main(arguments: list[str]) -> int:
    parser = argparse.ArgumentParser(
        prog="packaging/windows/check", usage="%(prog)s [--authenticode-ca CA.pem] [DIST]"
    )
    parser.add_argument("--authenticode-ca", nargs="?", const="", metavar="CA.pem")
    parser.add_argument("dist", nargs="?", metavar="DIST")
    given = parser.parse_args(arguments)
    authenticode_ca = SYSTEM_CAS
    if given.authenticode_ca is not None:
        if not (given.authenticode_ca and os.access(given.authenticode_ca, os.R_OK)):
            die("--authenticode-ca takes a readable file of CA certificates in PEM")
        authenticode_ca = os.path.realpath(given.authenticode_ca)
    os.chdir(TOP)
    release = Release.at(given.dist)
    table = read()
    archive = Archive.open()
    targets.refuse_missing_tools(NEEDED, table, "Windows", archive)
    runtimes = tuple(runtime_packages(table, archive))
    epoch = os.environ.get("SOURCE_DATE_EPOCH") or run(["git", "log", "-1", "--format=%ct"]).strip()
    checks = Checks(PROGRAM)
    with tempfile.TemporaryDirectory() as folder:
        scratch = Path(folder)
        context = Context(release, table, runtimes, scratch, epoch, authenticode_ca)
        try:
            check_owners_refused(checks, scratch)
            targets.each_target(
                table,
                "Windows",
                lambda target, target_checks: check_target(context, target, target_checks),
                checks,
                scratch,
            )
        finally:
            stop_prefixes(scratch)
    return checks.finish()


if __name__ == "__main__":
    entry(PROGRAM, main)
