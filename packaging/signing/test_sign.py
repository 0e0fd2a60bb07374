import io
import json
import tarfile
from pathlib import Path

import pytest

from pipeline.command import Refusal
from signing import sign

LISTING = """\
tru::1:1799037000:0:3:1:5
pub:-:4096:1:742285CD83D032F6:1799037392:::-:::scSC::::::23::0:
fpr:::::::::D19B992899D4A3A1394E791E742285CD83D032F6:
uid:-::::1799037392::0A1B::sequence-report throwaway release key <ci@example.org>::::::::::0:
sub:-:4096:1:1111111111111111:1799040000::::::s::::::23:
sub:-:4096:1:2222222222222222:1799039000::::::e::::::23:
"""


@pytest.mark.parametrize(
    "listing, created",
    [
        (LISTING, 1799040000),  # a subkey made after the primary key
        ("\n".join(LISTING.splitlines()[:3]), 1799037392),
        ("tru::1:1799037000:0:3:1:5\n", None),
        ("", None),
    ],
)
def test_signs_no_earlier_than_the_last_key_was_made(listing: str, created: int | None) -> None:
    assert sign.latest_creation(listing) == created


INDEX = "sha256:" + "1" * 64
IMAGES = ["sha256:" + "2" * 64, "sha256:" + "3" * 64]


def layout(tmp_path: Path, index: object, blobs: dict[str, object]) -> Path:
    path = tmp_path / "sequence-report-1.0.0-oci.tar"
    with tarfile.open(path, "w") as tar:
        for name, document in [("./index.json", index), *blobs.items()]:
            data = json.dumps(document).encode()
            entry = tarfile.TarInfo(name)
            entry.size = len(data)
            tar.addfile(entry, io.BytesIO(data))
    return path


def named(reference: str | None) -> dict[str, object]:
    annotations = {} if reference is None else {sign.REFERENCE: reference}
    return {"manifests": [{"digest": INDEX, "annotations": annotations}]}


def test_signs_the_index_and_each_image_for_the_name_of_the_index(tmp_path: Path) -> None:
    blob = {"manifests": [{"digest": digest} for digest in IMAGES]}
    path = layout(
        tmp_path, named("localhost/sequence-report:1.0.0"), {f"./blobs/sha256/{'1' * 64}": blob}
    )
    assert sign.signed_manifests(path) == ("localhost/sequence-report:1.0.0", [INDEX, *IMAGES])


@pytest.mark.parametrize(
    "index, blobs, refusal",
    [
        (named(None), {}, "has no named index"),
        ({"manifests": []}, {}, "has no named index"),
        (named("localhost/sequence-report:1.0.0"), {}, "has no blob of its index"),
    ],
)
def test_refuses_a_layout_without_a_named_index(
    tmp_path: Path, index: object, blobs: dict[str, object], refusal: str
) -> None:
    with pytest.raises(Refusal, match=refusal):
        sign.signed_manifests(layout(tmp_path, index, blobs))
