# Debian's s390x: 64-bit IBM Z, a big-endian target, run under qemu-user.
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
linux_gnu_target(s390x s390x-linux-gnu qemu-s390x-static)
