#!/usr/bin/python3 -IB
"""Checks the release's container images as their users get them: from a registry, with podman,
under a policy that takes only images signed by the release key. packaging/check-release runs
it:

  packaging/images/check [DIST]      (by default build/dist)

What each image says of itself is read first: no empty annotation, the user 65534:65534, and a
history that its one layer bears out. A registry (docker-registry) listens on 127.0.0.1 at a
free port, its storage in a scratch folder; skopeo pushes the layout's index to it, under a
namespace and under none, and the release's signatures are served as the repositories'
lookaside, as images/README.md has a publisher serve DIST/sigstore. podman pulls the image from
each, and runs each architecture's program (natively, or through the target's emulator) as the
image has it, as 65534, which must print the line with status 0, and fail on a full disk with
its own message (on a full device of the check's own, since podman hands the files that it is
given to the container's user); it shows the labels. An unsigned image, one signed by another
key and an image manifest changed after it was signed are refused, each in podman's own words.
An unsigned release's images are pulled and run under a policy that takes them without a
signature, and the refusals are left out. All of podman's, skopeo's and the registry's state is
in a scratch folder, and the registry is stopped by its process id; the owner and mode of
/dev/null, /dev/full and the check's standard input, output and error are as they were.
"""

import argparse
import hashlib
import io
import json
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
from collections.abc import Iterator, Sequence
from dataclasses import dataclass, field
from pathlib import Path
from typing import IO

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # packaging/, the imports' root

from pipeline import table as targets  # noqa: E402
from pipeline.checks import REPORT_LINE, Checks, prints_line  # noqa: E402
from pipeline.command import TOP, die, entry, refuse_missing, run  # noqa: E402

PROGRAM = "images/check"
SIGNED_NAME = "localhost/sequence-report"
# The publisher's repositories, under a namespace and under none, then the refusals'.
PUBLISHED = ("ns/sequence-report", "sequence-report")
REFUSED = ("unsigned/sequence-report", "other/sequence-report", "changed/sequence-report")
REPOSITORIES = (*PUBLISHED, *REFUSED)
# Who runs the program, with no --user.
NOBODY = "65534:65534"
LABEL = "org.opencontainers.image."
FULL_DISK = "sequence-report: write error: No space left on device"

Json = dict[str, object]


def dictionary(value: object) -> Json:
    return value if isinstance(value, dict) else {}


def listed(value: object) -> list[object]:
    return value if isinstance(value, list) else []


def text(value: object) -> str:
    return value if isinstance(value, str) else ""


def parsed(data: bytes | str | None) -> Json:
    """The JSON object of DATA; empty where it is none."""
    if data is None:
        return {}
    try:
        return dictionary(json.loads(data))
    except ValueError:
        return {}


def digests(index: Json) -> list[str]:
    """The digests of the manifests that an image index (or an image manifest's layers) lists."""
    return [text(dictionary(entry).get("digest")) for entry in listed(index.get("manifests"))]


def architectures(index: Json) -> list[str]:
    return [
        text(dictionary(dictionary(entry).get("platform")).get("architecture"))
        for entry in listed(index.get("manifests"))
    ]


def empty_strings(value: object) -> list[str]:
    """The names that an empty string is given anywhere in a JSON VALUE, in its order."""
    if isinstance(value, dict):
        found: list[str] = []
        for name, inner in value.items():
            found += [name] if inner == "" else empty_strings(inner)
        return found
    if isinstance(value, list):
        return [name for inner in value for name in empty_strings(inner)]
    return []


def histories(config: Json) -> list[str]:
    """What the image config's history says made each of its layers."""
    entries = [dictionary(entry) for entry in listed(config.get("history"))]
    return [text(entry["created_by"]) for entry in entries if "created_by" in entry]


def said(version: str, target: str) -> tuple[str, str]:
    """The target's tarball, and the history that its image's one layer must have."""
    tarball = f"sequence-report-{version}-Linux-{target}.tar.gz"
    return (
        tarball,
        f"COPY /usr/bin/sequence-report and /usr/share/doc/sequence-report/ from {tarball}",
    )


