# Run by cpack after it makes a .deb: packs it again with dpkg-deb, with the owner root, the
# times clamped to SOURCE_DATE_EPOCH and every member's mode dpkg's own, since CPack gives the
# archive's members the modes of its scratch files, which the builder's umask sets. A static
# program's .deb also gets the Built-Using field here, which CPack has no setting for.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT deb MATCHES "\\.deb$")
        continue()
    endif()
    set(tree ${deb}.tree)
    file(REMOVE_RECURSE ${tree})
    execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
    if(CPACK_SEQUENCE_REPORT_STATIC)
        file(READ ${tree}/DEBIAN/control control)
        string(REPLACE "\nDescription: "
            "\nBuilt-Using: ${CPACK_SEQUENCE_REPORT_BUILT_USING}\nDescription: " control "${control}")
        file(WRITE ${tree}/DEBIAN/control "${control}")
    endif()
    execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${deb}
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${tree})
endforeach()
