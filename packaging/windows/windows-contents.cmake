# What a Windows program carries: linked with -static, it contains the MinGW-w64 runtime (with
# winpthreads) and GCC's runtime (libstdc++, libgcc, libssp). NOTICE.txt, beside the program in
# the .zip and the .msi, says so, under those libraries' licences, with their versions and the
# Debian source packages that hold their source, all read off the files that the link takes;
# then the copyright texts that the licences ask to go with the program, from the build
# machine's /usr/share/doc/PACKAGE/copyright. Windows has no /usr/share/common-licenses, which
# those texts refer to: every licence that they refer to there goes with the program in
# LICENSES\, with ZPL-2.1, which they name alone, and the notice names it there. Included by
# packaging/linux/static-contents.cmake.

sequence_report_linked_package(libc libmingw32.a)
sequence_report_linked_package(pthreads libwinpthread.a)
sequence_report_linked_package(runtime libstdc++.a)
sequence_report_linked_package(ssp libssp.a)
message(STATUS "The MinGW-w64 runtime linked in: ${libc_file}, from ${libc_package} ${libc_version}")
message(STATUS "GCC's runtime linked in: ${runtime_file}, from ${runtime_package} ${runtime_version}")
if(NOT (libc_source AND runtime_source))
    message(FATAL_ERROR "No installed Debian package owns the MinGW-w64 or GCC runtime that"
                        " the program links (${libc_file}, ${runtime_file}), so its notice"
                        " cannot name them")
endif()

# MinGW-w64's GCC is built from gcc-12's source, as the package's Built-Using says: that is the
# version of GCC's runtime in the program.
execute_process(COMMAND dpkg-query --show --showformat=\${Built-Using} ${runtime_package}
    OUTPUT_VARIABLE runtime_built_from OUTPUT_STRIP_TRAILING_WHITESPACE)
set(mingw_licence "ZPL-2.1 AND MIT AND BSD-3-Clause")
string(REGEX REPLACE "-.*" "" mingw_release "${libc_version}")
# The compiler calls itself 12-posix, and CMake takes that for 12.0.0: the package knows better.
string(REGEX MATCH "^[0-9.]+" gcc_release "${runtime_version}")
string(CONCAT notice
    "sequence-report.exe is linked statically, so the program contains parts of these libraries,"
    " each under its own licence:\n\n"
    "The MinGW-w64 runtime ${mingw_release}, from ${libc_package} ${libc_version}: most of it"
    " under the Zope Public License, version 2.1 (ZPL-2.1, in LICENSES\\ZPL-2.1.txt), whose"
    " terms for binaries ask for this notice, and parts of it in the public domain.\n\n"
    "winpthreads, MinGW-w64's POSIX threads, from ${pthreads_package} ${pthreads_version}:"
    " under the MIT (Expat) licence, with parts under the BSD 3-clause licence, whose texts"
    " are in its copyright notice below.\n\n"
    "GCC's runtime libraries (libstdc++, libgcc and libssp) ${gcc_release}, from"
    " ${runtime_package} and ${ssp_package} ${runtime_version}: under the GNU General Public"
    " License, version 3 or later (in LICENSES\\GPL-3.txt), with the GCC Runtime Library"
    " Exception, version 3.1, whose text is in GCC's copyright notice below"
    " (${gcc_runtime_licence}).\n\n"
    "Their corresponding source is in the Debian source packages ${libc_source}"
    " ${libc_source_version} and ${runtime_source} ${runtime_source_version}. The program's own"
    " source is sequence-report-${PROJECT_VERSION}.tar.gz, released with its packages.\n\n"
    "The copyright notices and licences of those packages follow, as Debian ships them.")
sequence_report_wrap(notice "${notice}")
set(copyrights "")
foreach(library libc pthreads runtime ssp)
    string(REGEX REPLACE ":.*" "" package "${${library}_package}")
    file(REAL_PATH /usr/share/doc/${package}/copyright copyright)
    if(NOT EXISTS ${copyright})
        message(FATAL_ERROR "No ${copyright}: the notice of a Windows program carries the"
                            " copyright text of ${package}, which is not installed as it should be")
    endif()
    if(NOT copyright IN_LIST copyrights)
        list(APPEND copyrights ${copyright})
        file(READ ${copyright} text)
        string(APPEND notice "\n\n==== ${package}: its copyright file, as Debian ships it\n\n${text}")
    endif()
endforeach()
string(STRIP "${notice}" notice)

# The licences that the notice refers to by their paths on Debian, and ZPL-2.1, as
# LICENSES\NAME.txt with Windows' line ends, NAME being the file's own (GPL is GPL-3). Replaced
# longest first, since /usr/share/common-licenses/GPL begins /usr/share/common-licenses/GPL-3.
set(licences ${CMAKE_CURRENT_BINARY_DIR}/LICENSES)
file(REMOVE_RECURSE ${licences})
string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+-]" referenced
    "${notice}")
list(REMOVE_DUPLICATES referenced)
list(SORT referenced ORDER DESCENDING)
set(texts ${PROJECT_SOURCE_DIR}/packaging/windows/licenses/ZPL-2.1 /usr/share/common-licenses/GPL-3)
foreach(path IN LISTS referenced)
    file(REAL_PATH ${path} text)
    get_filename_component(name ${text} NAME)
    string(REPLACE "${path}" "LICENSES\\${name}.txt" notice "${notice}")
    list(APPEND texts ${text})
endforeach()
list(REMOVE_DUPLICATES texts)
set(written "")
foreach(text IN LISTS texts)
    if(NOT EXISTS ${text})
        message(FATAL_ERROR "No ${text}: a Windows program carries the text of each licence"
                            " that its notice names")
    endif()
    get_filename_component(name ${text} NAME)
    file(READ ${text} content)
    string(REPLACE "\r\n" "\n" content "${content}")
    string(REPLACE "\n" "\r\n" content "${content}")
    file(WRITE ${licences}/${name}.txt "${content}")
    list(APPEND written ${licences}/${name}.txt)
endforeach()
# Named one by one, in order: the packages list the files in the order they are installed.
list(SORT written)
install(FILES ${written} DESTINATION LICENSES COMPONENT license)
# For Notepad, as LICENSE.txt.
string(REPLACE "\r\n" "\n" notice "${notice}")
string(REPLACE "\n" "\r\n" notice "${notice}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/NOTICE.txt "${notice}\r\n")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/NOTICE.txt DESTINATION . COMPONENT license)

# For the release's SBOM (packaging/sbom/sbom.cmake): the runtimes as the libraries it contains.
sequence_report_sbom_libraries("The MinGW-w64 runtime ${mingw_release}, with winpthreads"
    "${mingw_licence}" "GCC's runtime libraries (libstdc++, libgcc and libssp) ${gcc_release}")