def files_of(archive: IO[bytes] | Path) -> list[str] | None:
    """The names of what a (compressed) tar archive holds but folders, sorted; None where it
    cannot be read."""
    try:
        opened = (
            tarfile.open(archive) if isinstance(archive, Path) else tarfile.open(fileobj=archive)
        )
        with opened as tar:
            return sorted(member.name for member in tar if not member.isdir())
    except (OSError, tarfile.TarError, EOFError):
        return None


def tarball_files(tarball: Path) -> list[str]:
    """What an image of TARBALL must hold: its program and documents, without its top folder."""
    wanted = re.compile(r"usr/bin/sequence-report|usr/share/doc/sequence-report/[^/]+")
    names = [name.split("/", 1)[-1] for name in files_of(tarball) or []]
    return sorted(name for name in names if wanted.fullmatch(name))


@dataclass
class Layout:
    """An OCI image layout archive, read blob by blob."""

    path: Path
    names: dict[str, tarfile.TarInfo] = field(default_factory=dict)

    @classmethod
    def open(cls, path: Path) -> "Layout":
        layout = cls(path)
        try:
            with tarfile.open(path) as tar:
                layout.names = {member.name.removeprefix("./"): member for member in tar}
        except (OSError, tarfile.TarError, EOFError):
            pass
        return layout

    def blob(self, digest: str) -> bytes | None:
        member = self.names.get(f"blobs/sha256/{digest.removeprefix('sha256:')}")
        if member is None or not member.isfile():
            return None
        with tarfile.open(self.path) as tar:
            read = tar.extractfile(member)
            return None if read is None else read.read()


@dataclass(frozen=True)
class Verdict:
    good: bool
    what: str


def image_verdicts(
    layout: Layout, digest: str, version: str, target_of: dict[str, str], dist: Path
) -> list[Verdict]:
    """What the image of DIGEST says of itself: a manifest with no empty annotation, the user
    that it runs the program as, and a history of its one layer that says what made it, which
    that layer bears out: it holds the program and documents of the target's tarball, and
    nothing else."""
    manifest = parsed(layout.blob(digest))
    config = parsed(layout.blob(text(dictionary(manifest.get("config")).get("digest"))))
    architecture = text(config.get("architecture"))
    verdicts = []
    empty = "".join(f'"{name}":"" ' for name in empty_strings(manifest))
    verdicts.append(
        Verdict(True, f"the {architecture} image's manifest holds no empty annotation")
        if not empty
        else Verdict(
            False,
            f"the {architecture} image's manifest holds the empty {empty}; leave out what names"
            " nothing",
        )
    )
    user = text(dictionary(config.get("config")).get("User"))
    verdicts.append(
        Verdict(True, f"the {architecture} image's config: User {NOBODY}")
        if user == NOBODY
        else Verdict(
            False,
            f'the {architecture} image\'s config has User "{user}", not {NOBODY}; set it with'
            " buildah config --user",
        )
    )
    tarball, history = said(version, target_of.get(architecture, ""))
    written = histories(config)
    verdicts.append(
        Verdict(True, f'the {architecture} image\'s history: "{history}"')
        if written == [history]
        else Verdict(
            False,
            f"the {architecture} image's history says \"{' '.join(' '.join(written).split())}\","
            f' not "{history}"; say what made its layer with buildah config --created-by',
        )
    )
    layers = [text(dictionary(layer).get("digest")) for layer in listed(manifest.get("layers"))]
    held: list[str] = []
    if len(layers) == 1:
        blob = layout.blob(layers[0])
        held = [] if blob is None else files_of(io.BytesIO(blob)) or []
    wanted = tarball_files(dist / tarball)
    verdicts.append(
        Verdict(True, f"the {architecture} image's one layer holds {' '.join(held)}, as it says")
        if held and held == wanted
        else Verdict(
            False,
            f"the {architecture} image's layers ({len(layers)} of them) hold {' '.join(held)},"
            f" not one with {' '.join(wanted)} alone; copy nothing else into it",
        )
    )
    return verdicts


