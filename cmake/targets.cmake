# The targets that sequence-report is built, tested and released for, one line each, and the
# hardening that every one of them gets. Everything else reads them from here: the build (through
# cmake/toolchain.cmake and cmake/hardening.cmake), packaging/release, packaging/check-release,
# packaging/install-prerequisites and CI. Run as a script, it prints them for the shell:
#
#   cmake -P cmake/targets.cmake
#
# name        Debian's name for the architecture (windows- and the processor for Windows), and the
#             name of the target's preset; the one this machine is, is built by the release preset
# system      CMAKE_SYSTEM_NAME: Linux, or Windows, built with MinGW-w64
# triplet     the GNU triplet, which names Debian's cross compiler (g++-TRIPLET, and for Windows
#             g++-TRIPLET-posix, whose threads GoogleTest needs)
# processor   CMAKE_SYSTEM_PROCESSOR
# rpm         RPM's name for the architecture, or - for no .rpm
# emulator    the program that runs the target's programs here, or - where this machine runs them
# link        static-pie, or dynamic (a dynamic PIE): static-pie wherever the target's glibc has
#             the start file for it (rcrt1.o); static, for Windows, where -static leaves no DLL
#             but Windows' own (MinGW's g++ takes -static-pie and then links DLLs all the same)
# deb         yes where Debian's archive has the architecture: its libraries then install through
#             multiarch, and a dynamic program's Depends are computed from them
# flags       the target's own compile flags, separated by commas, or - for none: the processor's
#             control-flow protection, where Debian 12's compiler has it; and on arm64, no
#             dynamically sized locals (-Werror=vla,-Werror=alloca), since Debian 12's arm64 cross
#             compiler lacks the fix for CVE-2023-4039, without which -fstack-protector does not
#             guard them
set(sequence_report_targets
#   name         system   triplet                  processor  rpm       emulator              link        deb  flags
    amd64        Linux    x86_64-linux-gnu         x86_64     x86_64    -                     static-pie  yes  -fcf-protection=full
    arm64        Linux    aarch64-linux-gnu        aarch64    aarch64   qemu-aarch64-static   static-pie  yes  -mbranch-protection=standard,-Werror=vla,-Werror=alloca
    armel        Linux    arm-linux-gnueabi        armv5tel   armv5tel  qemu-arm-static       dynamic     yes  -
    armhf        Linux    arm-linux-gnueabihf      armv7l     armv7hl   qemu-arm-static       dynamic     yes  -
    i386         Linux    i686-linux-gnu           i686       i686      -                     static-pie  yes  -fcf-protection=full
    mips64el     Linux    mips64el-linux-gnuabi64  mips64     mips64el  qemu-mips64el-static  dynamic     yes  -
    ppc64el      Linux    powerpc64le-linux-gnu    ppc64le    ppc64le   qemu-ppc64le-static   dynamic     yes  -
    s390x        Linux    s390x-linux-gnu          s390x      s390x     qemu-s390x-static     dynamic     yes  -
    riscv64      Linux    riscv64-linux-gnu        riscv64    riscv64   qemu-riscv64-static   dynamic     no   -
    windows-x64  Windows  x86_64-w64-mingw32       AMD64      -         wine64                static      no   -
    windows-x86  Windows  i686-w64-mingw32         x86        -         wine                  static      no   -
)
set(sequence_report_target_fields name system triplet processor rpm emulator link deb flags)

# The hardening of every target, by its system: the compile flags, and the link flags of the
# program. On Windows, -fstack-clash-protection makes Debian 12's x86-64 MinGW compiler crash
# (an internal compiler error in seh_emit_stackalloc, compiling GoogleTest), and the ELF
# linker's relro, now and noexecstack have no PE counterpart: a PE program is marked for ASLR
# (dynamicbase, and on x86-64 high-entropy-va, which the linker sets there by default) and DEP
# (nxcompat) instead. MinGW-w64 10 takes _FORTIFY_SOURCE=3 as 2.
set(sequence_report_hardening_compile_Linux -D_FORTIFY_SOURCE=3 -D_GLIBCXX_ASSERTIONS
    -fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security)
set(sequence_report_hardening_link_Linux -Wl,-z,relro,-z,now -Wl,-z,noexecstack -Wl,--as-needed
    -Wl,--no-copy-dt-needed-entries)
