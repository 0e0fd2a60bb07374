# Read by cpack once for each generator. The .deb carries the licence as Debian's copyright
# file, together with the changelog and lintian overrides that Debian asks for; every other
# package carries LICENSE itself and nothing that only Debian reads.
if(CPACK_GENERATOR STREQUAL "DEB")
    list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build)
    set(CPACK_INSTALL_CMAKE_PROJECTS
        ${build} sequence-report Unspecified /
        ${build} sequence-report debian /)

    # A dynamically linked program's Depends can only be computed from the target's own
    # libraries: without them there would be a package with none, or a dpkg-shlibdeps failure.
    set(missing "")
    foreach(package IN LISTS CPACK_SEQUENCE_REPORT_LIBRARY_PACKAGES)
        execute_process(COMMAND dpkg-query --show --showformat=\${Status} ${package}
            OUTPUT_VARIABLE status ERROR_QUIET)
        if(NOT status STREQUAL "install ok installed")
            list(APPEND missing ${package})
        endif()
    endforeach()
    if(missing)
        list(JOIN missing ", " missing)
        # The leading blank keeps the reason on one line: CMake leaves such a line unwrapped.
        set(architecture ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
        message(FATAL_ERROR " No .deb for ${architecture}: its Depends are computed from the"
                            " ${architecture} libraries, and ${missing} are not installed")
    endif()
endif()