def policy(registry: str, key: Path, signed: bool) -> Json:
    """podman's and skopeo's policy: for each repository, as images/README.md has users write
    it, nothing but what the release key signed, for the name that the release signed; for an
    unsigned release, anything."""
    anything = [{"type": "insecureAcceptAnything"}]

    def scope(repository: str) -> list[Json]:
        return [
            {
                "type": "signedBy",
                "keyType": "GPGKeys",
                "keyPath": str(key),
                "signedIdentity": {
                    "type": "remapIdentity",
                    "prefix": f"{registry}/{repository}",
                    "signedPrefix": SIGNED_NAME,
                },
            }
        ]

    return {
        "default": anything if not signed else [{"type": "reject"}],
        "transports": {
            "docker": {
                f"{registry}/{repository}": scope(repository) if signed else anything
                for repository in REPOSITORIES
            },
            "oci-archive": {"": anything},
            "oci": {"": anything},
        },
    }


def lookaside_folder(lookaside: Path, repository: str) -> Path:
    """Where the lookaside serves a repository's signatures, as the publisher serves them:
    sigstore/'s contents in a folder named for the repository's namespace, if any."""
    return lookaside / repository.removesuffix("sequence-report")


def blob_written(blobs: Path, data: bytes) -> tuple[str, int]:
    """DATA as a blob of BLOBS; its digest's hexadecimal digits and its size."""
    digest = hashlib.sha256(data).hexdigest()
    (blobs / digest).write_bytes(data)
    return digest, len(data)


def relisted(document: Json, old: str, new: str, size: int) -> bytes:
    """DOCUMENT (an index), its entry of the digest OLD made to name NEW, of SIZE bytes."""
    for manifest in listed(document.get("manifests")):
        if isinstance(manifest, dict) and manifest.get("digest") == f"sha256:{old}":
            manifest["digest"], manifest["size"] = f"sha256:{new}", size
    return json.dumps(document, separators=(",", ":")).encode()


def change_after_signing(folder: Path) -> list[tuple[str, str]]:
    """The first image manifest of the layout in FOLDER changed after it was signed: an
    annotation added, so that its digest, and the index's that lists it, are others. Gives the
    (old, new) digests of the manifest and of the index."""
    blobs = folder / "blobs" / "sha256"
    top = parsed((folder / "index.json").read_bytes())
    index = digests(top)[0].removeprefix("sha256:")
    listing = parsed((blobs / index).read_bytes())
    manifest = digests(listing)[0].removeprefix("sha256:")
    changed = parsed((blobs / manifest).read_bytes())
    changed["annotations"] = dictionary(changed.get("annotations")) | {"changed": "after signing"}
    new_manifest, size = blob_written(blobs, json.dumps(changed, separators=(",", ":")).encode())
    new_index, size = blob_written(blobs, relisted(listing, manifest, new_manifest, size))
    (folder / "index.json").write_bytes(relisted(top, index, new_index, size))
    (blobs / manifest).unlink()
    (blobs / index).unlink()
    return [(manifest, new_manifest), (index, new_index)]


def labels_verdict(labels: dict[str, str], wanted: dict[str, str | None]) -> tuple[list[str], bool]:
    """The labels of WANTED (by the names after org.opencontainers.image.) that LABELS lacks or
    gives another value than one wanted (None: any), as NAME=VALUE, and whether LABELS holds
    others."""
    absent = [
        f"{name}={value or ''}"
        for name, value in wanted.items()
        if LABEL + name not in labels or value not in (None, labels[LABEL + name])
    ]
    return absent, any(not name.startswith(LABEL) for name in labels)


def mode_line(name: str, status: os.stat_result) -> str:
    return f"{name} {status.st_uid}:{status.st_gid} {stat.S_IMODE(status.st_mode):o}"


def owners(folder: Path, names: Sequence[str]) -> str:
    """The name, owner and mode of each of NAMES in FOLDER, on one line."""
    return ", ".join(mode_line(name, (folder / name).lstat()) for name in names)


