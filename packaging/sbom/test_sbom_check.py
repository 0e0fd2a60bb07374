import pytest

from sbom import check


def test_reads_every_name_and_description_at_any_depth() -> None:
    document = {
        "metadata": {"component": {"name": "top", "description": "The program."}},
        "components": [
            {"name": "inner", "components": [{"name": "deepest", "description": 3}]},
            {"properties": [{"name": "property", "value": "name"}]},
        ],
    }
    assert list(check.values(document, "name")) == ["top", "inner", "deepest", "property"]
    assert list(check.values(document, "description")) == ["The program."]


@pytest.mark.parametrize(
    "line, whole",
    [
        ("The program that prints a line.", True),
        ("Élan vital.", True),
        ("Ab.", True),
        ("A.", False),
        ("the program that prints a line.", False),
        ("The program that prints a", False),
        ("The program that prints a .", False),
        ("", False),
    ],
)
def test_a_description_is_a_whole_sentence(line: str, whole: bool) -> None:
    assert check.is_sentence(line) is whole
