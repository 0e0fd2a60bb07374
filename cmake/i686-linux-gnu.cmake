# Debian's i386: 32-bit x86, which an x86-64 Linux kernel runs natively.
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
linux_gnu_target(i686 i686-linux-gnu)
