# riscv64: 64-bit RISC-V, run under qemu-user.
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
linux_gnu_target(riscv64 riscv64-linux-gnu qemu-riscv64-static)
