# Run by cpack before it packs the .zip, after it has stripped the program, since a signature
# does not survive strip: signs the staged program with Authenticode where the build was given
# a certificate (SEQUENCE_REPORT_AUTHENTICODE_CERT and _KEY). The .msi is made of the same
# files, so its program is signed too.
if(CPACK_SEQUENCE_REPORT_AUTHENTICODE_CERT)
    include(${CMAKE_CURRENT_LIST_DIR}/authenticode.cmake)
    sequence_report_authenticode_sign(${CPACK_TEMPORARY_INSTALL_DIRECTORY}/sequence-report.exe
        ${CPACK_SEQUENCE_REPORT_AUTHENTICODE_CERT} ${CPACK_SEQUENCE_REPORT_AUTHENTICODE_KEY})
endif()
