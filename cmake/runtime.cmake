# The C library and C++ runtime that a static Linux program links. A static program keeps them
# for as long as it is installed, so they are the archive's newest for the target's architecture,
# which packaging/install-prerequisites unpacks into the target's folder of cmake/targets.cmake,
# with a dpkg database of their own (SEQUENCE_REPORT_RUNTIME). The compiler takes its start files
# and libraries from there (-B, searched before its own); the headers stay the compiler's, of the
# same glibc and GCC releases. Without the folder the program links the compiler's own copies,
# whichever they are; packaging/release refuses to release it so.
# Sets sequence_report_runtime_link_options, and SEQUENCE_REPORT_RUNTIME where it is used.
set(sequence_report_runtime_link_options "")
sequence_report_target_runtime(runtime_packages runtime_folder)
if(NOT runtime_folder OR NOT SEQUENCE_REPORT_STATIC OR WIN32)
    return()
endif()
set(SEQUENCE_REPORT_RUNTIME ${PROJECT_SOURCE_DIR}/${runtime_folder} CACHE PATH
    "The static program's C library and C++ runtime, as packaging/install-prerequisites fetches them")
if(NOT EXISTS ${SEQUENCE_REPORT_RUNTIME}/status)
    message(STATUS "No runtime in ${SEQUENCE_REPORT_RUNTIME}: the static program links the"
                   " compiler's own C library and C++ runtime; packaging/install-prerequisites"
                   " fetches the archive's newest")
    return()
endif()
string(REGEX MATCH "^[0-9]+" gcc_major "${CMAKE_CXX_COMPILER_VERSION}")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
    OUTPUT_VARIABLE machine OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(gcc_folder ${SEQUENCE_REPORT_RUNTIME}/usr/lib/gcc/${machine}/${gcc_major})
set(libc_folder ${SEQUENCE_REPORT_RUNTIME}/usr/lib/${CMAKE_CXX_LIBRARY_ARCHITECTURE})
if(NOT EXISTS ${gcc_folder}/libstdc++.a OR NOT EXISTS ${libc_folder}/libc.a)
    message(FATAL_ERROR "${SEQUENCE_REPORT_RUNTIME} has no ${gcc_folder}/libstdc++.a or"
                        " ${libc_folder}/libc.a for this compiler, ${machine} GCC ${gcc_major}: run"
                        " packaging/install-prerequisites again")
endif()
set(sequence_report_runtime_link_options -B${gcc_folder}/ -B${libc_folder}/)
message(STATUS "The static program links the runtime in ${SEQUENCE_REPORT_RUNTIME}")
