from pipeline.download import first_fingerprint

LISTING = """\
pub:u:4096:1:742285CD83D032F6:1799037392:::u:::scSC:::::::23::0:
fpr:::::::::D19B992899D4A3A1394E791E742285CD83D032F6:
uid:u::::1799037392::AB12::sequence-report release key::::::::::0:
sub:u:4096:1:1234567890ABCDEF:1799037392::::::e:::::::23:
fpr:::::::::0123456789ABCDEF0123456789ABCDEF01234567:
"""


def test_the_first_fingerprint_is_the_primary_keys() -> None:
    assert first_fingerprint(LISTING) == "D19B992899D4A3A1394E791E742285CD83D032F6"
    assert first_fingerprint(LISTING.replace("fpr:", "fpx:", 1)).startswith("0123")
    assert first_fingerprint("pub:u:4096\nfpr:short\n") == ""