def outside() -> list[str]:
    """What podman could give to a container's user outside the scratch folder, a line each: the
    machine's null and full devices, and the files behind the check's own standard input, output
    and error, a terminal say."""
    lines = [mode_line(device, os.stat(device)) for device in ("/dev/null", "/dev/full")]
    for number, name in enumerate(("standard input", "standard output", "standard error")):
        try:
            behind = os.readlink(f"/proc/self/fd/{number}")
        except OSError:
            behind = ""
        try:
            status = os.fstat(number)
            lines.append(f"{name} {mode_line(behind, status)}")
        except OSError as error:
            lines.append(f"{name} {behind} {error}")
    return lines


def attempt(command: Sequence[str | Path]) -> tuple[int, str]:
    """Runs COMMAND; its status, and what it wrote on its standard output and error."""
    done = subprocess.run(
        [str(word) for word in command],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
    )
    return done.returncode, done.stdout.decode(errors="replace").rstrip("\n")


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return int(probe.getsockname()[1])


def running(pattern: str) -> list[str]:
    """The processes other than this one whose command line matches PATTERN."""
    found = []
    for process in Path("/proc").iterdir():
        if not process.name.isdigit() or int(process.name) == os.getpid():
            continue
        try:
            words = (process / "cmdline").read_bytes().rstrip(b"\0").replace(b"\0", b" ")
        except OSError:
            continue
        if re.search(pattern, words.decode(errors="replace")):
            found.append(process.name)
    return sorted(found, key=int)


@dataclass
class Scene:
    """The check's own registry, configuration and storage, all in SCRATCH."""

    scratch: Path
    dist: Path
    layout: Path
    version: str
    revision: str  # the commit of the checkout, which the images' labels must name
    registry: str = ""
    signed: bool = False
    server: subprocess.Popen[bytes] | None = None

    @property
    def home(self) -> Path:
        return self.scratch / "home"

    @property
    def config(self) -> Path:
        return self.home / ".config" / "containers"

    @property
    def lookaside(self) -> Path:
        return self.scratch / "lookaside"

    @property
    def key(self) -> Path:
        return self.dist / "sequence-report-release-key.gpg"

    def as_user(self) -> list[str]:
        return [
            "env",
            f"HOME={self.home}",
            f"CONTAINERS_REGISTRIES_CONF={self.config / 'registries.conf'}",
            f"CONTAINERS_CONF={self.config / 'containers.conf'}",
        ]

    def podman(self, *words: str) -> list[str]:
        storage = [f"--root={self.scratch / 'storage'}", f"--runroot={self.scratch / 'run'}"]
        storage += ["--storage-driver=vfs", f"--tmpdir={self.scratch / 'tmp'}"]
        machine = ["--cgroup-manager=cgroupfs", "--events-backend=none"]
        return [*self.as_user(), "podman", *storage, *machine, *words]

    def skopeo(self, *words: str) -> list[str]:
        files = [f"--policy={self.config / 'policy.json'}"]
        files += [f"--registries.d={self.config / 'registries.d'}"]
        return [*self.as_user(), "skopeo", *files, *words]

    def image(self, repository: str) -> str:
        return f"{self.registry}/{repository}:{self.version}"

    def start_registry(self) -> None:
        """The registry, at a port that was free a moment ago."""
        port = free_port()
        self.registry = f"127.0.0.1:{port}"
        configuration = self.scratch / "registry.yml"
        configuration.write_text(
            "version: 0.1\nlog:\n  level: error\nstorage:\n  filesystem:\n"
            f"    rootdirectory: {self.scratch / 'registry'}\nhttp:\n  addr: {self.registry}\n"
        )
        with open(self.scratch / "registry.log", "wb") as log:
            self.server = subprocess.Popen(
                ["docker-registry", "serve", str(configuration)],
                stdin=subprocess.DEVNULL,
                stdout=log,
                stderr=subprocess.STDOUT,
            )
        for _ in range(50):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)

    def configure(self) -> None:
        """podman's and skopeo's configuration, all of it in a home of the check's own: the
        policy, and for each repository the lookaside that holds the signatures; the registry as
        one that speaks plain http, and the runtime and limits that work here (crun cannot start
        containers on this machine's cgroups, and podman's default limits exceed its hard
        ones)."""
        (self.config / "registries.d").mkdir(parents=True)
        self.lookaside.mkdir()
        self.signed = (self.dist / "sigstore").is_dir() and self.key.is_file()
        (self.config / "policy.json").write_text(
            json.dumps(policy(self.registry, self.key, self.signed), indent=2) + "\n"
        )
        (self.config / "registries.d" / "sequence-report.yaml").write_text(
            "docker:\n"
            + "".join(
                f"  {self.registry}/{repository}:\n    lookaside: file://{self.lookaside}\n"
                for repository in REPOSITORIES
            )
        )
        (self.config / "registries.conf").write_text(
            "unqualified-search-registries = []\n[[registry]]\n"
            f'location = "{self.registry}"\ninsecure = true\n'
        )
        (self.config / "containers.conf").write_text(
            '[containers]\ndefault_ulimits = ["nofile=1024:1024", "nproc=1024:1024"]\n'
            '[engine]\nruntime = "runc"\n'
        )

    def push(self, repository: str, layout: Path | None = None) -> tuple[int, str]:
        """The layout's index pushed to REPOSITORY, every image with it, digests kept."""
        source = f"oci-archive:{layout or self.layout}:{SIGNED_NAME}:{self.version}"
        options = ["--quiet", "--all", "--preserve-digests", "--dest-tls-verify=false"]
        return attempt(self.skopeo("copy", *options, source, f"docker://{self.image(repository)}"))

    def serve_signatures(self, repository: str) -> None:
        folder = lookaside_folder(self.lookaside, repository)
        shutil.copytree(self.dist / "sigstore", folder, dirs_exist_ok=True)

    def pull(self, repository: str) -> tuple[int, str]:
        return attempt(self.podman("pull", "--quiet", "--tls-verify=false", self.image(repository)))

    def stop(self) -> None:
        if self.server is not None:
            self.server.terminate()
            self.server.wait()
            self.server = None


