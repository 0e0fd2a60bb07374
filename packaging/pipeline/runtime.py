"""A Linux target's runtime: its C library and C++ runtime, fetched from the archive and unpacked
into a folder of the build's own (build/runtime/NAME), never installed, with a dpkg database of
their own, which dpkg-query --admindir=FOLDER reads their versions from."""

import os
import shutil
from collections.abc import Sequence
from pathlib import Path

from debian import debfile

from pipeline.command import run


def deb_name(package: str, version: str) -> str:
    """The file that apt-get download gives PACKAGE (NAME:ARCH) at VERSION, with the epoch's
    colon written %3a."""
    name, _, architecture = package.partition(":")
    return f"{name}_{version.replace(':', '%3a')}_{architecture}.deb"


def listed(names: Sequence[str]) -> str:
    """dpkg's list of a package's files from the names in its data archive: each from the root,
    without the archive's ./ and a folder's /, the root itself left out."""
    paths = []
    for name in names:
        path = name.removeprefix("./").strip("/")
        if path not in ("", "."):
            paths.append(f"/{path}\n")
    return "".join(paths)


def unpack_runtime(folder: Path, debs: Sequence[Path]) -> None:
    """Unpacks the .debs DEBS of a target's runtime into FOLDER, anew. A later .deb's files go
    over an earlier one's, so the order is the table's. Links that name an absolute path are made
    relative, so that they stay within FOLDER; and the libraries' symbols files are gathered into
    FOLDER/DEBIAN/symbols, where dpkg-shlibdeps reads them for a library found in FOLDER."""
    new = folder.with_name(folder.name + ".new")
    shutil.rmtree(new, ignore_errors=True)
    (new / "info").mkdir(parents=True)
    (new / "DEBIAN").mkdir()
    (new / "info" / "format").write_text("1\n")
    status = []
    symbols = []
    for deb in debs:
        run(["dpkg-deb", "-x", deb, new])
        package = debfile.DebFile(str(deb))
        control = package.control.get_content("control", encoding="utf-8") or ""
        fields = package.debcontrol()
        name = fields["Package"]
        if fields.get("Multi-Arch") == "same":
            name = f"{name}:{fields['Architecture']}"
        (new / "info" / f"{name}.list").write_text(listed(package.data.tgz().getnames()))
        first, _, rest = control.partition("\n")
        status.append(f"{first}\nStatus: install ok installed\n{rest.rstrip(chr(10))}\n\n")
        if package.control.has_file("symbols"):
            symbols.append(package.control.get_content("symbols", encoding="utf-8") or "")
    (new / "status").write_text("".join(status))
    (new / "DEBIAN" / "symbols").write_text("".join(symbols))
    for directory, folders, files in os.walk(new):
        for entry in folders + files:
            link = os.path.join(directory, entry)
            if os.path.islink(link) and os.readlink(link).startswith("/"):
                target = os.path.realpath(str(new) + os.readlink(link))
                os.unlink(link)
                os.symlink(os.path.relpath(target, os.path.realpath(directory)), link)
    shutil.rmtree(folder, ignore_errors=True)
    new.rename(folder)
