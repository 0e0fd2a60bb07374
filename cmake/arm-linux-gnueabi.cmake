# Debian's armel: 32-bit Arm (ARMv5TE) with software floating point, run under qemu-user.
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
linux_gnu_target(armv5tel arm-linux-gnueabi qemu-arm-static)
