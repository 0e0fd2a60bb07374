# The C library and C++ runtime that a Linux target's program links: the archive's newest for the
# target's architecture, which packaging/install-prerequisites unpacks into the target's folder of
# cmake/targets.cmake, with a dpkg database of their own (SEQUENCE_REPORT_RUNTIME). A static
# program keeps them for as long as it is installed; a dynamic one runs its tests with them and
# has its Depends computed from them. The compiler takes its start files and libraries from there
# (-B, searched before its own), and a dynamic link reads the folder's linker scripts, which name
# their libraries by absolute paths, within it (--sysroot); the headers stay the compiler's, of
# the same glibc and GCC releases. Without the folder the program links the compiler's own
# copies, whichever they are; packaging/release refuses to release it so.
# Sets sequence_report_runtime_link_options, which a static program links with and a dynamic
# build links everything with, and SEQUENCE_REPORT_RUNTIME where it is used.
set(sequence_report_runtime_link_options "")
sequence_report_target_runtime(runtime_packages runtime_folder)
# A dynamic build of a target that the table links statically (the distro preset) is the
# distribution's, with this machine's own libraries.
set(runtime_dynamic OFF)
if(NOT sequence_report_target_link MATCHES "^static")
    set(runtime_dynamic ON)
endif()
if(NOT runtime_folder OR WIN32 OR NOT (SEQUENCE_REPORT_STATIC OR runtime_dynamic))
    return()
endif()
set(SEQUENCE_REPORT_RUNTIME ${PROJECT_SOURCE_DIR}/${runtime_folder} CACHE PATH
    "The target's C library and C++ runtime, as packaging/install-prerequisites fetches them")
if(NOT EXISTS ${SEQUENCE_REPORT_RUNTIME}/status)
    message(STATUS "No runtime in ${SEQUENCE_REPORT_RUNTIME}: the program links the compiler's"
                   " own C library and C++ runtime; packaging/install-prerequisites fetches the"
                   " archive's newest")
    return()
endif()
string(REGEX MATCH "^[0-9]+" gcc_major "${CMAKE_CXX_COMPILER_VERSION}")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
    OUTPUT_VARIABLE machine OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(gcc_folder ${SEQUENCE_REPORT_RUNTIME}/usr/lib/gcc/${machine}/${gcc_major})
set(libc_folder ${SEQUENCE_REPORT_RUNTIME}/usr/lib/${CMAKE_CXX_LIBRARY_ARCHITECTURE})
if(SEQUENCE_REPORT_STATIC)
    set(wanted ${gcc_folder}/libstdc++.a ${libc_folder}/libc.a)
else()
    set(wanted ${gcc_folder}/libstdc++.so ${libc_folder}/libc.so)
endif()
foreach(file IN LISTS wanted)
    if(NOT EXISTS ${file})
        message(FATAL_ERROR "${SEQUENCE_REPORT_RUNTIME} has no ${file} for this compiler,"
                            " ${machine} GCC ${gcc_major}: run packaging/install-prerequisites again")
    endif()
endforeach()
set(sequence_report_runtime_link_options -B${gcc_folder}/ -B${libc_folder}/)
if(runtime_dynamic)
    # The shared libraries themselves are in /lib, and the linker scripts name them there.
    list(APPEND sequence_report_runtime_link_options
        -B${SEQUENCE_REPORT_RUNTIME}/lib/${CMAKE_CXX_LIBRARY_ARCHITECTURE}/
        LINKER:--sysroot=${SEQUENCE_REPORT_RUNTIME})
    add_link_options(${sequence_report_runtime_link_options})
endif()
message(STATUS "The program links the runtime in ${SEQUENCE_REPORT_RUNTIME}")
