import hashlib
import io
import json
import os
import tarfile
from collections.abc import Callable
from pathlib import Path

import pytest

from images import check
from pipeline.command import Refusal

VERSION = "1.0.0"
FILES = ["usr/bin/sequence-report", "usr/share/doc/sequence-report/LICENSE"]
HISTORY = check.said(VERSION, "amd64")[1]


def tar_of(names: list[str], prefix: str = "", folders: tuple[str, ...] = ()) -> bytes:
    """A gzipped tar of NAMES (each file's content its name), with their folders and FOLDERS."""
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w:gz") as tar:
        for name in names:
            folders += (str(Path(name).parent),)
        folders = tuple(sorted(set(folders)))
        for folder in folders:
            entry = tarfile.TarInfo(prefix + folder)
            entry.type = tarfile.DIRTYPE
            tar.addfile(entry)
        for name in names:
            entry = tarfile.TarInfo(prefix + name)
            entry.size = len(name)
            tar.addfile(entry, io.BytesIO(name.encode()))
    return data.getvalue()


def encoded(document: object, pretty: bool) -> bytes:
    if pretty:
        return json.dumps(document, indent=2).encode()
    return json.dumps(document, separators=(",", ":")).encode()


def layout_of(
    folder: Path,
    pretty: bool = False,
    change: Callable[[dict[str, object], dict[str, object]], None] = lambda manifest, config: None,
    layers: list[bytes] | None = None,
) -> Path:
    """An OCI layout of one amd64 image, in FOLDER/layout, packed as the release packs it (names
    beginning ./), and the dist tarball that the image is of; CHANGE alters its manifest and
    config before they are written. Gives the layout's folder."""
    blobs = folder / "layout" / "blobs" / "sha256"
    blobs.mkdir(parents=True)

    def blob(data: bytes) -> dict[str, object]:
        digest = hashlib.sha256(data).hexdigest()
        (blobs / digest).write_bytes(data)
        return {"digest": f"sha256:{digest}", "size": len(data)}

    config: dict[str, object] = {
        "architecture": "amd64",
        "config": {"User": "65534:65534", "Labels": {"x": "y"}},
        "history": [{"created": "2027-01-04T04:36:03Z", "created_by": HISTORY}],
    }
    manifest: dict[str, object] = {"schemaVersion": 2, "annotations": {"a": "b"}}
    change(manifest, config)
    manifest["config"] = blob(encoded(config, pretty))
    manifest["layers"] = [blob(layer) for layer in (layers or [tar_of(FILES)])]
    image = blob(encoded(manifest, pretty))
    index = blob(encoded({"schemaVersion": 2, "manifests": [image]}, pretty))
    (folder / "layout" / "index.json").write_bytes(
        encoded({"schemaVersion": 2, "manifests": [index]}, pretty)
    )
    dist = folder / "dist"
    dist.mkdir()
    tarball = check.said(VERSION, "amd64")[0]
    # A folder among the documents is no document.
    more = ("usr/share/doc/sequence-report/more",)
    (dist / tarball).write_bytes(tar_of([*FILES, "usr/share/man/man1/x.1.gz"], "top/", more))
    return folder / "layout"


def packed(layout: Path) -> Path:
    archive = layout.with_suffix(".tar")
    with tarfile.open(archive, "w") as tar:
        tar.add(layout, ".")
    return archive


def verdicts(folder: Path, **options: object) -> list[check.Verdict]:
    archive = packed(layout_of(folder, **options))  # type: ignore[arg-type]
    top = json.loads((folder / "layout" / "index.json").read_text())
    blobs = folder / "layout" / "blobs" / "sha256"
    index = json.loads((blobs / top["manifests"][0]["digest"][7:]).read_text())
    layout = check.Layout.open(archive)
    return check.image_verdicts(
        layout, index["manifests"][0]["digest"], VERSION, {"amd64": "amd64"}, folder / "dist"
    )


