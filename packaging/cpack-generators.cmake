# Read by cpack once for each generator. The .deb carries the licence as Debian's copyright
# file, together with the changelog and lintian overrides that Debian asks for; every other
# package carries LICENSE itself and nothing that only Debian reads.
if(CPACK_GENERATOR STREQUAL "DEB")
    list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build)
    set(CPACK_INSTALL_CMAKE_PROJECTS
        ${build} sequence-report Unspecified /
        ${build} sequence-report debian /)
endif()
