from pipeline.runtime import deb_name, listed


def test_a_runtime_deb_is_named_as_apt_get_download_names_it() -> None:
    assert deb_name("libc6:arm64", "1:2.36-9") == "libc6_1%3a2.36-9_arm64.deb"
    assert deb_name("libgcc-s1:armel", "12.2.0-14") == "libgcc-s1_12.2.0-14_armel.deb"


def test_a_package_lists_its_files_from_the_root_as_dpkg_does() -> None:
    names = ["./", "./lib/", "./lib/arm-linux-gnueabi/libc.so.6", "usr", "./usr/share/doc/"]
    assert listed(names) == "/lib\n/lib/arm-linux-gnueabi/libc.so.6\n/usr\n/usr/share/doc\n"
    assert listed(["."]) == ""
