# Debian's mips64el: 64-bit MIPS (little-endian, n64 ABI), run under qemu-user.
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
linux_gnu_target(mips64 mips64el-linux-gnuabi64 qemu-mips64el-static)
