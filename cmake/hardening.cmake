# Control-flow protection is each processor's own, so its flag goes with the processor that
# CMake names for the target, natively or in a cross build: Intel CET (indirect branch tracking
# and shadow stack) on 32- and 64-bit x86, pointer authentication and branch target
# identification on 64-bit Arm; in every build, so that every test runs the program as it ships.
# Debian 12's compilers have no such protection for the other targets. The rest of the hardening
# is the same on every target and comes with the hardened presets.
set(sequence_report_control_flow_x86_64 -fcf-protection=full)
set(sequence_report_control_flow_i686 -fcf-protection=full)
set(sequence_report_control_flow_aarch64 -mbranch-protection=standard)
target_compile_options(sequence-report PRIVATE
    ${sequence_report_control_flow_${CMAKE_SYSTEM_PROCESSOR}})
