# The packages: a .deb, with the files Debian asks for, and a tarball, each named for the
# architecture the program is built for.

set(CPACK_PACKAGE_CONTACT "" CACHE STRING
    "Maintainer of the packages, as \"Name <address>\"; the .deb cannot be made without one")
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(packaging/changelog.in packaging/changelog @ONLY)
sequence_report_gzip(packaging/changelog)

# Debian's copyright file quotes LICENSE: the holder from its copyright line, then the
# licence text, indented, with its blank lines written as " .".
file(READ LICENSE license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${license}")
set(copyright_holder ${CMAKE_MATCH_1})
string(REGEX REPLACE "^.*\n\n(Permission )" "\\1" license_text "${license}")
string(STRIP "${license_text}" license_text)
string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " license_text " ${license_text}")
configure_file(packaging/copyright.in packaging/copyright @ONLY)

# What only Debian reads goes into the .deb alone, never into a plain install.
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright
              ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
if(link_static)
    install(FILES packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME sequence-report
        COMPONENT debian EXCLUDE_FROM_ALL)
endif()

# The architecture is the one the compiler builds for, which in a cross build is not this
# machine's: Debian's name for it comes from the multiarch tuple that CMake found for the
# compiler (arm-linux-gnueabihf is armhf), so it holds for any way of naming the compiler.
find_program(DPKG_ARCHITECTURE dpkg-architecture)
if(DPKG_ARCHITECTURE AND CMAKE_CXX_LIBRARY_ARCHITECTURE)
    # Quiet, since for a tuple that is not also a GNU triplet (i386-linux-gnu) it warns that the
    # triplet it knows differs, and still answers.
    execute_process(
        COMMAND ${DPKG_ARCHITECTURE} --host-type ${CMAKE_CXX_LIBRARY_ARCHITECTURE}
                --query DEB_HOST_ARCH
        OUTPUT_VARIABLE package_architecture OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT package_architecture)
    string(TOLOWER ${CMAKE_SYSTEM_PROCESSOR} package_architecture)
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${package_architecture})
set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${package_architecture})

# A dynamically linked program's Depends are computed by dpkg-shlibdeps from the target's own
# libraries, which Debian installs through multiarch. Where they are not installed there is
# nothing to compute them from, and the .deb is refused (packaging/cpack-generators.cmake).
if(NOT link_static)
    set(CPACK_SEQUENCE_REPORT_LIBRARY_PACKAGES libc6 libstdc++6 libgcc-s1)
    list(TRANSFORM CPACK_SEQUENCE_REPORT_LIBRARY_PACKAGES APPEND :${package_architecture})
endif()

# The .deb's long description; Debian wants its lines no longer than 80 characters.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "sequence-report prints the fifth term of the arithmetic sequence whose first\n"
    "term is -15 and whose common difference is 5, as the one line\n"
    "\"The #5 term in the sequence is 5\". It takes no arguments and reads no input,\n"
    "files or environment. A line that cannot be written is reported on standard\n"
    "error, with exit status 1.")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/cpack-generators.cmake)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
