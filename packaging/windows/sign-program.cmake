# Run by cpack before it packs the .zip, after it has stripped the program, since a signature
# does not survive strip: signs the staged program with Authenticode where the build was given
# a certificate (SEQUENCE_REPORT_AUTHENTICODE_CERT and _KEY), or a release's signatures to
# attach (SEQUENCE_REPORT_AUTHENTICODE_SIGNATURES). The .msi is made of the same files, so its
# program is signed too.
include(${CMAKE_CURRENT_LIST_DIR}/authenticode.cmake)
sequence_report_authenticode(${CPACK_TEMPORARY_INSTALL_DIRECTORY}/sequence-report.exe)
