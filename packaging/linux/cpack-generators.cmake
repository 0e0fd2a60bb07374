# Read by cpack once for each generator. The .deb carries the licence as Debian's copyright
# file, together with the changelog and lintian overrides that Debian asks for; every other
# package carries LICENSE itself, a static program's notice and the LGPL, and nothing that only
# Debian reads.

# The configure step's date, for whatever cpack and the tools it runs date.
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_SEQUENCE_REPORT_EPOCH})

# The leading blank of each refusal keeps its reason on one line: CMake leaves such a line
# unwrapped.
if(CPACK_GENERATOR STREQUAL "DEB")
    list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build)
    set(CPACK_INSTALL_CMAKE_PROJECTS
        ${build} sequence-report Unspecified /
        ${build} sequence-report debian /)

    set(architecture ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
    if(NOT CPACK_SEQUENCE_REPORT_DEB)
        message(FATAL_ERROR " No .deb for ${architecture}: Debian's archive does not have the"
                            " architecture (cmake/targets.cmake)")
    endif()
    # A dynamically linked program's Depends can only be computed from the target's own
    # libraries: without them there would be a package with none, or a dpkg-shlibdeps failure.
    set(missing "")
    foreach(package IN LISTS CPACK_SEQUENCE_REPORT_LIBRARY_PACKAGES)
        execute_process(COMMAND dpkg-query ${CPACK_SEQUENCE_REPORT_LIBRARY_ADMINDIR} --show --showformat=\${Status} ${package}
            OUTPUT_VARIABLE status ERROR_QUIET)
        if(NOT status STREQUAL "install ok installed")
            list(APPEND missing ${package})
        endif()
    endforeach()
    if(missing)
        list(JOIN missing ", " missing)
        message(FATAL_ERROR " No .deb for ${architecture}: its Depends are computed from the"
                            " ${architecture} libraries, and ${missing} are not in its runtime"
                            " folder (packaging/install-prerequisites fetches them)")
    endif()

    # A static program's .deb names the source of the libraries linked into it, in a field
    # that CPack does not write: it is added to the finished package, which is packed again.
    if(CPACK_SEQUENCE_REPORT_STATIC AND NOT CPACK_SEQUENCE_REPORT_BUILT_USING)
        message(FATAL_ERROR " No .deb: no installed Debian package owns the C library linked"
                            " into the program, so its Built-Using cannot name it")
    endif()
    set(CPACK_POST_BUILD_SCRIPTS ${CPACK_SEQUENCE_REPORT_SOURCE_DIR}/packaging/linux/deb-repack.cmake)
else()
    if(CPACK_SEQUENCE_REPORT_LACKS_LGPL)
        message(FATAL_ERROR " No ${CPACK_GENERATOR} package: the program is linked statically"
                            " with glibc, and this machine has no text of its licence, the LGPL 2.1")
    endif()
endif()

if(CPACK_GENERATOR STREQUAL "ZIP")
    # A .zip holds its files' times as local time: in UTC, they are SOURCE_DATE_EPOCH wherever
    # the package is made. The .msi is made of the same files, once the .zip is.
    set(ENV{TZ} UTC)
    list(APPEND CPACK_PRE_BUILD_SCRIPTS ${CPACK_SEQUENCE_REPORT_SOURCE_DIR}/packaging/windows/sign-program.cmake)
    set(CPACK_POST_BUILD_SCRIPTS ${CPACK_SEQUENCE_REPORT_SOURCE_DIR}/packaging/windows/msi.cmake)
endif()

if(CPACK_GENERATOR STREQUAL "RPM")
    if(NOT CPACK_RPM_PACKAGE_ARCHITECTURE)
        message(FATAL_ERROR " No .rpm for ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}: the table of"
                            " targets (cmake/targets.cmake) gives it none")
    endif()
    if(NOT CPACK_PACKAGE_CONTACT)
        message(FATAL_ERROR " No .rpm without a packager: configure with"
                            " -DCPACK_PACKAGE_CONTACT=\"Name <address>\"")
    endif()
    # The contact goes into the specfile, as the packager and in the changelog, where a line
    # break would start a line of its own (packaging/linux/packages.cmake escapes the % of a macro).
    if(CPACK_PACKAGE_CONTACT MATCHES "[\r\n]")
        message(FATAL_ERROR " No .rpm: the packager, CPACK_PACKAGE_CONTACT, is more than one line")
    endif()
    # The same bytes from the same sources: the build time and every file's time are
    # SOURCE_DATE_EPOCH, and the build host and the build-id links stay out. rpmbuild's own
    # processing of the installed files is replaced by the one that sets the times: it would
    # strip the program once more with this machine's strip, and the program must be the one in
    # the other packages.
    string(CONCAT CPACK_RPM_SPEC_MORE_DEFINE
        "%define packager ${CPACK_SEQUENCE_REPORT_RPM_PACKAGER}\n"
        "%define _buildhost reproducible\n"
        "%define use_source_date_epoch_as_buildtime 1\n"
        "%define _build_id_links none\n"
        "%define __os_install_post find %{buildroot} -exec touch -h -d @$SOURCE_DATE_EPOCH {} +")
endif()
