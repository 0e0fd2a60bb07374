# Run by cpack after it makes the .deb of a static program: adds the Built-Using field, which
# CPack has no setting for, to the package's control file. dpkg-deb packs the package again,
# with the owner root and the times clamped to SOURCE_DATE_EPOCH, as CPack made it.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT deb MATCHES "\\.deb$")
        continue()
    endif()
    set(tree ${deb}.tree)
    file(REMOVE_RECURSE ${tree})
    execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
    file(READ ${tree}/DEBIAN/control control)
    string(REPLACE "\nDescription: "
        "\nBuilt-Using: ${CPACK_SEQUENCE_REPORT_BUILT_USING}\nDescription: " control "${control}")
    file(WRITE ${tree}/DEBIAN/control "${control}")
    execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${deb}
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${tree})
endforeach()
