# The toolchain of every target in cmake/targets.cmake that is not this machine: Debian's cross
# compiler, named by the target's GNU triplet, and the way the target's programs run for the
# tests. The target is SEQUENCE_REPORT_TARGET, which each target's preset sets to its own name.
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)

# CMake reads this file again for each of its checks, which see only the variables named here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SEQUENCE_REPORT_TARGET)
sequence_report_target_facts("${SEQUENCE_REPORT_TARGET}")
if(NOT sequence_report_target_name)
    message(FATAL_ERROR "SEQUENCE_REPORT_TARGET is \"${SEQUENCE_REPORT_TARGET}\", which is no"
                        " target of cmake/targets.cmake")
endif()
set(triplet ${sequence_report_target_triplet})
sequence_report_target_tools(compiler packages)

set(CMAKE_SYSTEM_NAME ${sequence_report_target_system})
set(CMAKE_SYSTEM_PROCESSOR ${sequence_report_target_processor})
string(REGEX REPLACE "g\\+\\+" "gcc" c_compiler ${compiler})
set(CMAKE_C_COMPILER ${c_compiler})
set(CMAKE_CXX_COMPILER ${compiler})

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    set(CMAKE_RC_COMPILER ${triplet}-windres)
    # Only MinGW-w64's own headers and libraries, and GoogleTest built from its sources: never
    # this machine's.
    set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
    set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
    set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
    set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
    set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
    # Every program, the tests too, then needs no DLL but Windows' own: -static-libgcc and
    # -static-libstdc++ alone would still need libwinpthread-1.dll, and libssp-0.dll with the
    # stack protector, which Wine cannot find either.
    set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
    # The target's programs run under Wine, in a prefix that the build makes (tests/), shared by
    # the Windows builds that name the same one. Debian's loaders, wine64 and wine, run a
    # program in a third of the time that the /usr/bin/wine wrapper takes.
    set(SEQUENCE_REPORT_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix CACHE PATH
        "The Wine prefix that the tests run the target's programs in")
    list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SEQUENCE_REPORT_WINE_PREFIX)
    find_program(SEQUENCE_REPORT_WINE ${sequence_report_target_emulator}
        PATHS /usr/lib/wine NO_DEFAULT_PATH NO_CACHE NO_CMAKE_FIND_ROOT_PATH)
    if(NOT SEQUENCE_REPORT_WINE)
        set(SEQUENCE_REPORT_WINE ${sequence_report_target_emulator})
    endif()
    set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${SEQUENCE_REPORT_WINE_PREFIX} WINEDEBUG=-all
        WINEDLLOVERRIDES=mscoree,mshtml= ${SEQUENCE_REPORT_WINE})
    return()
endif()

# A dynamically linked program runs with the loader it names, which then finds libc; both must
# come from one glibc, or a process that forks hangs or crashes. So -L roots the emulator in the
# target's own folder of libraries (cmake/runtime.cmake), loader and all, where it has them; on a
# machine that has Debian's multiarch libc6 for the target installed instead, the emulator runs
# from the machine's own multiarch directories, and is given no -L, which would mix the two.
# Otherwise the only glibc for the target is the cross toolchain's own.
sequence_report_target_runtime(runtime_packages runtime_folder)
set(runtime ${SEQUENCE_REPORT_RUNTIME})
if(NOT runtime AND runtime_folder)
    get_filename_component(runtime ${CMAKE_CURRENT_LIST_DIR}/../${runtime_folder} ABSOLUTE)
endif()
if(NOT sequence_report_target_emulator)
    # This machine runs the target's programs itself, so to CMake it is no cross build:
    # configure runs its probes, and the tests start the program directly.
    set(CMAKE_CROSSCOMPILING FALSE)
elseif(runtime AND EXISTS ${runtime}/lib/${triplet}/libc.so.6)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${sequence_report_target_emulator} -L ${runtime})
elseif(EXISTS /usr/lib/${triplet}/libc.so.6)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${sequence_report_target_emulator})
else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${sequence_report_target_emulator} -L /usr/${triplet})
endif()