def check_index(checks: Checks, layout: Path, images: list[str]) -> Json | None:
    print(f"== The container images, {layout}", flush=True)
    inspected = subprocess.run(
        ["skopeo", "inspect", "--raw", f"oci-archive:{layout}"],
        stdin=subprocess.DEVNULL,
        capture_output=True,
    )
    raw = inspected.stdout.decode(errors="replace").rstrip("\n")
    if inspected.returncode != 0:
        told = (inspected.stderr.decode(errors="replace") + raw).rstrip("\n")
        checks.fail(f"skopeo cannot read {layout}: {told}")
        return None
    print(f"      skopeo inspect --raw oci-archive:{layout.name}:")
    print("\n".join(f"      {line}" for line in raw.split("\n")), flush=True)
    index = parsed(raw)
    found = "".join(f"{architecture} " for architecture in sorted(architectures(index)))
    checks.check(
        (
            f"the index holds an image for each static Linux target: {found}"
            if sorted(architectures(index)) == sorted(images)
            else f"the index holds images for {found}, not for {' '.join(images)}"
        ),
        sorted(architectures(index)) == sorted(images),
    )
    return index


def check_runs(checks: Checks, scene: Scene, emulator_of: dict[str, str | None]) -> None:
    image = scene.image(PUBLISHED[0])
    # The user that the program runs as, with none given: runc's orders, where it was started from.
    ran_as = ""
    if (
        subprocess.run(
            scene.podman("run", "--name", "as-is", "--pull", "never", image),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        ).returncode
        == 0
    ):
        _, path = attempt(scene.podman("inspect", "--format", "{{.OCIConfigPath}}", "as-is"))
        try:
            user = dictionary(
                dictionary(parsed(Path(path).read_bytes()).get("process")).get("user")
            )
            if isinstance(user.get("uid"), int) and isinstance(user.get("gid"), int):
                ran_as = f"{user['uid']}:{user['gid']}"
        except OSError:
            pass
    checks.check(
        (
            f"podman run, with no --user: runc ran the program as {NOBODY}"
            if ran_as == NOBODY
            else "podman run, with no --user: runc ran the program as"
            f" {ran_as or 'no user that can be seen'}, not as {NOBODY}"
        ),
        ran_as == NOBODY,
    )
    attempt(scene.podman("rm", "--force", "as-is"))
    check_full_disk(checks, scene, image)
    for architecture, emulator in emulator_of.items():
        run = scene.podman("run", "--rm", "--quiet", "--tls-verify=false", "--arch", architecture)
        # A foreign program runs only through its emulator, which is bound into the container.
        if emulator is not None:
            run += [
                "-v",
                f"{shutil.which(emulator) or ''}:/emulator:ro",
                "--entrypoint",
                "/emulator",
            ]
        arguments = [] if emulator is None else ["/usr/bin/sequence-report"]
        instead = prints_line([*run, image, *arguments])
        if instead is None:
            how = "" if emulator is None else f", through {emulator}"
            line = REPORT_LINE.decode().rstrip("\n")
            checks.ok(
                f'podman run --rm --arch {architecture}{how}: "{line}", {len(REPORT_LINE)} bytes,'
                " status 0, nothing on standard error"
            )
        else:
            print(instead, flush=True)
            checks.fail(f"podman run --arch {architecture} does not print the line alone")