set(sequence_report_hardening_compile_Windows ${sequence_report_hardening_compile_Linux})
list(REMOVE_ITEM sequence_report_hardening_compile_Windows -fstack-clash-protection)
set(sequence_report_hardening_link_Windows -Wl,--dynamicbase -Wl,--nxcompat)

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

# For the target whose facts sequence_report_target_facts has set: its compiler, in COMPILER, and
# the Debian packages that build it, run its programs here and make and check its packages, in
# PACKAGES (its multiarch libraries aside).
function(sequence_report_target_tools compiler packages)
    set(triplet ${sequence_report_target_triplet})
    if(sequence_report_target_system STREQUAL "Windows")
        string(REGEX REPLACE "-.*" "" cpu ${triplet})
        string(REPLACE "_" "-" cpu ${cpu})
        set(${compiler} ${triplet}-g++-posix PARENT_SCOPE)
        set(needed g++-mingw-w64-${cpu}-posix wine)
        if(sequence_report_target_emulator STREQUAL "wine64")
            list(APPEND needed wine64)
        else()
            list(APPEND needed wine32:i386)
        endif()
        # The .msi is made with msitools, with the clock stopped for it, and checked from the .zip;
        # both are signed with osslsigncode, and the program's resources read with pefile.
        list(APPEND needed wixl msitools faketime unzip openssl osslsigncode python3-pefile)
    else()
        set(${compiler} ${triplet}-g++ PARENT_SCOPE)
        set(needed g++-${triplet})
        if(sequence_report_target_emulator MATCHES "^qemu-")
            list(APPEND needed qemu-user-static)
        endif()
    endif()
    set(${packages} ${needed} PARENT_SCOPE)
endfunction()

# The major version of GCC, Debian 12's, whose runtime a static program links in.
set(sequence_report_gcc_major 12)

# For the target whose facts sequence_report_target_facts has set, where its program is static:
# the Debian packages of the C library and the C++ runtime that its link takes, in PACKAGES (with
# their architecture for Linux). A static program keeps them for as long as it is installed, so
# packaging/release makes it only with the archive's newest. For Linux they are fetched, at the
# archive's newest version, into a folder of the build's own (packaging/install-prerequisites):
# libc6 is Multi-Arch: same, so every architecture installed on this machine must have the one
# version, which the archive does not have for every architecture at once. For Windows they are
# the MinGW-w64 packages themselves, installed at their newest. The folder, relative to the
# source tree, in FOLDER: empty where the packages are installed on this machine.
function(sequence_report_target_runtime packages folder)
    set(triplet ${sequence_report_target_triplet})
    set(gcc ${sequence_report_gcc_major})
    set(needed "")
    set(${folder} "" PARENT_SCOPE)
    if(NOT sequence_report_target_link MATCHES "^static")
    elseif(sequence_report_target_system STREQUAL "Windows")
        string(REGEX REPLACE "-.*" "" cpu ${triplet})
        string(REPLACE "_" "-" cpu ${cpu})
        set(needed mingw-w64-${cpu}-dev gcc-mingw-w64-${cpu}-posix g++-mingw-w64-${cpu}-posix)
    else()
        set(needed libc6-dev libc6 libstdc++-${gcc}-dev libgcc-${gcc}-dev)
        list(TRANSFORM needed APPEND :${sequence_report_target_name})
        set(${folder} build/runtime/${sequence_report_target_name} PARENT_SCOPE)
    endif()
    set(${packages} ${needed} PARENT_SCOPE)
endfunction()

