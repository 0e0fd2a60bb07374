# The packages: a .deb, with the files Debian asks for, an .rpm and a tarball, each named for
# the architecture the program is built for.

set(CPACK_PACKAGE_CONTACT "" CACHE STRING
    "Maintainer of the packages, as \"Name <address>\"; the .deb and the .rpm need one")
# Every date in the packages is this one: SOURCE_DATE_EPOCH, when it is set, or the time of the
# configure step. cpack is given it too, for the build time of the .rpm and the times in the
# repacked .deb, so that the packages are the same bytes however cpack is started.
string(TIMESTAMP CPACK_SEQUENCE_REPORT_EPOCH "%s" UTC)
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(packaging/linux/changelog.in packaging/changelog @ONLY)
sequence_report_gzip(packaging/changelog)
string(TIMESTAMP rpm_changelog_date "%a %b %d %Y" UTC)
# The .rpm's specfile expands macros, and a macro can run a command: a % in the contact is
# written %%, which stands for itself.
string(REPLACE "%" "%%" CPACK_SEQUENCE_REPORT_RPM_PACKAGER "${CPACK_PACKAGE_CONTACT}")
configure_file(packaging/linux/rpm-changelog.in packaging/rpm-changelog @ONLY)
set(CPACK_RPM_CHANGELOG_FILE ${CMAKE_CURRENT_BINARY_DIR}/packaging/rpm-changelog)

# Each package is named for the target's architecture, as Debian and RPM name it
# (cmake/targets.cmake). A build for a processor that the table does not list gets none.
if(NOT sequence_report_target_name)
    return()
endif()
set(package_architecture ${sequence_report_target_name})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${package_architecture})
set(CPACK_RPM_PACKAGE_ARCHITECTURE ${sequence_report_target_rpm})
# What cpack makes by default: for Linux a tarball, and an .rpm and a .deb where the table gives
# the target them; for Windows a .zip, and from its files an .msi (cpack-generators.cmake).
if(WIN32)
    string(REGEX REPLACE "^windows-" "" CPACK_SEQUENCE_REPORT_WINDOWS_ARCHITECTURE
        ${package_architecture})
    # An Authenticode certificate (PEM, with any intermediates after it) and its unencrypted
    # key: the program and the .msi are signed with them (packaging/windows/sign-program.cmake).
    set(SEQUENCE_REPORT_AUTHENTICODE_CERT "" CACHE FILEPATH
        "The Authenticode certificate that the Windows program and .msi are signed with")
    set(SEQUENCE_REPORT_AUTHENTICODE_KEY "" CACHE FILEPATH "The key of that certificate")
    set(CPACK_SEQUENCE_REPORT_AUTHENTICODE_CERT ${SEQUENCE_REPORT_AUTHENTICODE_CERT})
    set(CPACK_SEQUENCE_REPORT_AUTHENTICODE_KEY ${SEQUENCE_REPORT_AUTHENTICODE_KEY})
    # Or, for a rebuild, a release's signatures, which osslsigncode extract-signature took from
    # its program and .msi (sequence-report.exe.der, and the .msi's name and .der), to attach.
    set(SEQUENCE_REPORT_AUTHENTICODE_SIGNATURES "" CACHE PATH
        "A folder of a release's Authenticode signatures, attached in place of signing")
    set(CPACK_SEQUENCE_REPORT_AUTHENTICODE_SIGNATURES ${SEQUENCE_REPORT_AUTHENTICODE_SIGNATURES})
    set(CPACK_SYSTEM_NAME Windows-${CPACK_SEQUENCE_REPORT_WINDOWS_ARCHITECTURE})
    set(CPACK_GENERATOR ZIP)
else()
    set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${package_architecture})
    set(CPACK_GENERATOR TGZ)
    if(sequence_report_target_rpm)
        list(APPEND CPACK_GENERATOR RPM)
    endif()
    if(sequence_report_target_deb)
        list(APPEND CPACK_GENERATOR DEB)
    endif()
endif()

include(packaging/linux/static-contents.cmake)
# What the program is under, as SPDX writes it: its own licence, and those of what a static
# program has linked in (the container images' label).
set(CPACK_SEQUENCE_REPORT_LICENCES MIT)
if(link_static)
    string(APPEND CPACK_SEQUENCE_REPORT_LICENCES " AND ${CPACK_SEQUENCE_REPORT_LIBC_LICENCE}"
        " AND ${CPACK_SEQUENCE_REPORT_RUNTIME_LICENCE}")
endif()

