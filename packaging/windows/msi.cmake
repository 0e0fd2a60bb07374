# Makes the Windows installer, sequence-report-VERSION-Windows-ARCH.msi, of the files that the
# .zip holds. Run by cpack after it makes the .zip, from the files it staged for it, or by itself:
#
#   cmake -DSTAGE=DIR -DOUTPUT=FILE.msi -DVERSION=1.0.0 -DARCH=x64|x86 -DMANUFACTURER=NAME
#         -DSUMMARY=TEXT -P packaging/windows/msi.cmake
#
# with SOURCE_DATE_EPOCH set. The same inputs give the same bytes: every code in the package is
# a name-based UUID, the files' times are SOURCE_DATE_EPOCH, and wixl and msibuild, which date
# the package by the clock and have no other way to be told, run with the clock stopped there.
cmake_minimum_required(VERSION 3.25)
if(CPACK_PACKAGE_FILES)
    set(STAGE ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
    set(OUTPUT ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.msi)
    set(VERSION ${CPACK_PACKAGE_VERSION})
    set(ARCH ${CPACK_SEQUENCE_REPORT_WINDOWS_ARCHITECTURE})
    set(MANUFACTURER ${CPACK_PACKAGE_VENDOR})
    set(SUMMARY ${CPACK_PACKAGE_DESCRIPTION_SUMMARY})
    get_filename_component(here ${CMAKE_CURRENT_LIST_FILE} DIRECTORY)
else()
    set(here ${CMAKE_CURRENT_LIST_DIR})
endif()
foreach(variable STAGE OUTPUT VERSION ARCH MANUFACTURER SUMMARY)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "packaging/windows/msi.cmake needs -D${variable}=...")
    endif()
endforeach()
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    message(FATAL_ERROR "packaging/windows/msi.cmake needs SOURCE_DATE_EPOCH")
endif()
set(epoch $ENV{SOURCE_DATE_EPOCH})

# The codes: the UpgradeCode is the same for every version of an architecture, so that a later
# version replaces an earlier one; the product and package codes differ with the version; the
# component's stays with its path.
set(namespace 7b3f7a92-4c1e-5d1a-9a47-2f0c8e5b6d31)
string(UUID upgrade_code NAMESPACE ${namespace} NAME "upgrade ${ARCH}" TYPE SHA1 UPPER)
string(UUID product_code NAMESPACE ${namespace} NAME "product ${VERSION} ${ARCH}" TYPE SHA1 UPPER)
string(UUID package_code NAMESPACE ${namespace} NAME "package ${VERSION} ${ARCH}" TYPE SHA1 UPPER)
string(UUID component_code NAMESPACE ${namespace} NAME "program ${ARCH}" TYPE SHA1 UPPER)
string(UUID licences_code NAMESPACE ${namespace} NAME "licences ${ARCH}" TYPE SHA1 UPPER)
if(ARCH STREQUAL "x64")
    set(program_files ProgramFiles64Folder)
    set(win64 yes)
    set(platform x64)
elseif(ARCH STREQUAL "x86")
    set(program_files ProgramFilesFolder)
    set(win64 no)
    set(platform Intel)
else()
    message(FATAL_ERROR "packaging/windows/msi.cmake: ARCH is x64 or x86, not ${ARCH}")
endif()
set(author "${MANUFACTURER}")
foreach(variable MANUFACTURER SUMMARY)
    string(REPLACE "&" "&amp;" ${variable} "${${variable}}")
    string(REPLACE "<" "&lt;" ${variable} "${${variable}}")
    string(REPLACE "\"" "&quot;" ${variable} "${${variable}}")
endforeach()

# wixl takes the files by paths relative to the source.
set(work ${OUTPUT}.work)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
file(COPY ${STAGE}/sequence-report.exe ${STAGE}/LICENSE.txt ${STAGE}/NOTICE.txt ${STAGE}/LICENSES
    DESTINATION ${work})
# The licence texts, in the order of their names, the first the component's key.
file(GLOB licences RELATIVE ${work}/LICENSES ${work}/LICENSES/*.txt)
list(SORT licences)
set(licence_files "")
set(key_path " KeyPath=\"yes\"")
foreach(licence IN LISTS licences)
    string(MAKE_C_IDENTIFIER "Licence_${licence}" id)
    string(APPEND licence_files "              <File Id=\"${id}\" Name=\"${licence}\""
        " Source=\"LICENSES/${licence}\"${key_path} />\n")
    set(key_path "")
endforeach()
configure_file(${here}/sequence-report.wxs.in ${work}/sequence-report.wxs @ONLY)
file(GLOB_RECURSE staged ${work}/*)
execute_process(COMMAND touch -d @${epoch} ${staged} WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)

# The clock stopped at SOURCE_DATE_EPOCH, in UTC; the files' own times are left as they are.
execute_process(COMMAND date -u -d @${epoch} "+%Y-%m-%d %H:%M:%S"
    OUTPUT_VARIABLE stopped OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(at env TZ=UTC NO_FAKE_STAT=1 faketime -f ${stopped})
file(REMOVE ${OUTPUT})
execute_process(COMMAND ${at} wixl --arch ${ARCH} --output ${OUTPUT} sequence-report.wxs
    WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)

# wixl has no Environment element: the folder is added to the system PATH on install, and taken
# from it on uninstall, by a row of Windows Installer's Environment table and the actions that
# read it. "=-*PATH": set on install, removed on uninstall, in the machine's environment; the
# value appends the folder ([~]: the value that is there).
string(CONCAT create_environment
    "CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL"
    " LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL"
    " PRIMARY KEY `Environment`)")
# wixl writes a custom action that sets a property as a deferred one, too late for it to count:
# the folder that Installed apps shows is set as soon as the folder is known, after CostFinalize
# (type 51: set a property), in the table that wixl makes empty. And wixl gives no file a version: the program's is its version
# resource's.
execute_process(COMMAND ${at} msibuild ${OUTPUT}
    -q "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('SetInstallLocation', 51, 'ARPINSTALLLOCATION', '[INSTALLDIR]')"
    -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('SetInstallLocation', 1001)"
    -q "UPDATE `File` SET `Version` = '${VERSION}.0', `Language` = '1033' WHERE `File` = 'Program'"
    -q "${create_environment}"
    -q "INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) VALUES ('Path', '=-*PATH', '[~];[INSTALLDIR]', 'Program')"
    -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)"
    -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)"
    -s "sequence-report ${VERSION} (${ARCH})" "${author}" "${platform};1033" "{${package_code}}"
    COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${work})
# Signed once it is made, as its program is.
include(${here}/authenticode.cmake)
sequence_report_authenticode(${OUTPUT})
message(STATUS "Made ${OUTPUT}")