def check_full_disk(checks: Checks, scene: Scene, image: str) -> None:
    """A full disk: conmon would take the program's output itself, and podman would report its
    own failure to write it on, not the program's. With passthrough, podman gives the container
    the files behind its own standard input, output and error, makes each of them (all but
    /dev/null) the container's user's, and refuses a terminal; so all three are the check's own,
    a full device and two files in the scratch folder, never the machine's /dev/full nor the
    terminal or files that the check was started with."""
    own = ("stdin", "full", "full.err")
    stdin, full, errors = (scene.scratch / name for name in own)
    status: int | None = None
    told = ""
    try:
        stdin.touch()
        errors.touch()
        os.mknod(full, stat.S_IFCHR | 0o666, os.makedev(1, 7))
        full.chmod(0o666)
    except OSError as error:
        told = f"mknod: {full}: {error.strerror}"
    else:
        print(f"      before the run: {owners(scene.scratch, own)}", flush=True)
        with open(stdin, "rb") as given, open(full, "wb") as out, open(errors, "wb") as err:
            status = subprocess.run(
                scene.podman("run", "--rm", "--pull", "never", "--log-driver=passthrough", image),
                stdin=given,
                stdout=out,
                stderr=err,
            ).returncode
        print(f"      after the run:  {owners(scene.scratch, own)}", flush=True)
        told = errors.read_text(errors="replace").rstrip("\n")
    good = status == 1 and FULL_DISK in told.split("\n")
    checks.check(
        "podman run --log-driver=passthrough, on a full device of the check's own: status"
        f" {'' if status is None else status}, \"{told}\"",
        good,
    )


def check_labels(checks: Checks, scene: Scene, epoch: str) -> None:
    image = scene.image(PUBLISHED[0])
    status, report = attempt(scene.podman("inspect", image))
    try:
        found = listed(json.loads(report)) if status == 0 else []
    except ValueError:
        status, found = 1, []
    labels = {
        name: text(value)
        for name, value in dictionary(dictionary(found[0] if found else {}).get("Labels")).items()
    }
    created = (
        time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(epoch))) if epoch.isdigit() else ""
    )
    wanted: dict[str, str | None] = {
        "title": "sequence-report",
        "version": scene.version,
        "revision": scene.revision,
        "created": created,
        "licenses": None,
        "description": None,
    }
    absent, others = labels_verdict(labels, wanted) if status == 0 else labels_verdict({}, wanted)
    lines = [f"{name}={value}" for name, value in sorted(labels.items())]
    if not absent and not others:
        checks.ok("podman inspect: the OCI labels, and no other")
        print("\n".join(f"      {line}" for line in lines), flush=True)
    else:
        shown = "\n".join(lines) if status == 0 else report
        checks.fail(f"podman inspect shows labels without {' '.join(absent)}, or others: {shown}")


