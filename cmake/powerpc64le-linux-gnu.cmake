# Debian's ppc64el: 64-bit POWER (little-endian), run under qemu-user.
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
linux_gnu_target(ppc64le powerpc64le-linux-gnu qemu-ppc64le-static)
