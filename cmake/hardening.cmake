# How main.cpp is compiled, wherever it is: in the program, and in the objects that the tests
# and benchmarks call getTerm from, so that every test runs the code exactly as it ships. With
# SEQUENCE_REPORT_HARDENING, that is with the hardening of cmake/targets.cmake and the target's
# own flags from its table (sequence_report_target_flags).
function(sequence_report_compile_as_shipped target)
    target_compile_features(${target} PRIVATE cxx_std_20)
    set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
    # Position-independent as an executable, whether the program is linked static-pie or as a
    # dynamic PIE (CMake's own setting would give the objects -fPIC); a PE program is relocated
    # as a whole.
    if(NOT WIN32)
        target_compile_options(${target} PRIVATE -fPIE)
    endif()
    if(SEQUENCE_REPORT_HARDENING)
        string(REPLACE "," ";" target_flags "${sequence_report_target_flags}")
        target_compile_options(${target} PRIVATE
            ${sequence_report_hardening_compile_${CMAKE_SYSTEM_NAME}} ${target_flags})
        # MinGW's stack protector lives in libssp, which g++ links only when the link is given
        # the flag too: the link of every program that holds this code.
        if(WIN32)
            target_link_options(${target} PUBLIC -fstack-protector-strong)
        endif()
    endif()
endfunction()
