#!/usr/bin/python3 -IB
"""Makes the release's container images: for each target of cmake/targets.cmake that has one (a
static Linux program needs no file but itself), an image of the program from its tarball, with
the notice and licence texts that go with it, and an OCI image index over them, written as the
OCI image layout archive DIST/sequence-report-VERSION-oci.tar, whose index is named
localhost/sequence-report:VERSION. packaging/release runs it, with SOURCE_DATE_EPOCH set:

  packaging/images/make [--trace LOG] DIST BUILDS

(DIST holds the tarballs and the source archive; BUILDS is build/release-builds, whose CPack
settings give the version and description.) With --trace, each tool that it runs (CMake, git,
buildah, tar) runs under packaging/buildinfo/trace LOG, and this command itself does not, so that
the images' .buildinfo names what made them and not the interpreter that ran them. The same
tarballs give the same bytes: buildah dates everything SOURCE_DATE_EPOCH and names no version of
its own, the files are 0:0 with fixed modes, and the layout is packed again by GNU tar, sorted,
with one time and owner. All of buildah's state is in a scratch folder. As a user,
packaging/release runs it in buildah unshare.
"""

import argparse
import gzip
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zlib
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # packaging/, the imports' root

from pipeline.command import TOP, describe, die, entry, run  # noqa: E402
from pipeline.dist import cpack_settings, source_date_epoch  # noqa: E402
from pipeline.table import Image, Table, parse  # noqa: E402

PROGRAM = "images/make"
TRACE = Path("packaging/buildinfo/trace")


@dataclass(frozen=True)
class Tools:
    """How the tools run: under the trace, where one is kept, with buildah's state in SCRATCH."""

    trace: Path | None
    scratch: Path
    environment: Mapping[str, str]

    def command(self, words: Sequence[str | Path]) -> list[str]:
        prefix: list[str | Path] = [] if self.trace is None else [TRACE, self.trace, "--"]
        return [str(word) for word in [*prefix, *words]]

    def run(self, words: Sequence[str | Path]) -> str:
        return run(self.command(words), env=self.environment, what=describe(words))

    def buildah(self, *words: str | Path) -> str:
        storage = [f"--root={self.scratch / 'root'}", f"--runroot={self.scratch / 'run'}"]
        return self.run(["buildah", *storage, "--storage-driver=vfs", *words])


@dataclass(frozen=True)
class Release:
    """What every image says of the release that it is of."""

    version: str
    description: str
    licences: str
    revision: str
    created: str

    @property
    def name(self) -> str:
        return f"localhost/sequence-report:{self.version}"

    def labels(self) -> list[str]:
        return [
            "org.opencontainers.image.title=sequence-report",
            f"org.opencontainers.image.version={self.version}",
            f"org.opencontainers.image.revision={self.revision}",
            f"org.opencontainers.image.created={self.created}",
            f"org.opencontainers.image.licenses={self.licences}",
            f"org.opencontainers.image.description={self.description}",
        ]


def arguments_of(arguments: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(prog="packaging/images/make", description=__doc__)
    parser.add_argument(
        "--trace",
        metavar="LOG",
        type=Path,
        help="run each tool under packaging/buildinfo/trace LOG",
    )
    parser.add_argument("dist", metavar="DIST", type=Path)
    parser.add_argument("builds", metavar="BUILDS", type=Path)
    return parser.parse_args(arguments)


def created(epoch: str) -> str:
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(epoch)))


def platform(image: Image) -> list[str]:
    words = ["--arch", image.architecture, "--os", "linux"]
    return words if image.variant is None else [*words, "--variant", image.variant]


def history(tarball: str) -> str:
    return f"COPY /usr/bin/sequence-report and /usr/share/doc/sequence-report/ from {tarball}"


def configuration(release: Release, tarball: str) -> list[str]:
    """buildah config's options for an image made from TARBALL. The history says what made the
    one layer (buildah would say /bin/sh, which the image has not); the program needs no
    privilege, so it runs as no one in particular; and an image from scratch has no base to name
    (buildah would name it with empty annotations)."""
    words = ["--entrypoint", '["/usr/bin/sequence-report"]', "--cmd", "", "--user", "65534:65534"]
    words += ["--created-by", history(tarball)]
    words += ["--annotation", "org.opencontainers.image.base.name-"]
    words += ["--annotation", "org.opencontainers.image.base.digest-"]
    for label in release.labels():
        words += ["--label", label]
    return words


def commit_of(archive: Path, tools: Tools) -> str:
    """The commit, as the source archive records it: a rebuild from that archive has no git
    checkout."""
    try:
        with gzip.open(archive) as source:
            tar = source.read()
    except (OSError, EOFError, zlib.error) as error:
        die(f"cannot read {archive}: {error}")
    # git reads the archive's first records alone, and may leave before the rest is written.
    found = subprocess.run(
        tools.command(["git", "get-tar-commit-id"]), input=tar, capture_output=True
    )
    revision = found.stdout.decode(errors="replace").strip()
    if found.returncode != 0 or not revision:
        die(f"{archive} names no commit; make it with git archive of a commit")
    return revision


def index_digest(layout: Path) -> str:
    """The digest of the first manifest that the layout's index lists: the images' own index."""
    try:
        return str(json.loads((layout / "index.json").read_text())["manifests"][0]["digest"])
    except (OSError, ValueError, LookupError, TypeError) as error:
        die(f"buildah wrote no index into {layout}/index.json: {error}")


