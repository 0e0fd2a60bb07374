# Signs a Windows file with Authenticode, as Windows checks who made a program: with
# osslsigncode, SHA-256, the program's name, and the signing time SOURCE_DATE_EPOCH, so that
# two releases with one certificate are the same bytes. There is no timestamp from a timestamp
# authority, which would need the network: the certificate's validity bounds the signature's.
# CERT is the certificate in PEM, any intermediates after it, and KEY its unencrypted key.
function(sequence_report_authenticode_sign file cert key)
    if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
        message(FATAL_ERROR "An Authenticode signature needs SOURCE_DATE_EPOCH, its signing time")
    endif()
    file(REMOVE ${file}.signed)
    execute_process(
        COMMAND osslsigncode sign -certs ${cert} -key ${key} -h sha256 -n sequence-report
                -time $ENV{SOURCE_DATE_EPOCH} -in ${file} -out ${file}.signed
        OUTPUT_QUIET RESULT_VARIABLE status ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
        file(REMOVE ${file}.signed)
        message(FATAL_ERROR "osslsigncode cannot sign ${file}: ${errors}")
    endif()
    # Written over the file, which keeps its mode: osslsigncode's own file has the umask's.
    execute_process(COMMAND cp ${file}.signed ${file} COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE ${file}.signed)
endfunction()
