# The targets that sequence-report is built, tested and released for, one line each, and the
# hardening that every one of them gets. Everything else reads them from here: the build (through
# cmake/toolchain.cmake and cmake/hardening.cmake), packaging/release, packaging/check-release,
# packaging/install-prerequisites and CI. Run as a script, it prints them for the shell:
#
#   cmake -P cmake/targets.cmake
#
# name        Debian's name for the architecture, and the name of the target's preset; the one
#             this machine is, is built by the release preset instead
# triplet     the GNU triplet, which names Debian's cross compiler (g++-TRIPLET)
# processor   CMAKE_SYSTEM_PROCESSOR
# rpm         RPM's name for the architecture
# emulator    the program that runs the target's programs here, or - where this machine runs them
# link        static-pie, or dynamic (a dynamic PIE): static-pie wherever the target's glibc has
#             the start file for it (rcrt1.o)
# deb         yes where Debian's archive has the architecture: its libraries then install through
#             multiarch, and a dynamic program's Depends are computed from them
# flags       the target's own compile flags, separated by commas, or - for none: the processor's
#             control-flow protection, where Debian 12's compiler has it; and on arm64, no
#             dynamically sized locals (-Werror=vla,-Werror=alloca), since Debian 12's arm64 cross
#             compiler lacks the fix for CVE-2023-4039, without which -fstack-protector does not
#             guard them
set(sequence_report_targets
#   name      triplet                  processor rpm      emulator             link       deb flags
    amd64     x86_64-linux-gnu         x86_64    x86_64   -                    static-pie yes -fcf-protection=full
    arm64     aarch64-linux-gnu        aarch64   aarch64  qemu-aarch64-static  static-pie yes -mbranch-protection=standard,-Werror=vla,-Werror=alloca
    armel     arm-linux-gnueabi        armv5tel  armv5tel qemu-arm-static      dynamic    yes -
    armhf     arm-linux-gnueabihf      armv7l    armv7hl  qemu-arm-static      dynamic    yes -
    i386      i686-linux-gnu           i686      i686     -                    static-pie yes -fcf-protection=full
    mips64el  mips64el-linux-gnuabi64  mips64    mips64el qemu-mips64el-static dynamic    yes -
    ppc64el   powerpc64le-linux-gnu    ppc64le   ppc64le  qemu-ppc64le-static  dynamic    yes -
    s390x     s390x-linux-gnu          s390x     s390x    qemu-s390x-static    dynamic    yes -
    riscv64   riscv64-linux-gnu        riscv64   riscv64  qemu-riscv64-static  dynamic    no  -
)
set(sequence_report_target_fields name triplet processor rpm emulator link deb flags)

# The hardening of every target: the compile flags, and the link flags of the program.
set(sequence_report_hardening_compile -D_FORTIFY_SOURCE=3 -D_GLIBCXX_ASSERTIONS
    -fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security)
set(sequence_report_hardening_link -Wl,-z,relro,-z,now -Wl,-z,noexecstack -Wl,--as-needed
    -Wl,--no-copy-dt-needed-entries)

# Sets sequence_report_target_<field> for each field of the target NAME, and
# sequence_report_target_name to NAME; to nothing where there is no such target.
function(sequence_report_target_facts name)
    list(LENGTH sequence_report_target_fields width)
    list(LENGTH sequence_report_targets cells)
    math(EXPR last "${cells} - 1")
    foreach(field IN LISTS sequence_report_target_fields)
        set(sequence_report_target_${field} "" PARENT_SCOPE)
    endforeach()
    foreach(start RANGE 0 ${last} ${width})
        list(GET sequence_report_targets ${start} candidate)
        if(candidate STREQUAL name)
            set(index ${start})
            foreach(field IN LISTS sequence_report_target_fields)
                list(GET sequence_report_targets ${index} value)
                if(value STREQUAL "-")
                    set(value "")
                endif()
                set(sequence_report_target_${field} "${value}" PARENT_SCOPE)
                math(EXPR index "${index} + 1")
            endforeach()
            return()
        endif()
    endforeach()
endfunction()

# The names of the targets, in the table's order, in RESULT.
function(sequence_report_target_names result)
    list(LENGTH sequence_report_target_fields width)
    list(LENGTH sequence_report_targets cells)
    math(EXPR last "${cells} - 1")
    set(names "")
    foreach(start RANGE 0 ${last} ${width})
        list(GET sequence_report_targets ${start} name)
        list(APPEND names ${name})
    endforeach()
    set(${result} ${names} PARENT_SCOPE)
