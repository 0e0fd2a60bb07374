# What every cross build on Debian has in common: the cross compilers named by the target's
# triplet, and qemu-user to run the target's programs for the tests. The toolchain file that
# includes this one sets CMAKE_SYSTEM_PROCESSOR, which names both the triplet and the emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${CMAKE_SYSTEM_PROCESSOR}-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER ${CMAKE_SYSTEM_PROCESSOR}-linux-gnu-g++)
# -L gives the emulator the target's library root, where a dynamically linked program finds its
# loader and C++ runtime.
set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-${CMAKE_SYSTEM_PROCESSOR}-static -L /usr/${CMAKE_SYSTEM_PROCESSOR}-linux-gnu)
