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
# deb         yes where Debian's archive has the architecture: its libraries are then fetched from
#             there into the target's folder, and a dynamic program's Depends are computed from them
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
# PACKAGES (its libraries aside, which sequence_report_target_runtime names).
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

# For the target whose facts sequence_report_target_facts has set: the Debian packages of the C
# library and the C++ runtime that its build links and its tests run with, in PACKAGES (with
# their architecture for Linux), and the folder that holds them, relative to the source tree, in
# FOLDER (empty where they are installed on this machine). A static program keeps them for as
# long as it is installed, and a dynamic one's Depends are computed from them, so packaging/release
# takes only the archive's newest. For Linux, where Debian's archive has the architecture, they
# are fetched at that architecture's newest into the target's own folder
# (packaging/install-prerequisites), never installed on this machine: libc6 is Multi-Arch: same,
# so every architecture installed at once must have the one version, which the archive does not
# have for every architecture at once. The shared C++ libraries are there for what runs with
# them: a dynamic program, and the tests under an emulator. For Windows they are the MinGW-w64
# packages themselves, installed at their newest, which a static program alone names.
function(sequence_report_target_runtime packages folder)
    set(triplet ${sequence_report_target_triplet})
    set(gcc ${sequence_report_gcc_major})
    set(needed "")
    set(${folder} "" PARENT_SCOPE)
    if(sequence_report_target_system STREQUAL "Windows")
        if(sequence_report_target_link MATCHES "^static")
            string(REGEX REPLACE "-.*" "" cpu ${triplet})
            string(REPLACE "_" "-" cpu ${cpu})
            set(needed mingw-w64-${cpu}-dev gcc-mingw-w64-${cpu}-posix g++-mingw-w64-${cpu}-posix)
        endif()
    elseif(sequence_report_target_deb)
        set(needed libc6-dev libc6 libstdc++-${gcc}-dev libgcc-${gcc}-dev libstdc++6 libgcc-s1)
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
        message(FATAL_ERROR " cmake/targets.cmake: no OCI architecture for the static target ${name}")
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

# The table of another tree, TOP (its cmake/targets.cmake and CMakePresets.json), read as data in
# place of this one's: the cells of its table, the names of their fields and the major version
# of GCC, each a plain word, and nothing of the file run. packaging/rebuild reads a downloaded
# release's table so, before anything of the download may run, and only in its sandbox.
function(sequence_report_read_table top)
    set(file ${top}/cmake/targets.cmake)
    file(READ ${file} text)
    foreach(variable targets target_fields gcc_major)
        if(NOT text MATCHES "\nset\\(sequence_report_${variable}([^)]*)\\)")
            message(FATAL_ERROR " ${file}: no set(sequence_report_${variable} ...)")
        endif()
        string(REGEX REPLACE "#[^\n]*" "" words "${CMAKE_MATCH_1}")
        string(STRIP "${words}" words)
        if(NOT words MATCHES "^[A-Za-z0-9_.,=+:/ \n-]+$")
            message(FATAL_ERROR " ${file}: sequence_report_${variable} holds more than plain words")
        endif()
        string(REGEX REPLACE "[ \n]+" ";" words "${words}")
        set(sequence_report_${variable} ${words} PARENT_SCOPE)
    endforeach()
endfunction()

# Run as a script, the table is checked and printed (cmake/check-targets.cmake); with
# -D sequence_report_table_of=TOP, another tree's table, read as data.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(DEFINED sequence_report_table_of)
        sequence_report_read_table(${sequence_report_table_of})
        set(sequence_report_table_file ${sequence_report_table_of}/cmake/targets.cmake)
    else()
        set(sequence_report_table_file ${CMAKE_CURRENT_LIST_FILE})
    endif()
    include(${CMAKE_CURRENT_LIST_DIR}/check-targets.cmake)
endif()