# Debian's copyright file quotes LICENSE: the holder from its copyright line, then the
# licence text, indented, with its blank lines written as " .".
file(READ LICENSE license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${license}")
set(copyright_holder ${CMAKE_MATCH_1})
string(REGEX REPLACE "^.*\n\n(Permission )" "\\1" license_text "${license}")
string(STRIP "${license_text}" license_text)
string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " license_text " ${license_text}")
# A static program's notice goes into the header as its comment, and the licences that it
# names follow LICENSE's.
set(static_comment "")
set(static_licenses "")
if(link_static)
    string(REPLACE "\n\n" "\n.\n" static_comment "${static_notice}")
    string(REPLACE "\n" "\n " static_comment "Comment: ${static_comment}\n")
    string(REGEX REPLACE " $" "" static_comment "${static_comment}")
    string(CONCAT static_licenses
        "\n\nLicense: LGPL-2.1+\n"
        " On Debian systems, the full text of the GNU Lesser General Public License\n"
        " version 2.1 is in /usr/share/common-licenses/LGPL-2.1."
        "\n\nLicense: GPL-3+ with GCC-exception-3.1\n"
        " On Debian systems, the full text of the GNU General Public License version 3\n"
        " is in /usr/share/common-licenses/GPL-3. The GCC Runtime Library Exception,\n"
        " version 3.1, lets GCC's runtime be linked into a program under any licence.")
endif()
configure_file(packaging/linux/copyright.in packaging/copyright @ONLY)

# What only Debian reads goes into the .deb alone, never into a plain install.
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright
              ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
if(link_static)
    install(FILES packaging/linux/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME sequence-report
        COMPONENT debian EXCLUDE_FROM_ALL)
endif()

# A dynamically linked program's Depends are computed by dpkg-shlibdeps from the target's own
# libraries: those in its runtime folder (cmake/runtime.cmake), whose symbols files are gathered
# in the folder's DEBIAN/symbols, or else those that Debian installs through multiarch. Where
# there are none there is nothing to compute them from, and the .deb is refused
# (packaging/linux/cpack-generators.cmake). CPACK_SEQUENCE_REPORT_LIBRARY_ADMINDIR is the
# dpkg-query option that reads the folder's database, or empty for this machine's.
if(NOT link_static)
    set(CPACK_SEQUENCE_REPORT_LIBRARY_PACKAGES libc6 libstdc++6 libgcc-s1)
    list(TRANSFORM CPACK_SEQUENCE_REPORT_LIBRARY_PACKAGES APPEND :${package_architecture})
    set(CPACK_SEQUENCE_REPORT_LIBRARY_LICENCES
        ${glibc_licence} ${gcc_runtime_licence} ${gcc_runtime_licence})
    set(CPACK_SEQUENCE_REPORT_LIBRARY_ADMINDIR "")
    if(SEQUENCE_REPORT_RUNTIME AND EXISTS ${SEQUENCE_REPORT_RUNTIME}/status)
        set(CPACK_SEQUENCE_REPORT_LIBRARY_ADMINDIR --admindir=${SEQUENCE_REPORT_RUNTIME})
        set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
            ${SEQUENCE_REPORT_RUNTIME}/lib/${CMAKE_CXX_LIBRARY_ARCHITECTURE}
            ${SEQUENCE_REPORT_RUNTIME}/usr/lib/${CMAKE_CXX_LIBRARY_ARCHITECTURE})
    endif()
endif()

# The long description of the .deb and the .rpm; Debian wants its lines no longer than 80
# characters, rpmlint no longer than 79.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "sequence-report prints the fifth term of the arithmetic sequence whose first\n"
    "term is -15 and whose common difference is 5, as the one line\n"
    "\"The #5 term in the sequence is 5\". It takes no arguments and reads no input,\n"
    "files or environment. A line that cannot be written is reported on standard\n"
    "error, with exit status 1.")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/linux/cpack-generators.cmake)
set(CPACK_VERBATIM_VARIABLES ON)
# The packages hold the same modes whatever the builder's umask.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/linux/modes.cmake)
if(WIN32)
    # The program and its notices in the .zip's one folder.
    set(CPACK_PACKAGING_INSTALL_PREFIX /)
else()
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_SEQUENCE_REPORT_STATIC ${link_static})
set(CPACK_SEQUENCE_REPORT_DEB ${sequence_report_target_deb})
# The words that run the target's programs here, for packaging/check-release.
if(CMAKE_CROSSCOMPILING)
    set(CPACK_SEQUENCE_REPORT_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
endif()
set(CPACK_SEQUENCE_REPORT_BUILT_USING ${static_built_using})
set(CPACK_SEQUENCE_REPORT_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
set(CPACK_PACKAGE_VENDOR ${sequence_report_vendor})
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
# A static-pie program needs no loader and no library, so its .rpm requires nothing but rpm's
# own features: rpm's generator would still ask for rtld(GNU_HASH), which only a glibc
# provides, and so refuse the install where there is none, as in a minimal container.
if(link_static)
    set(CPACK_RPM_PACKAGE_AUTOREQ no)
endif()
set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
# The licence and a static program's notices are marked as such, as RPM distributions mark them.
set(docdir ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR})
set(licence_files ${docdir}/LICENSE)
if(link_static)
    list(APPEND licence_files ${docdir}/NOTICE ${docdir}/LGPL-2.1)
endif()
list(TRANSFORM licence_files PREPEND "%license " OUTPUT_VARIABLE CPACK_RPM_USER_FILELIST)
# Standard directories belong to the distribution's own packages.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1 /usr/share/licenses)
include(CPack)
