# Lists the targets of the cross presets, one line each: the preset's name, which is the Debian
# architecture; the GNU triplet; and the command that runs the target's programs on this
# machine, empty where it runs them itself. It reads CMakePresets.json and the toolchain files,
# so that a new target needs nothing here. Run as: cmake -P cmake/targets.cmake
get_filename_component(top ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
# What a toolchain file sets for a build does not matter here, and a script cannot set it.
macro(add_link_options)
endmacro()
file(READ ${top}/CMakePresets.json presets)
string(JSON count LENGTH "${presets}" configurePresets)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
    string(JSON preset GET "${presets}" configurePresets ${index})
    string(JSON inherits ERROR_VARIABLE no_inherits GET "${preset}" inherits)
    if(NOT inherits STREQUAL "cross")
        continue()
    endif()
    string(JSON name GET "${preset}" name)
    string(JSON toolchain GET "${preset}" toolchainFile)
    string(REPLACE "\${sourceDir}" "${top}" toolchain "${toolchain}")
    unset(CMAKE_CROSSCOMPILING_EMULATOR)
    include(${toolchain})
    string(REGEX REPLACE "-g\\+\\+$" "" triplet ${CMAKE_CXX_COMPILER})
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${name} ${triplet} ${CMAKE_CROSSCOMPILING_EMULATOR})
endforeach()