endfunction()

# The name of the target whose FIELD is VALUE, in RESULT; empty where there is none.
function(sequence_report_target_where result field value)
    sequence_report_target_names(names)
    foreach(name IN LISTS names)
        sequence_report_target_facts(${name})
        if(sequence_report_target_${field} STREQUAL value)
            set(${result} ${name} PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(${result} "" PARENT_SCOPE)
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    return()
endif()

# As a script: first the table must be whole, and agree with the presets.
cmake_minimum_required(VERSION 3.25)
list(LENGTH sequence_report_target_fields width)
list(LENGTH sequence_report_targets cells)
math(EXPR rest "${cells} % ${width}")
if(NOT rest EQUAL 0)
    message(FATAL_ERROR "cmake/targets.cmake: the table has ${cells} cells, not ${width} for each"
                        " target: a line lacks a field (write - for none)")
endif()
sequence_report_target_names(names)
foreach(name IN LISTS names)
    sequence_report_target_facts(${name})
    if(NOT sequence_report_target_link MATCHES "^(static-pie|dynamic)$"
       OR NOT sequence_report_target_deb MATCHES "^(yes|no)$")
        message(FATAL_ERROR "cmake/targets.cmake: ${name}'s link must be static-pie or dynamic,"
                            " and its deb yes or no")
    endif()
endforeach()

# The target that this machine is, which the release preset builds.
cmake_host_system_information(RESULT host_processor QUERY OS_PLATFORM)
sequence_report_target_where(host processor ${host_processor})
if(NOT host)
    message(FATAL_ERROR "cmake/targets.cmake: no target in the table is this machine's"
                        " processor, ${host_processor}")
endif()

# Every other target has a configure, build, test and workflow preset of its name, configured
# from the cross preset, and no other preset is configured from it.
get_filename_component(top ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
file(READ ${top}/CMakePresets.json presets)
foreach(kind configurePresets buildPresets testPresets workflowPresets)
    set(${kind} "")
    string(JSON count LENGTH "${presets}" ${kind})
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
        string(JSON preset GET "${presets}" ${kind} ${index})
        string(JSON preset_name GET "${preset}" name)
        list(APPEND ${kind} ${preset_name})
        if(kind STREQUAL "configurePresets")
            string(JSON inherits ERROR_VARIABLE none GET "${preset}" inherits)
            # "cross" and ["cross"] mean the same.
            string(REGEX REPLACE "^\\[ *\"(.*)\" *\\]$" "\\1" inherits "${inherits}")
            if(inherits STREQUAL "cross" AND NOT preset_name IN_LIST names)
                message(FATAL_ERROR "cmake/targets.cmake: the preset ${preset_name} builds a"
                                    " target that the table does not have")
            endif()
            if(preset_name IN_LIST names AND NOT inherits STREQUAL "cross")
                message(FATAL_ERROR "cmake/targets.cmake: the preset ${preset_name} must be"
                                    " configured from the cross preset alone (\"inherits\": \"cross\")")
            endif()
        endif()
    endforeach()
endforeach()
foreach(name IN LISTS names)
    if(name STREQUAL host)
        continue()
    endif()
    foreach(kind configurePresets buildPresets testPresets workflowPresets)
        if(NOT name IN_LIST ${kind})
            message(FATAL_ERROR "cmake/targets.cmake: the target ${name} has no entry of its"
                                " name in CMakePresets.json's ${kind}")
        endif()
    endforeach()
endforeach()

# Then the table, one line a target with its preset last, and the hardening flags.
foreach(name IN LISTS names)
    sequence_report_target_facts(${name})
    set(line target)
    foreach(field IN LISTS sequence_report_target_fields)
        if(sequence_report_target_${field} STREQUAL "")
            list(APPEND line -)
        else()
            list(APPEND line ${sequence_report_target_${field}})
        endif()
    endforeach()
    if(name STREQUAL host)
        list(APPEND line release)
    else()
        list(APPEND line ${name})
    endif()
    list(JOIN line " " line)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${line}")
endforeach()
list(JOIN sequence_report_hardening_compile " " compile)
list(JOIN sequence_report_hardening_link " " link)
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "hardening-compile ${compile}")
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "hardening-link ${link}")
