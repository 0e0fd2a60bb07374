# Signs a Windows file with Authenticode, as Windows checks who made a program: with
# osslsigncode, SHA-256, the program's name, and the signing time SOURCE_DATE_EPOCH, so that
# two releases with one certificate are the same bytes. There is no timestamp from a timestamp
# authority, which would need the network: the certificate's validity bounds the signature's.
# CERT is the certificate in PEM, any intermediates after it, and KEY its unencrypted key.
function(sequence_report_authenticode_sign file cert key)
    if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
        message(FATAL_ERROR "An Authenticode signature needs SOURCE_DATE_EPOCH, its signing time")
    endif()
    sequence_report_authenticode_write(${file} sign -certs ${cert} -key ${key} -h sha256
        -n sequence-report -time $ENV{SOURCE_DATE_EPOCH})
endfunction()

# Gives a Windows file the signature that a release's file of the same name carries, as
# osslsigncode extract-signature wrote it to SIGNATURE: a rebuild's way to make the release's
# bytes without its key. Where the rebuilt file is what was signed, the result is the release's
# file byte for byte; where it is not, the signature does not fit, and the bytes differ.
function(sequence_report_authenticode_attach file signature)
    sequence_report_authenticode_write(${file} attach-signature -sigin ${signature} ALLOW_FAILURE)
endfunction()

# Runs osslsigncode COMMAND ARGUMENTS... on FILE and writes the result over it, which keeps
# its mode: osslsigncode's own file has the umask's. attach-signature verifies the signature it
# attaches up to a trusted root, which a rebuild has not, and fails on that alone: there only
# the file it wrote counts.
function(sequence_report_authenticode_write file command)
    set(arguments ${ARGN})
    list(FIND arguments ALLOW_FAILURE allow_failure)
    list(REMOVE_ITEM arguments ALLOW_FAILURE)
    file(REMOVE ${file}.signed)
    execute_process(
        COMMAND osslsigncode ${command} ${arguments} -in ${file} -out ${file}.signed
        OUTPUT_QUIET RESULT_VARIABLE status ERROR_VARIABLE errors)
    if(NOT EXISTS ${file}.signed OR (NOT status EQUAL 0 AND allow_failure EQUAL -1))
        file(REMOVE ${file}.signed)
        message(FATAL_ERROR "osslsigncode ${command} fails on ${file}: ${errors}")
    endif()
    execute_process(COMMAND cp ${file}.signed ${file} COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE ${file}.signed)
endfunction()

# Signs FILE as the build was told to: with the release's signature of a file of its name from
# CPACK_SEQUENCE_REPORT_AUTHENTICODE_SIGNATURES (NAME.der), where there is one, or with the
# certificate and key of CPACK_SEQUENCE_REPORT_AUTHENTICODE_CERT and _KEY; otherwise not.
function(sequence_report_authenticode file)
    get_filename_component(name ${file} NAME)
    set(signature ${CPACK_SEQUENCE_REPORT_AUTHENTICODE_SIGNATURES}/${name}.der)
    if(CPACK_SEQUENCE_REPORT_AUTHENTICODE_SIGNATURES AND EXISTS ${signature})
        sequence_report_authenticode_attach(${file} ${signature})
    elseif(CPACK_SEQUENCE_REPORT_AUTHENTICODE_CERT)
        sequence_report_authenticode_sign(${file} ${CPACK_SEQUENCE_REPORT_AUTHENTICODE_CERT}
            ${CPACK_SEQUENCE_REPORT_AUTHENTICODE_KEY})
    endif()
endfunction()
