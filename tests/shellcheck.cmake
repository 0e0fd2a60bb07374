# Fails unless shellcheck finds no warning or error in any of the project's shell scripts: every
# file under the source tree, outside build/ and node_modules/, that starts with a shell's #! line
# or a shellcheck shell= directive. Run from the source tree, so that the scripts' source=
# directives, which name files from there, lead shellcheck to what they source.
#   cmake -DSOURCE=DIR -DSHELLCHECK=PROGRAM -P tests/shellcheck.cmake
cmake_minimum_required(VERSION 3.25)

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${SOURCE} ${SOURCE}/*)
set(scripts "")
foreach(file IN LISTS files)
    if(file MATCHES "^(build|\\.git)/|/node_modules/")
        continue()
    endif()
    file(STRINGS ${SOURCE}/${file} first LIMIT_COUNT 1 LIMIT_INPUT 200)
    if(first MATCHES "^#!(/usr/bin/env |/bin/)(ba|da)?sh$" OR first MATCHES "^# shellcheck shell=")
        list(APPEND scripts ${file})
    endif()
endforeach()
list(LENGTH scripts count)
if(count EQUAL 0)
    message(FATAL_ERROR "no shell scripts found under ${SOURCE}")
endif()
execute_process(COMMAND ${SHELLCHECK} -x -S warning ${scripts} WORKING_DIRECTORY ${SOURCE}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "shellcheck -x -S warning finds the above in the shell scripts")
endif()
list(JOIN scripts " " scripts)
message(STATUS "shellcheck -x -S warning: nothing in ${count} scripts: ${scripts}")
