# Makes the Wine prefix PREFIX, unless it is made already; one build at a time, since Windows
# builds side by side may share it. ENVIRONMENT is the list of words that set Wine's environment,
# env WINEPREFIX=PREFIX and the rest, as the build's emulator begins.
#   cmake -DPREFIX=DIR "-DENVIRONMENT=env;WINEPREFIX=DIR;..." -P tests/wine-prefix.cmake
cmake_minimum_required(VERSION 3.25)
get_filename_component(parent ${PREFIX} DIRECTORY)
file(MAKE_DIRECTORY ${parent})
file(LOCK ${PREFIX}.lock)
if(NOT EXISTS ${PREFIX}/system.reg)
    execute_process(
        COMMAND ${ENVIRONMENT} sh -c "wineboot --init && wineserver -w"
        INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET
        COMMAND_ERROR_IS_FATAL ANY)
endif()
