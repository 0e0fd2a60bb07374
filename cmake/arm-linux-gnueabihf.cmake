# Debian's armhf: 32-bit Arm (ARMv7) with hardware floating point, run under qemu-user.
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
linux_gnu_target(armv7l arm-linux-gnueabihf qemu-arm-static)
