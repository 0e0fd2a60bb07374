# Fails unless `cmake -D sequence_report_table_of=TOP -P cmake/targets.cmake` prints TOP's table as
# `cmake -P` of TOP's own prints it, runs nothing of TOP's files, and refuses a cell that is more
# than a plain word, which CMake would otherwise expand or split.
#   cmake -DSOURCE=DIR -DSCRATCH=DIR -P tests/table-as-data.cmake
cmake_minimum_required(VERSION 3.25)
set(tree ${SCRATCH}/tree)
set(marker ${SCRATCH}/ran)
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${tree}/cmake)
configure_file(${SOURCE}/cmake/targets.cmake ${tree}/cmake/targets.cmake COPYONLY)
configure_file(${SOURCE}/cmake/check-targets.cmake ${tree}/cmake/check-targets.cmake COPYONLY)
configure_file(${SOURCE}/CMakePresets.json ${tree}/CMakePresets.json COPYONLY)
execute_process(COMMAND ${CMAKE_COMMAND} -P ${tree}/cmake/targets.cmake
    RESULT_VARIABLE status OUTPUT_VARIABLE expected)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake -P cmake/targets.cmake fails")
endif()
# Each case: a name, the text that replaces the start of amd64's line in the table (with
# SEMICOLON for the character, which would split this list), and what the refusal must say, or -
# where the table must read as it is written.
set(cases
    plain "    amd64 " -
    expanded "    \${CMAKE_COMMAND} " "holds more than plain words"
    split "    amd64SEMICOLONarm64 " "holds more than plain words")
list(LENGTH cases length)
math(EXPR last "${length} - 1")
set(failed "")
foreach(start RANGE 0 ${last} 3)
    math(EXPR i1 "${start} + 1")
    math(EXPR i2 "${start} + 2")
    list(GET cases ${start} name)
    list(GET cases ${i1} line)
    list(GET cases ${i2} said)
    string(REPLACE "SEMICOLON" ";" line "${line}")
    file(READ ${SOURCE}/cmake/targets.cmake text)
    string(REGEX REPLACE "\n    amd64 " "\n${line}" text "${text}")
    file(WRITE ${tree}/cmake/targets.cmake "${text}file(WRITE ${marker} \"\")\n")
    file(REMOVE ${marker})
    execute_process(COMMAND ${CMAKE_COMMAND} -D sequence_report_table_of=${tree}
        -P ${SOURCE}/cmake/targets.cmake RESULT_VARIABLE status OUTPUT_VARIABLE table
        ERROR_VARIABLE errors)
    string(REGEX REPLACE "[ \n]+" " " errors "${errors}")
    if(EXISTS ${marker})
        list(APPEND failed "${name}: reading the table ran the tree's cmake/targets.cmake")
    elseif(said STREQUAL "-" AND NOT (status EQUAL 0 AND table STREQUAL expected))
        list(APPEND failed "${name}: the table read as data is not the table: ${errors}")
    elseif(NOT said STREQUAL "-" AND (status EQUAL 0 OR NOT errors MATCHES "${said}"))
        list(APPEND failed "${name}: not refused with \"${said}\", but: ${errors}")
    else()
        message(STATUS "${name}: as it should be")
    endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
if(failed)
    list(JOIN failed "\n" failed)
    message(FATAL_ERROR "${failed}")
endif()
