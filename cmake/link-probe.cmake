# Whether a small iostream program links with the given options and, where this machine can run
# it (natively, or through the emulator of a cross build), runs and prints. A cross build with no
# emulator settles for the link, so configuring never tries to run a program it cannot. Linker
# warnings count as failure: they are how the linker says that it ignored an option.
function(sequence_report_check_link result)
    if(DEFINED CACHE{${result}})
        return()
    endif()
    list(JOIN ARGN " " options)
    message(CHECK_START "Linking with ${options}")
    set(probe "#include <iostream>\nint main() { std::cout << 1 << std::endl; }\n")
    set(program ${CMAKE_BINARY_DIR}${CMAKE_FILES_DIRECTORY}/${result})
    try_compile(works SOURCE_FROM_CONTENT probe.cpp "${probe}" NO_CACHE
        COMPILE_DEFINITIONS -fPIE
        # First, since the linker only turns the warnings that follow it into errors.
        LINK_OPTIONS LINKER:--fatal-warnings ${ARGN}
        OUTPUT_VARIABLE log
        COPY_FILE ${program})
    if(works AND CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
        set(how "links; not run, as there is no emulator for the target")
    elseif(works)
        if(CMAKE_CROSSCOMPILING)
            set(emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
        endif()
        execute_process(COMMAND ${emulator} ${program}
            RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
        if(NOT (status STREQUAL "0" AND output STREQUAL "1\n"))
            set(works FALSE)
            string(APPEND log "\nThe program linked, but its run ended with ${status}: ${errors}")
        endif()
        set(how "links and runs")
    endif()
    if(works)
        message(CHECK_PASS "${how}")
    else()
        message(CHECK_FAIL "no")
        file(APPEND ${CMAKE_BINARY_DIR}${CMAKE_FILES_DIRECTORY}/CMakeError.log
            "Linking with ${options} failed:\n${log}\n\n")
    endif()
    set(${result} ${works} CACHE INTERNAL "Whether the program links with ${options}")
endfunction()
