# Fails unless `cmake -P cmake/targets.cmake` refuses each slip that a contributor can make when
# adding a target by copying another's entries, and names the target or the line in its message.
#   cmake -DSOURCE=DIR -DSCRATCH=DIR -P tests/table-slips.cmake
cmake_minimum_required(VERSION 3.25)

# Each case: a name, the file it changes, the text replaced (a regular expression where it
# starts with ^), its replacement, and what the refusal must say (a regular expression). The
# presets' texts are those of CMakePresets.json as it is written; a field left as another
# target's is copied from armhf's line into armel's, the line before it.
set(cases
    build-configures-another
    CMakePresets.json [[{"name": "armel", "configurePreset": "armel"}]]
    [[{"name": "armel", "configurePreset": "arm64"}]]
    "armel's entry in CMakePresets.json's buildPresets configures from the preset \"arm64\""

    test-configures-another
    CMakePresets.json [[{"name": "armel", "inherits": "base", "configurePreset": "armel"}]]
    [[{"name": "armel", "inherits": "base", "configurePreset": "arm64"}]]
    "armel's entry in CMakePresets.json's testPresets configures from the preset \"arm64\""

    workflow-runs-another
    CMakePresets.json [[{"type": "build", "name": "armel"}]]
    [[{"type": "build", "name": "arm64"}]]
    "armel's workflow runs the build preset \"arm64\""

    test-without-base
    CMakePresets.json [[{"name": "armel", "inherits": "base", "configurePreset": "armel"}]]
    [[{"name": "armel", "configurePreset": "armel"}]]
    "armel's test preset must inherit"

    line-lacks-field
    cmake/targets.cmake "^(\n +s390x [^\n]*) +[^ \n]+\n" "\\1\n"
    "the line of s390x has 8 fields, not 9"

    name-of-another
    cmake/targets.cmake "^\n +riscv64( +Linux)" "\n    armhf\\1"
    "cmake/targets.cmake:[0-9]+: armhf is the name of the line [0-9]+ too"

    triplet-of-another
    cmake/targets.cmake "^(\n +armel +[^ \n]+ +)[^ \n]+([^\n]*\n +armhf +[^ \n]+ +)([^ \n]+)"
    "\\1\\3\\2\\3"
    "cmake/targets.cmake:[0-9]+: armhf's triplet, [^ ]+, is armel's \\(line [0-9]+\\) too"

    processor-of-another
    cmake/targets.cmake
    "^(\n +armel +[^ \n]+ +[^ \n]+ +)[^ \n]+([^\n]*\n +armhf +[^ \n]+ +[^ \n]+ +)([^ \n]+)"
    "\\1\\3\\2\\3"
    "cmake/targets.cmake:[0-9]+: armhf's processor, [^ ]+, is armel's \\(line [0-9]+\\) too"

    rpm-of-another
    cmake/targets.cmake
    "^(\n +armel +[^ \n]+ +[^ \n]+ +[^ \n]+ +)[^ \n]+([^\n]*\n +armhf +[^ \n]+ +[^ \n]+ +[^ \n]+ +)([^ \n]+)"
    "\\1\\3\\2\\3"
    "cmake/targets.cmake:[0-9]+: armhf's rpm, [^ ]+, is armel's \\(line [0-9]+\\) too"

    image-platform-of-another
    cmake/targets.cmake "i386 386" "i386 amd64"
    "cmake/targets.cmake:[0-9]+: i386's image is for linux/amd64, as amd64's is")

list(LENGTH cases length)
math(EXPR last "${length} - 1")
set(failed "")
foreach(start RANGE 0 ${last} 5)
    math(EXPR i1 "${start} + 1")
    math(EXPR i2 "${start} + 2")
    math(EXPR i3 "${start} + 3")
    math(EXPR i4 "${start} + 4")
    list(GET cases ${start} name)
    list(GET cases ${i1} file)
    list(GET cases ${i2} before)
    list(GET cases ${i3} after)
    list(GET cases ${i4} said)
    set(tree ${SCRATCH}/${name})
    file(REMOVE_RECURSE ${tree})
    file(MAKE_DIRECTORY ${tree}/cmake)
    configure_file(${SOURCE}/cmake/targets.cmake ${tree}/cmake/targets.cmake COPYONLY)
    configure_file(${SOURCE}/cmake/check-targets.cmake ${tree}/cmake/check-targets.cmake COPYONLY)
    configure_file(${SOURCE}/CMakePresets.json ${tree}/CMakePresets.json COPYONLY)
    file(READ ${tree}/${file} text)
    set(original "${text}")
    if(before MATCHES "^\\^")
        string(SUBSTRING "${before}" 1 -1 before)
        string(REGEX REPLACE "${before}" "${after}" text "${text}")
    else()
        string(REPLACE "${before}" "${after}" text "${text}")
    endif()
    if(text STREQUAL original)
        list(APPEND failed "${name}: ${file} no longer holds ${before}")
        continue()
    endif()
    file(WRITE ${tree}/${file} "${text}")
    execute_process(COMMAND ${CMAKE_COMMAND} -P ${tree}/cmake/targets.cmake
        RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
    string(REGEX REPLACE "[ \n]+" " " errors "${errors}")
    if(status EQUAL 0)
        list(APPEND failed "${name}: the check passed")
    elseif(NOT errors MATCHES "${said}")
        list(APPEND failed "${name}: the check did not say \"${said}\", but: ${errors}")
    else()
        message(STATUS "${name}: refused, \"${said}\"")
    endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
if(failed)
    list(JOIN failed "\n" failed)
    message(FATAL_ERROR "${failed}")
endif()
