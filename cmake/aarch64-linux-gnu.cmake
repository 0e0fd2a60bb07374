# Debian's arm64: 64-bit Arm, run under qemu-user.
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
linux_gnu_target(aarch64 aarch64-linux-gnu qemu-aarch64-static)
