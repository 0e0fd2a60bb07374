# What a static program carries: the GNU C Library and GCC's runtime, linked in. Its packages
# must say so, under those libraries' licences, and name the Debian source packages that hold
# their corresponding source (Built-Using). Everything here is read off the files that the link
# takes, so it holds for whichever copy of a library the toolchain found.

# The Debian package of a library that the program is linked with: the compiler finds the file
# with the options of the program's link, and dpkg names the package that owns it, from the
# runtime's own database where the file is in SEQUENCE_REPORT_RUNTIME (cmake/runtime.cmake).
# Sets <prefix>_file, and, where a package owns the file, <prefix>_package (as dpkg names it,
# with its architecture), <prefix>_version, <prefix>_source and <prefix>_source_version.
function(sequence_report_linked_package prefix library)
    get_target_property(link_options sequence-report LINK_OPTIONS)
    list(FILTER link_options INCLUDE REGEX "^-B")
    separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
    execute_process(
        COMMAND ${CMAKE_CXX_COMPILER} ${flags} ${link_options} -print-file-name=${library}
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(REAL_PATH "${path}" path)
    set(${prefix}_file ${path} PARENT_SCOPE)
    set(database "")
    set(installed_path ${path})
    if(EXISTS "${SEQUENCE_REPORT_RUNTIME}/status")
        file(REAL_PATH ${SEQUENCE_REPORT_RUNTIME} runtime)
        cmake_path(IS_PREFIX runtime ${path} NORMALIZE in_runtime)
        if(in_runtime)
            set(database --admindir=${runtime})
            cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${runtime} OUTPUT_VARIABLE installed_path)
            set(installed_path /${installed_path})
        endif()
    endif()
    execute_process(COMMAND dpkg-query ${database} --search ${installed_path}
        OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_QUIET)
    # "PACKAGE:ARCH: PATH", as "libc6-dev:ARCH: /usr/lib/TUPLE/libc.a"
    if(NOT status EQUAL 0 OR NOT owner MATCHES "^([^ ,]+): ")
        return()
    endif()
    set(package ${CMAKE_MATCH_1})
    execute_process(
        COMMAND dpkg-query ${database} --show
                "--showformat=\${Version}|\${source:Package}|\${source:Version}" ${package}
        OUTPUT_VARIABLE fields)
    string(REPLACE "|" ";" fields "${fields}")
    list(GET fields 0 version)
    list(GET fields 1 source)
    list(GET fields 2 source_version)
    foreach(field package version source source_version)
        set(${prefix}_${field} ${${field}} PARENT_SCOPE)
    endforeach()
endfunction()

# TEXT, whose paragraphs are single lines, with its lines wrapped at 79 columns, in RESULT.
function(sequence_report_wrap result text)
    set(wrapped "")
    string(REPLACE "\n\n" ";" paragraphs "${text}")
    foreach(paragraph IN LISTS paragraphs)
        set(line "")
        string(REPLACE " " ";" words "${paragraph}")
        foreach(word IN LISTS words)
            string(LENGTH "${line} ${word}" length)
            if(line AND length GREATER 79)
                string(APPEND wrapped "${line}\n")
                set(line ${word})
            elseif(line)
                string(APPEND line " ${word}")
            else()
                set(line ${word})
            endif()
        endforeach()
        string(APPEND wrapped "${line}\n\n")
    endforeach()
    string(STRIP "${wrapped}" wrapped)
    set(${result} "${wrapped}" PARENT_SCOPE)
endfunction()

# For the release's SBOM (packaging/sbom/sbom.cmake): the two libraries linked in, the C library
# (libc_*, from sequence_report_linked_package) and GCC's runtime (runtime_*), with their names
# and licences, as CPack settings; <library>_built_from, where it is set, is the Built-Using of a
# package built from another's source.
macro(sequence_report_sbom_libraries libc_name libc_licence runtime_name)
    set(CPACK_SEQUENCE_REPORT_LIBC_NAME "${libc_name}")
    set(CPACK_SEQUENCE_REPORT_LIBC_LICENCE "${libc_licence}")
    set(CPACK_SEQUENCE_REPORT_RUNTIME_NAME "${runtime_name}")
    set(CPACK_SEQUENCE_REPORT_RUNTIME_LICENCE ${gcc_runtime_licence})
    foreach(library libc runtime)
        string(TOUPPER ${library} prefix)
        foreach(field package version source source_version built_from)
            string(TOUPPER ${field} suffix)
            set(CPACK_SEQUENCE_REPORT_${prefix}_${suffix} ${${library}_${field}})
        endforeach()
    endforeach()