# For the target whose facts sequence_report_target_facts has set: where it has a container
# image, the OCI architecture of it in ARCHITECTURE (and its variant, where the OCI names one, in
# VARIANT), as Go names the processors; empty where it has none. A static Linux program needs no
# file but itself, so its image holds it alone; a dynamic one would need a C library in it.
function(sequence_report_target_image architecture variant)
    set(${architecture} "" PARENT_SCOPE)
    set(${variant} "" PARENT_SCOPE)
    if(NOT (sequence_report_target_system STREQUAL "Linux" AND sequence_report_target_link MATCHES "^static"))
        return()
    endif()
    set(name ${sequence_report_target_name})
    # Debian's names of the architectures, and Go's where they differ.
    set(oci_names amd64 amd64 arm64 arm64 armel arm armhf arm i386 386 mips64el mips64le
        ppc64el ppc64le s390x s390x riscv64 riscv64)
    set(oci_variants arm64 v8 armel v5 armhf v7)
    list(FIND oci_names ${name} at)
    if(at EQUAL -1)
        message(FATAL_ERROR "cmake/targets.cmake: no OCI architecture for the static target ${name}")
    endif()
    math(EXPR at "${at} + 1")
    list(GET oci_names ${at} oci)
    set(${architecture} ${oci} PARENT_SCOPE)
    list(FIND oci_variants ${name} at)
    if(NOT at EQUAL -1)
        math(EXPR at "${at} + 1")
        list(GET oci_variants ${at} oci)
        set(${variant} ${oci} PARENT_SCOPE)
    endif()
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
# Each line of the table as written, so that a line that lacks a field is named by its number.
list(LENGTH sequence_report_target_fields width)
file(STRINGS ${CMAKE_CURRENT_LIST_FILE} lines)
set(number 0)
set(in_table NO)
foreach(text IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(text MATCHES "^set\\(sequence_report_targets$")
        set(in_table YES)
    elseif(in_table AND text MATCHES "^\\)")
        break()
    elseif(in_table AND NOT text MATCHES "^ *#")
        string(STRIP "${text}" text)
        string(REGEX REPLACE " +" ";" cells "${text}")
        list(LENGTH cells count)
        if(NOT count EQUAL width)
            list(GET cells 0 name)
            message(FATAL_ERROR "cmake/targets.cmake:${number}: the line of ${name} has ${count}"
                                " fields, not ${width} (${sequence_report_target_fields}): write"
                                " - for none")
        endif()
    endif()
endforeach()
list(LENGTH sequence_report_targets cells)
math(EXPR rest "${cells} % ${width}")
if(NOT rest EQUAL 0)
    message(FATAL_ERROR "cmake/targets.cmake: the table has ${cells} cells, not ${width} for each"
                        " target: a line lacks a field (write - for none)")
endif()
sequence_report_target_names(names)
foreach(name IN LISTS names)
    sequence_report_target_facts(${name})
    if(NOT sequence_report_target_system MATCHES "^(Linux|Windows)$"
       OR NOT sequence_report_target_link MATCHES "^(static-pie|dynamic|static)$"
       OR NOT sequence_report_target_deb MATCHES "^(yes|no)$")
        message(FATAL_ERROR "cmake/targets.cmake: ${name}'s system must be Linux or Windows, its"
                            " link static-pie, dynamic or static, and its deb yes or no")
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
# from the cross preset (a Windows target from the windows preset, which inherits it), and no
# other preset is configured from those. Its build and test presets configure from its own
# configure preset, its workflow runs its own presets, and its test preset inherits the settings
# that make a run with no tests, or a failing one, say so. A preset copied from another target's
# and renamed on its first line alone would otherwise build and test that other target.
get_filename_component(top ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
file(READ ${top}/CMakePresets.json presets)
# "cross" and ["cross"] mean the same: the inherited presets as a list, in RESULT.
function(preset_inherits result preset)
    string(JSON inherits ERROR_VARIABLE none GET "${preset}" inherits)
    if(none)
        set(inherits "")
    elseif(inherits MATCHES "^\\[")
        string(JSON count LENGTH "${inherits}")
        set(list "")
        if(count GREATER 0)
            math(EXPR last "${count} - 1")
            foreach(index RANGE ${last})
                string(JSON item GET "${inherits}" ${index})
                list(APPEND list ${item})
            endforeach()
        endif()
        set(inherits ${list})
    endif()
    set(${result} ${inherits} PARENT_SCOPE)
endfunction()
foreach(kind configurePresets buildPresets testPresets workflowPresets)
    set(${kind} "")
    string(JSON count LENGTH "${presets}" ${kind})
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
        string(JSON preset GET "${presets}" ${kind} ${index})
        string(JSON preset_name GET "${preset}" name)
        list(APPEND ${kind} ${preset_name})
        set(${kind}_${preset_name} "${preset}")
    endforeach()
endforeach()
foreach(preset_name IN LISTS configurePresets)
    set(preset "${configurePresets_${preset_name}}")
    preset_inherits(inherits "${preset}")
    string(JSON hidden ERROR_VARIABLE visible GET "${preset}" hidden)
    if(hidden)
        continue()
    endif()
    if(inherits MATCHES "^(cross|windows)$" AND NOT preset_name IN_LIST names)
        message(FATAL_ERROR "cmake/targets.cmake: the preset ${preset_name} builds a"
                            " target that the table does not have")
    endif()
    if(preset_name IN_LIST names)
        sequence_report_target_facts(${preset_name})
        set(base cross)
        if(sequence_report_target_system STREQUAL "Windows")
            set(base windows)
        endif()
        if(NOT inherits STREQUAL base)
            message(FATAL_ERROR "cmake/targets.cmake: the preset ${preset_name} must be"
                                " configured from the ${base} preset alone"
                                " (\"inherits\": \"${base}\")")
        endif()
    endif()
endforeach()
# Whether the test preset NAME, or one it inherits, sets the member PATH to VALUE, in RESULT.
function(test_preset_sets result name value)
    set(preset "${testPresets_${name}}")
    string(JSON found ERROR_VARIABLE none GET "${preset}" ${ARGN})
    if(found STREQUAL value)
        set(${result} YES PARENT_SCOPE)
        return()
    endif()
    preset_inherits(inherits "${preset}")
    foreach(parent IN LISTS inherits)
        test_preset_sets(sets ${parent} ${value} ${ARGN})
        if(sets)
            set(${result} YES PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(${result} NO PARENT_SCOPE)
endfunction()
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
    foreach(kind buildPresets testPresets)
        string(JSON configure ERROR_VARIABLE none GET "${${kind}_${name}}" configurePreset)
        if(NOT configure STREQUAL name)
            message(FATAL_ERROR "cmake/targets.cmake: the target ${name}'s entry in"
                                " CMakePresets.json's ${kind} configures from the preset"
                                " \"${configure}\", not \"${name}\"")
        endif()
    endforeach()
    test_preset_sets(no_tests ${name} error execution noTestsAction)
    test_preset_sets(output ${name} ON output outputOnFailure)
    if(NOT no_tests OR NOT output)
        message(FATAL_ERROR "cmake/targets.cmake: the target ${name}'s test preset must inherit"
                            " the one that sets \"noTestsAction\": \"error\" and"
                            " \"outputOnFailure\": true (\"inherits\": \"base\")")
    endif()
    string(JSON steps GET "${workflowPresets_${name}}" steps)
    string(JSON count LENGTH "${steps}")
    math(EXPR last "${count} - 1")
    set(kinds "")
    foreach(index RANGE ${last})
        string(JSON type GET "${steps}" ${index} type)
        string(JSON step GET "${steps}" ${index} name)
        list(APPEND kinds ${type})
        if(NOT step STREQUAL name)
            message(FATAL_ERROR "cmake/targets.cmake: the target ${name}'s workflow runs the"
                                " ${type} preset \"${step}\", not \"${name}\"")
        endif()
    endforeach()
    if(NOT kinds STREQUAL "configure;build;test")
        message(FATAL_ERROR "cmake/targets.cmake: the target ${name}'s workflow must configure,"
                            " build and test, not ${kinds}")
    endif()
endforeach()

# Then the table, one line a target with its preset, compiler and packages (comma-separated)
# last; for each static target a line of its runtime's packages, and for each that has a
# container image a line of its OCI architecture and variant; and the hardening flags.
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
    sequence_report_target_tools(compiler packages)
    if(name STREQUAL host)
        list(APPEND line release g++ g++)
    else()
        list(JOIN packages "," packages)
        list(APPEND line ${name} ${compiler} ${packages})
    endif()
    list(JOIN line " " line)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${line}")
    sequence_report_target_runtime(runtime folder)
    if(runtime)
        list(JOIN runtime "," runtime)
        if(NOT folder)
            set(folder -)
        endif()
        execute_process(COMMAND ${CMAKE_COMMAND} -E echo "runtime ${name} ${folder} ${runtime}")
    endif()
    sequence_report_target_image(oci variant)
    if(oci)
        if(NOT variant)
            set(variant -)
        endif()
        execute_process(COMMAND ${CMAKE_COMMAND} -E echo "image ${name} ${oci} ${variant}")
    endif()
endforeach()
foreach(system Linux Windows)
    list(JOIN sequence_report_hardening_compile_${system} " " compile)
    list(JOIN sequence_report_hardening_link_${system} " " link)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "hardening-compile ${system} ${compile}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "hardening-link ${system} ${link}")
endforeach()
