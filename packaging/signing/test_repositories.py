import pytest

from signing import repositories


@pytest.mark.parametrize(
    "epoch, date",
    [
        (0, "Thu, 01 Jan 1970 00:00:00 +0000"),
        (951782400, "Tue, 29 Feb 2000 00:00:00 +0000"),
        (1799037363, "Mon, 04 Jan 2027 04:36:03 +0000"),
    ],
)
def test_the_release_date_is_the_english_one_of_date_r(epoch: int, date: str) -> None:
    assert repositories.rfc2822(epoch) == date


@pytest.mark.parametrize(
    "deb, architecture",
    [
        ("sequence-report_1.0.0_amd64.deb", "amd64"),
        ("sequence-report_1.0.0~rc1+dfsg_mips64el.deb", "mips64el"),
    ],
)
def test_a_deb_is_of_the_architecture_that_its_name_ends_in(deb: str, architecture: str) -> None:
    assert repositories.architecture(deb) == architecture