endmacro()

# SPDX's names for the licences, which the notice and the release's SBOM give.
set(glibc_licence LGPL-2.1-or-later)
set(gcc_runtime_licence "GPL-3.0-or-later WITH GCC-exception-3.1")

set(static_notice "")
set(static_built_using "")
if(link_static AND WIN32)
    include(packaging/windows/windows-contents.cmake)
elseif(link_static)
    sequence_report_linked_package(libc libc.a)
    sequence_report_linked_package(runtime libstdc++.a)
    message(STATUS "The C library linked in: ${libc_file}, from ${libc_package} ${libc_version}")
    message(STATUS "GCC's runtime linked in: ${runtime_file}, from ${runtime_package} ${runtime_version}")

    # Without Debian's revision: glibc 2.36 is the release of the package 2.36-9+deb12u14.
    string(REGEX MATCH "^[0-9.]+" glibc_release "${libc_version}")
    if(libc_source AND runtime_source)
        set(static_built_using
            "${libc_source} (= ${libc_source_version}), ${runtime_source} (= ${runtime_source_version})")
        string(CONCAT source_sentence
            "Their corresponding source is in the Debian source packages ${libc_source}"
            " ${libc_source_version} and ${runtime_source} ${runtime_source_version}, which the"
            " .deb's Built-Using field names. From Debian's archive, apt-get source"
            " ${libc_source}=${libc_source_version} fetches the first.")
    else()
        # Not a Debian toolchain, or not one installed by dpkg: only the files can be named.
        set(libc_package ${libc_file})
        set(runtime_package ${runtime_file})
        string(CONCAT source_sentence "No installed Debian package owns these files, so their"
            " source could not be named when the program was built.")
    endif()
    string(CONCAT static_notice
        "sequence-report is linked statically, so the program contains parts of two libraries,"
        " each under its own licence:\n\n"
        "The GNU C Library (glibc) ${glibc_release}, from ${libc_package} ${libc_version}, under"
        " the GNU Lesser General Public License, version 2.1 or later (${glibc_licence}).\n\n"
        "GCC's runtime libraries (libstdc++ and libgcc) ${CMAKE_CXX_COMPILER_VERSION}, from"
        " ${runtime_package} ${runtime_version}, under the GNU General Public License, version 3"
        " or later, with the GCC Runtime Library Exception, version 3.1"
        " (${gcc_runtime_licence}).\n\n"
        "${source_sentence}"
        " The text of the LGPL goes with the program: LGPL-2.1 beside this notice, or"
        " /usr/share/common-licenses/LGPL-2.1 on Debian systems.\n\n"
        "The LGPL lets you relink the program with a modified C library. The program's own"
        " source is sequence-report-${PROJECT_VERSION}.tar.gz, released with its packages, from"
        " which cmake --workflow --preset program builds it.")
    sequence_report_wrap(static_notice "${static_notice}")

    sequence_report_sbom_libraries("The GNU C Library ${glibc_release}" ${glibc_licence}
        "GCC's runtime libraries (libstdc++ and libgcc) ${CMAKE_CXX_COMPILER_VERSION}")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/packaging/NOTICE "${static_notice}\n")

    # The licence's text is taken from the build machine, as Debian ships it.
    find_file(SEQUENCE_REPORT_LGPL LGPL-2.1 PATHS /usr/share/common-licenses NO_DEFAULT_PATH
        DOC "The text of the GNU LGPL 2.1, which goes with a static program's tarball and .rpm")
    # Not in the .deb, whose copyright file carries the notice and refers to Debian's copy of
    # the licence (packaging/linux/cpack-generators.cmake).
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/NOTICE
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)
    if(SEQUENCE_REPORT_LGPL)
        install(FILES ${SEQUENCE_REPORT_LGPL} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)
    else()
        # The packages are refused without it (packaging/linux/cpack-generators.cmake).
        message(WARNING "No text of the LGPL 2.1 on this machine (SEQUENCE_REPORT_LGPL): the"
                        " static program's tarball and .rpm cannot be made")
        set(CPACK_SEQUENCE_REPORT_LACKS_LGPL ON)
    endif()
endif()