def release_of(dist: Path, builds: Path, epoch: str, tools: Tools) -> Release:
    settings = cpack_settings(builds / "release")
    version = settings.get("CPACK_PACKAGE_VERSION", "")
    # What a static program's packages are under: its own licence, and those of what is linked in.
    licences = settings.get("CPACK_SEQUENCE_REPORT_LICENCES", "")
    if not version or not licences:
        die(f"no version or licences in {builds}/release/CPackConfig.cmake")
    return Release(
        version=version,
        description=settings.get("CPACK_PACKAGE_DESCRIPTION_SUMMARY", ""),
        licences=licences,
        revision=commit_of(dist / f"sequence-report-{version}.tar.gz", tools),
        created=created(epoch),
    )


def add_image(image: Image, release: Release, dist: Path, epoch: str, tools: Tools) -> None:
    """The image of IMAGE's target, made from its tarball, added to the index."""
    tarball = dist / f"sequence-report-{release.version}-Linux-{image.name}.tar.gz"
    if not tarball.is_file():
        die(f"no {tarball} to make the {image.name} image of")
    tree = tools.scratch / image.name
    tree.mkdir(parents=True, exist_ok=True)
    tools.run(["tar", "-xzf", tarball, "-C", tree, "--strip-components=1"])
    container = tools.buildah("from", *platform(image), "scratch").strip()
    program = "/usr/bin/sequence-report"
    tools.buildah(
        "copy",
        "--quiet",
        "--chmod",
        "0755",
        "--chown",
        "0:0",
        container,
        f"{tree}{program}",
        program,
    )
    documents = tree / "usr/share/doc/sequence-report"
    texts = sorted(documents.glob("*"))
    if not texts:
        die(f"{tarball} holds no notice or licence texts in usr/share/doc/sequence-report/")
    for text in texts:
        place = f"/usr/share/doc/sequence-report/{text.name}"
        tools.buildah(
            "copy", "--quiet", "--chmod", "0644", "--chown", "0:0", container, text, place
        )
    tools.buildah("config", *configuration(release, tarball.name), container)
    named = f"localhost/sequence-report-{image.name}:{release.version}"
    tools.buildah(
        "commit", "--quiet", "--timestamp", epoch, "--identity-label=false", container, named
    )
    tools.buildah("manifest", "add", *platform(image), release.name, f"containers-storage:{named}")


def pack(layout: Path, archive: Path, epoch: str, tools: Tools) -> None:
    """The layout, packed again: buildah's own archive carries the clock's times."""
    partial = Path(f"{archive}.partial")
    order = ["--sort=name", "--format=posix"]
    order += ["--pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime"]
    owner = [f"--mtime=@{epoch}", "--owner=0", "--group=0", "--numeric-owner", "--mode=go-w,a+rX"]
    tools.run(["tar", "--create", "--file", partial, "--directory", layout, *order, *owner, "."])
    partial.rename(archive)


def table_of(tools: Tools) -> Table:
    return parse(
        run(
            tools.command(["cmake", "-P", "cmake/targets.cmake"]),
            env=tools.environment,
            what="cmake -P cmake/targets.cmake (the table of targets must be mended first)",
        )
    )


def make(dist: Path, builds: Path, epoch: str, tools: Tools) -> None:
    table = table_of(tools)
    release = release_of(dist, builds, epoch, tools)
    archive = dist / f"sequence-report-{release.version}-oci.tar"
    tools.buildah("manifest", "create", release.name)
    for image in table.images:
        add_image(image, release, dist, epoch, tools)
    layout = tools.scratch / "layout"
    tools.buildah(
        "manifest", "push", "--quiet", "--all", "--format", "oci", release.name,
        f"oci:{layout}:{release.name}",
    )  # fmt: skip
    pack(layout, archive, epoch, tools)
    # What this part put into DIST, for its .buildinfo (packaging/buildinfo/make).
    (builds / "images").mkdir(parents=True, exist_ok=True)
    (builds / "images" / "released-files").write_text(f"{archive.name}\n")
    print(f"images: {archive}, the index {index_digest(layout)}", flush=True)


def main(arguments: list[str]) -> int:
    options = arguments_of(arguments)
    os.chdir(TOP)
    if not os.environ.get("SOURCE_DATE_EPOCH"):
        die("SOURCE_DATE_EPOCH must be set")
    epoch = source_date_epoch()
    if shutil.which("buildah") is None:
        die("missing buildah; install it with: sudo packaging/install-prerequisites")
    # buildah leaves folders that only root may remove: read-only ones, and as a user those of
    # its subordinate IDs. So it runs as root, or in the user namespace of buildah unshare, where
    # the user is root and may.
    if os.getuid() != 0:
        die(
            "run it as root, or as another user in buildah's user namespace: buildah unshare"
            " packaging/images/make DIST BUILDS"
        )
    with tempfile.TemporaryDirectory() as scratch:
        folder = Path(scratch)
        # In a user's namespace buildah would keep its runtime files in the temporary folder, and
        # its network configuration and blob cache in the home folder.
        places = {
            "XDG_RUNTIME_DIR": "runtime",
            "XDG_CONFIG_HOME": "config",
            "XDG_DATA_HOME": "data",
        }
        for place in places.values():
            (folder / place).mkdir(mode=0o700)
        environment = dict(os.environ) | {
            name: f"{folder / place}" for name, place in places.items()
        }
        make(options.dist, options.builds, epoch, Tools(options.trace, folder, environment))
    return 0


if __name__ == "__main__":
    entry(PROGRAM, main)