def check_refusals(checks: Checks, scene: Scene) -> None:
    print("== What the policy refuses", flush=True)

    def refused(problem: str, expected: str, repository: str) -> None:
        """podman refuses the image pushed to REPOSITORY, in words that hold EXPECTED."""
        status, report = scene.pull(repository)
        if status == 0:
            checks.fail(f"{problem} was pulled")
            return
        line = next((line for line in report.split("\n") if expected in line), None)
        if line is not None:
            checks.ok(f'{problem}: refused, "{line.removeprefix("Error: ")}"')
        else:
            checks.fail(f'{problem} was refused, but not with "{expected}": {report}')

    # Pushed with no signature.
    scene.push("unsigned/sequence-report")
    refused(
        "an unsigned image",
        "A signature was required, but no signature exists",
        "unsigned/sequence-report",
    )

    # Signed by another key, a signature for each manifest as the release makes them.
    scene.push("other/sequence-report")
    other = scene.scratch / "other-gnupg"
    other.mkdir(mode=0o700)
    gpg = ["env", f"GNUPGHOME={other}", "gpg", "--batch", "--quiet"]
    attempt(
        [
            *gpg,
            "--passphrase",
            "",
            "--quick-gen-key",
            "someone else <other@example.org>",
            "ed25519",
            "sign",
            "0",
        ]
    )
    sigstore = scene.dist / "sigstore"
    for signature in sorted(sigstore.glob("sequence-report@*/signature-1")):
        copy = scene.lookaside / "other" / signature.relative_to(sigstore)
        copy.parent.mkdir(parents=True, exist_ok=True)
        content = subprocess.run(
            [*gpg, "--decrypt", str(signature)], capture_output=True, stdin=subprocess.DEVNULL
        ).stdout
        subprocess.run([*gpg, "--sign", "--output", str(copy)], input=content, capture_output=True)
    attempt(["env", f"GNUPGHOME={other}", "gpgconf", "--kill", "all"])
    refused("an image signed by another key", "Invalid GPG signature", "other/sequence-report")

    # An image manifest changed after it was signed, under which the release's signatures of
    # the two are served all the same, beside the others'.
    changed = scene.scratch / "changed"
    changed.mkdir()
    attempt(["tar", "-xf", scene.layout, "-C", changed])
    try:
        pairs = change_after_signing(changed)
    except (OSError, IndexError) as error:
        checks.fail(
            f"an image manifest changed after it was signed: {scene.layout} cannot be changed: {error}"
        )
        return
    archive = scene.scratch / "changed.tar"
    attempt(["tar", "-cf", archive, "-C", changed, "."])
    scene.push("changed/sequence-report", archive)
    scene.serve_signatures("changed/sequence-report")
    for old, new in pairs:
        folder = scene.lookaside / "changed" / f"sequence-report@sha256={new}"
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copy(sigstore / f"sequence-report@sha256={old}" / "signature-1", folder)
    refused(
        "an image manifest changed after it was signed", "does not match", "changed/sequence-report"
    )


def agent_homes(scratch: Path) -> Iterator[Path]:
    return iter(sorted({agent.parent for agent in scratch.rglob("S.gpg-agent")}))


def clean(scene: Scene) -> None:
    scene.stop()
    for home in agent_homes(scene.scratch):
        attempt(["gpgconf", "--homedir", home, "--kill", "all"])
    # vfs leaves its layers read-only for no one but root: make them writable first.
    for folder, _, _ in os.walk(scene.scratch):
        try:
            os.chmod(folder, stat.S_IMODE(os.lstat(folder).st_mode) | stat.S_IWUSR)
        except OSError:
            pass
    shutil.rmtree(scene.scratch, ignore_errors=True)