def setting(path: str, value: object) -> Callable[[dict[str, object], dict[str, object]], None]:
    """A change that sets PATH (manifest/NAME... or config/NAME...) to VALUE."""

    def change(manifest: dict[str, object], config: dict[str, object]) -> None:
        where, *names = path.split("/")
        document = manifest if where == "manifest" else config
        for name in names[:-1]:
            inner = document.setdefault(name, {})
            assert isinstance(inner, dict)
            document = inner
        document[names[-1]] = value

    return change


@pytest.mark.parametrize("pretty", [False, True])
def test_a_sound_image_passes_however_its_json_is_spaced(tmp_path: Path, pretty: bool) -> None:
    found = verdicts(tmp_path, pretty=pretty)
    assert [verdict.good for verdict in found] == [True] * 4
    assert found[3].what == f"the amd64 image's one layer holds {' '.join(FILES)}, as it says"


@pytest.mark.parametrize(
    "change, layers, failed, said",
    [
        (
            setting("manifest/annotations/org.opencontainers.image.base.name", ""),
            None,
            0,
            'holds the empty "org.opencontainers.image.base.name":"" ;',
        ),
        (setting("config/config/User", "0:0"), None, 1, 'has User "0:0", not 65534:65534'),
        # An escaped quote is part of the history, which is shown whole.
        (
            setting("config/history", [{"created_by": 'COPY \\"a\\" b'}]),
            None,
            2,
            'history says "COPY \\"a\\" b", not',
        ),
        (
            setting("config/history", [{"created_by": HISTORY}, {"created_by": HISTORY}]),
            None,
            2,
            f'history says "{HISTORY} {HISTORY}"',
        ),
        (None, [tar_of(FILES), tar_of(FILES)], 3, "layers (2 of them) hold , not one with"),
        (None, [tar_of([*FILES, "etc/passwd"])], 3, "hold etc/passwd usr/bin/sequence-report"),
        (None, [tar_of(FILES[:1])], 3, f"hold {FILES[0]}, not one with {' '.join(FILES)} alone"),
        (None, [b"not a tar"], 3, "layers (1 of them) hold , not one with"),
    ],
)
def test_what_an_image_says_of_itself_is_judged_by_its_json(
    tmp_path: Path,
    change: Callable[[dict[str, object], dict[str, object]], None] | None,
    layers: list[bytes] | None,
    failed: int,
    said: str,
) -> None:
    for pretty in (False, True):
        folder = tmp_path / str(pretty)
        options: dict[str, object] = {"pretty": pretty, "layers": layers}
        if change is not None:
            options["change"] = change
        found = verdicts(folder, **options)
        assert [verdict.good for verdict in found] == [number != failed for number in range(4)]
        assert said in found[failed].what


def test_a_missing_blob_fails_and_does_not_crash(tmp_path: Path) -> None:
    archive = packed(layout_of(tmp_path))
    found = check.image_verdicts(
        check.Layout.open(archive), "sha256:" + "0" * 64, VERSION, {}, tmp_path / "dist"
    )
    assert [verdict.good for verdict in found] == [True, False, False, False]
    assert check.image_verdicts(
        check.Layout.open(tmp_path / "none.tar"), "x", VERSION, {}, tmp_path
    )


def test_an_index_lists_its_digests_and_architectures_however_it_is_spaced() -> None:
    index = {
        "manifests": [
            {"digest": "sha256:1", "platform": {"architecture": "amd64", "os": "linux"}},
            {"digest": "sha256:2", "platform": {"architecture": "arm64", "variant": "v8"}},
        ]
    }
    for text in (json.dumps(index, indent=4), json.dumps(index, separators=(",", ":"))):
        assert check.digests(check.parsed(text)) == ["sha256:1", "sha256:2"]
        assert check.architectures(check.parsed(text)) == ["amd64", "arm64"]
    assert check.digests(check.parsed("not json")) == []


