# Run by cpack once it has installed the files to be packaged, before it packs them: every
# directory is made 0755. Install and CPack make directories with mkdir, whose mode the
# builder's umask masks, so without this the packages' bytes, and the modes that an unpacked
# tarball gives /usr and /usr/bin, would depend on it. Files get their modes from install().
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
set(directories ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${entry} AND NOT IS_SYMLINK ${entry})
        list(APPEND directories ${entry})
    endif()
endforeach()
file(CHMOD ${directories} DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