def checked(checks: Checks, scene: Scene, table: targets.Table, epoch: str) -> int:
    outside_before = outside()
    # Each target's image, by its OCI architecture, its target, and the emulator that runs its
    # programs here.
    target_of = {image.architecture: image.name for image in table.images}
    emulator_of = {image.architecture: table.target(image.name).emulator for image in table.images}
    index = check_index(checks, scene.layout, list(target_of))
    if index is None:
        return 1
    layout = Layout.open(scene.layout)
    for digest in digests(index):
        for verdict in image_verdicts(layout, digest, scene.version, target_of, scene.dist):
            checks.check(verdict.what, verdict.good)

    scene.start_registry()
    scene.configure()
    for repository in PUBLISHED:
        status, report = scene.push(repository)
        checks.check(
            (
                f"skopeo copy --all oci-archive:{scene.layout.name}"
                f" docker://{scene.image(repository)}"
                if status == 0
                else f"skopeo cannot push the images to {scene.registry}/{repository}: {report}"
            ),
            status == 0,
        )
        if scene.signed:
            scene.serve_signatures(repository)

    print(f"== podman pull and run from {scene.registry}", flush=True)
    if not scene.signed:
        print("      (an unsigned release: its images are taken without a signature)", flush=True)
    for repository in PUBLISHED:
        status, report = scene.pull(repository)
        image = scene.image(repository)
        checks.check(
            (
                f"podman pull {image}, under a policy that takes only what the release key signed"
                if status == 0
                else f"podman pull {image}: {report}"
            ),
            status == 0,
        )
    check_runs(checks, scene, emulator_of)
    check_labels(checks, scene, epoch)
    if scene.signed:
        check_refusals(checks, scene)

    # The machine's devices, and what the check was started with, have not changed hands.
    outside_after = outside()
    if outside_after == outside_before:
        checks.ok(
            "podman left the owner and mode of /dev/null, /dev/full and the check's standard"
            " input, output and error as they were"
        )
        print("\n".join(f"      {line}" for line in outside_after), flush=True)
    else:
        checks.fail(
            "podman changed the owner or mode of what the check was started with, or of the"
            f" machine's devices: before, {','.join(outside_before)}; after,"
            f" {','.join(outside_after)}; give it files of the scratch folder alone"
        )

    # Nothing of podman's is left running.
    left = running(f"{re.escape(str(scene.scratch))}/(storage|run)")
    checks.check(
        (
            "nothing of podman's is left running"
            if not left
            else f"podman left processes running: {''.join(pid + ' ' for pid in left)}"
        ),
        not left,
    )
    return checks.finish()


def main(arguments: list[str]) -> int:
    parser = argparse.ArgumentParser(prog="packaging/images/check", description=__doc__)
    parser.add_argument("dist", metavar="DIST", nargs="?", default="build/dist")
    options = parser.parse_args(arguments)
    os.chdir(TOP)
    dist = Path(os.path.realpath(options.dist))
    table = targets.read()
    refuse_missing(
        [
            ("skopeo", "skopeo"),
            ("podman", "podman"),
            ("runc", "runc"),
            ("docker-registry", "docker-registry"),
            ("gnupg", "gpg"),
        ]
    )
    if os.getuid() != 0:
        die("podman runs the images here as root, with storage of its own: run it as root")
    layouts = sorted(dist.glob("sequence-report-*-oci.tar"))
    if not layouts:
        die(f"no container images in {dist}; run packaging/release first")
    layout = layouts[0]
    version = layout.name.removeprefix("sequence-report-").removesuffix("-oci.tar")
    epoch = (
        os.environ.get("SOURCE_DATE_EPOCH")
        or run(["git", "-C", TOP, "log", "-1", "--format=%ct"]).strip()
    )
    revision = run(["git", "-C", TOP, "rev-parse", "HEAD"]).strip()
    scene = Scene(Path(tempfile.mkdtemp()), dist, layout, version, revision)
    try:
        return checked(Checks(PROGRAM), scene, table, epoch)
    finally:
        clean(scene)


if __name__ == "__main__":
    entry(PROGRAM, main)
