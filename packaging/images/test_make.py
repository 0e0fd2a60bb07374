import gzip
import io
import json
import tarfile
from pathlib import Path

import pytest

from images import make
from pipeline.command import TOP, Refusal
from pipeline.table import Image

RELEASE = make.Release(
    version="1.0.0",
    description="Report the fifth term",
    licences="MIT AND LGPL-2.1-or-later",
    revision="449bec744fe7cd1a0e33e74837ebdf02558224ed",
    created=make.created("1799037363"),
)


def tools(trace: Path | None = None) -> make.Tools:
    return make.Tools(trace, Path("scratch"), {})


def test_with_a_trace_each_tool_runs_under_it_and_without_one_as_it_is() -> None:
    traced = tools(Path("builds/images/buildinfo-trace")).command(["tar", "-xzf", Path("a b")])
    assert traced == ["packaging/buildinfo/trace", "builds/images/buildinfo-trace", "--"] + [
        "tar",
        "-xzf",
        "a b",
    ]
    assert tools().command(["git", "get-tar-commit-id"]) == ["git", "get-tar-commit-id"]


@pytest.mark.parametrize(
    "arguments, trace",
    [(["--trace", "LOG", "DIST", "BUILDS"], Path("LOG")), (["DIST", "BUILDS"], None)],
)
def test_the_trace_is_an_option_before_dist_and_builds(
    arguments: list[str], trace: Path | None
) -> None:
    options = make.arguments_of(arguments)
    assert (options.trace, options.dist, options.builds) == (trace, Path("DIST"), Path("BUILDS"))


@pytest.mark.parametrize(
    "arguments", [[], ["DIST"], ["--trace", "DIST", "BUILDS"], ["a", "b", "c"]]
)
def test_other_arguments_are_a_usage_error(arguments: list[str]) -> None:
    with pytest.raises(SystemExit) as exit:
        make.arguments_of(arguments)
    assert exit.value.code == 2


def test_each_image_is_configured_with_its_history_user_and_labels() -> None:
    words = make.configuration(RELEASE, "sequence-report-1.0.0-Linux-amd64.tar.gz")
    options = list(zip(words[::2], words[1::2]))
    assert ("--entrypoint", '["/usr/bin/sequence-report"]') in options
    assert ("--cmd", "") in options and ("--user", "65534:65534") in options
    assert (
        "--created-by",
        "COPY /usr/bin/sequence-report and /usr/share/doc/sequence-report/ from"
        " sequence-report-1.0.0-Linux-amd64.tar.gz",
    ) in options
    annotations = [value for option, value in options if option == "--annotation"]
    assert annotations == [
        "org.opencontainers.image.base.name-",
        "org.opencontainers.image.base.digest-",
    ]
    labels = [value for option, value in options if option == "--label"]
    assert labels == [
        "org.opencontainers.image.title=sequence-report",
        "org.opencontainers.image.version=1.0.0",
        "org.opencontainers.image.revision=449bec744fe7cd1a0e33e74837ebdf02558224ed",
        "org.opencontainers.image.created=2027-01-04T04:36:03Z",
        "org.opencontainers.image.licenses=MIT AND LGPL-2.1-or-later",
        "org.opencontainers.image.description=Report the fifth term",
    ]


@pytest.mark.parametrize(
    "image, words",
    [
        (Image("amd64", "amd64", None), ["--arch", "amd64", "--os", "linux"]),
        (Image("arm64", "arm64", "v8"), ["--arch", "arm64", "--os", "linux", "--variant", "v8"]),
    ],
)
def test_the_platform_names_a_variant_only_where_the_table_gives_one(
    image: Image, words: list[str]
) -> None:
    assert make.platform(image) == words


def source_archive(folder: Path, comment: str | None) -> Path:
    """A gzipped tar, as git archive writes it where COMMENT is a commit."""
    data = io.BytesIO()
    headers = {} if comment is None else {"comment": comment}
    with tarfile.open(
        fileobj=data, mode="w", format=tarfile.PAX_FORMAT, pax_headers=headers
    ) as tar:
        entry = tarfile.TarInfo("sequence-report-1.0.0/README.md")
        entry.size = 5
        tar.addfile(entry, io.BytesIO(b"hello"))
    archive = folder / "sequence-report-1.0.0.tar.gz"
    archive.write_bytes(gzip.compress(data.getvalue()))
    return archive


def test_the_revision_is_the_commit_that_the_source_archive_records(tmp_path: Path) -> None:
    archive = source_archive(tmp_path, RELEASE.revision)
    assert make.commit_of(archive, tools()) == RELEASE.revision


@pytest.mark.parametrize(
    "content, refusal",
    [
        (None, "names no commit; make it with git archive of a commit"),
        (b"not gzip", "^cannot read .*sequence-report-1.0.0.tar.gz: "),
        (gzip.compress(b""), "names no commit"),
    ],
)
def test_a_source_archive_without_a_commit_is_refused(
    tmp_path: Path, content: bytes | None, refusal: str
) -> None:
    archive = source_archive(tmp_path, None)
    if content is not None:
        archive.write_bytes(content)
    with pytest.raises(Refusal, match=refusal):
        make.commit_of(archive, tools())


@pytest.mark.parametrize("indent", [None, 2])
def test_the_index_digest_is_read_however_the_index_is_spaced(
    tmp_path: Path, indent: int | None
) -> None:
    digest = "sha256:" + "ab" * 32
    index = {"schemaVersion": 2, "manifests": [{"digest": digest, "size": 1}, {"digest": "x"}]}
    (tmp_path / "index.json").write_text(json.dumps(index, indent=indent))
    assert make.index_digest(tmp_path) == digest


@pytest.mark.parametrize(
    "epoch, refusal",
    [
        (None, "^SOURCE_DATE_EPOCH must be set$"),
        ("", "^SOURCE_DATE_EPOCH must be set$"),
        ("yesterday", "^SOURCE_DATE_EPOCH must be whole seconds since 1970"),
    ],
)
def test_the_date_of_everything_must_be_given_in_seconds(
    monkeypatch: pytest.MonkeyPatch, epoch: str | None, refusal: str
) -> None:
    monkeypatch.chdir(TOP)
    if epoch is None:
        monkeypatch.delenv("SOURCE_DATE_EPOCH", raising=False)
    else:
        monkeypatch.setenv("SOURCE_DATE_EPOCH", epoch)
    with pytest.raises(Refusal, match=refusal):
        make.main(["DIST", "BUILDS"])