def test_a_manifest_changed_after_signing_is_relisted_by_its_new_digest(tmp_path: Path) -> None:
    layout = layout_of(tmp_path, pretty=True)
    blobs = layout / "blobs" / "sha256"
    (old_manifest, new_manifest), (old_index, new_index) = check.change_after_signing(layout)
    assert not (blobs / old_manifest).exists() and not (blobs / old_index).exists()
    for digest in (new_manifest, new_index):
        assert hashlib.sha256((blobs / digest).read_bytes()).hexdigest() == digest
    top = json.loads((layout / "index.json").read_text())
    assert top["manifests"][0] == {
        "digest": f"sha256:{new_index}",
        "size": (blobs / new_index).stat().st_size,
    }
    index = json.loads((blobs / new_index).read_text())
    assert index["manifests"][0]["digest"] == f"sha256:{new_manifest}"
    assert index["manifests"][0]["size"] == (blobs / new_manifest).stat().st_size
    manifest = json.loads((blobs / new_manifest).read_text())
    assert manifest["annotations"] == {"a": "b", "changed": "after signing"}
    assert manifest["layers"] and manifest["config"]


def test_the_policy_takes_only_what_the_release_key_signed_unless_unsigned() -> None:
    key = Path("key.gpg")
    signed = check.policy("127.0.0.1:5000", key, True)
    assert signed["default"] == [{"type": "reject"}]
    scopes = signed["transports"]["docker"]  # type: ignore[index]
    assert sorted(scopes) == sorted(f"127.0.0.1:5000/{name}" for name in check.REPOSITORIES)
    (rule,) = scopes["127.0.0.1:5000/ns/sequence-report"]
    assert (rule["type"], rule["keyPath"]) == ("signedBy", "key.gpg")
    assert rule["signedIdentity"] == {
        "type": "remapIdentity",
        "prefix": "127.0.0.1:5000/ns/sequence-report",
        "signedPrefix": "localhost/sequence-report",
    }
    unsigned = json.dumps(check.policy("127.0.0.1:5000", key, False))
    assert "signedBy" not in unsigned and "reject" not in unsigned


@pytest.mark.parametrize(
    "repository, folder",
    [("ns/sequence-report", "lookaside/ns"), ("a/b/sequence-report", "lookaside/a/b")],
)
def test_signatures_are_served_in_a_folder_named_for_the_namespace(
    repository: str, folder: str
) -> None:
    assert check.lookaside_folder(Path("lookaside"), repository) == Path(folder)
    assert check.lookaside_folder(Path("lookaside"), "sequence-report") == Path("lookaside")


LABELS = {
    "org.opencontainers.image.title": "sequence-report",
    "org.opencontainers.image.version": "1.0.0",
    "org.opencontainers.image.licenses": "MIT",
}
WANTED: dict[str, str | None] = {"title": "sequence-report", "version": "1.0.0", "licenses": None}


@pytest.mark.parametrize(
    "change, absent, others",
    [
        ({}, [], False),
        ({"org.opencontainers.image.licenses": ""}, [], False),
        ({"org.opencontainers.image.version": "1.0.01"}, ["version=1.0.0"], False),
        ({"io.buildah.version": "1.28.2"}, [], True),
    ],
)
def test_the_labels_are_the_oci_ones_with_the_release_s_values(
    change: dict[str, str], absent: list[str], others: bool
) -> None:
    assert check.labels_verdict(LABELS | change, WANTED) == (absent, others)
    missing = {name: value for name, value in LABELS.items() if not name.endswith("title")}
    assert check.labels_verdict(missing, WANTED) == (["title=sequence-report"], False)
    assert check.labels_verdict({}, WANTED)[0] == [
        "title=sequence-report",
        "version=1.0.0",
        "licenses=",
    ]


@pytest.mark.skipif(os.getuid() != 0, reason="the check runs as root alone")
def test_a_release_without_images_is_refused(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.chdir(tmp_path)
    with pytest.raises(Refusal, match=f"^no container images in {tmp_path}; run packaging/release"):
        check.main([str(tmp_path)])
