# Prints the CPack settings of a build as one JSON object, by their names, as CMake itself reads
# the build's CPackConfig.cmake (packaging/pipeline/dist.py):
#
#   cmake -D CONFIG=BUILD/CPackConfig.cmake -P packaging/pipeline/cpack-settings.cmake
cmake_minimum_required(VERSION 3.25)
include(${CONFIG})
get_cmake_property(names VARIABLES)
set(json "{}")
foreach(name IN LISTS names)
    if(name MATCHES "^CPACK_")
        set(value "${${name}}")
        string(REPLACE "\\" "\\\\" value "${value}")
        string(REPLACE "\"" "\\\"" value "${value}")
        string(REPLACE "\n" "\\n" value "${value}")
        string(REPLACE "\t" "\\t" value "${value}")
        string(REPLACE "\r" "\\r" value "${value}")
        string(JSON json SET "${json}" "${name}" "\"${value}\"")
    endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${json}")
