# What every build for another Debian architecture has in common: Debian's cross compilers,
# named by the target's GNU triplet, and the way the target's programs run for the tests.
# Each toolchain file includes this one and calls linux_gnu_target once.
#
# linux_gnu_target(PROCESSOR TRIPLET [QEMU]): QEMU is the qemu-user program that runs the
# target's programs; without it, this machine runs them itself.
macro(linux_gnu_target processor triplet)
    set(CMAKE_SYSTEM_NAME Linux)
    set(CMAKE_SYSTEM_PROCESSOR ${processor})
    set(CMAKE_C_COMPILER ${triplet}-gcc)
    set(CMAKE_CXX_COMPILER ${triplet}-g++)
    if(${ARGC} EQUAL 2)
        # This machine runs the target's programs itself, so to CMake it is no cross build:
        # configure runs its probes, and the tests start the program directly.
        set(CMAKE_CROSSCOMPILING FALSE)
    elseif(EXISTS /usr/lib/${triplet}/libc.so.6)
        # A dynamically linked program runs with the loader it names, which then finds libc; both
        # must come from one glibc, or a process that forks hangs or crashes. Where Debian's
        # multiarch libc6 for the target is installed, qemu runs everything from the machine's
        # own multiarch directories: the loader and the libraries that the target's .deb
        # depends on.
        set(CMAKE_CROSSCOMPILING_EMULATOR ${ARGV2})
    else()
        # Otherwise the only glibc for the target is the cross toolchain's own, and -L roots the
        # emulator there. It must not be given where the multiarch libc is installed: the cross
        # loader would then load that libc, which is another build.
        set(CMAKE_CROSSCOMPILING_EMULATOR ${ARGV2} -L /usr/${triplet})
    endif()
endmacro()
