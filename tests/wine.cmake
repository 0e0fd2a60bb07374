# The Wine prefix that the tests of a Windows build run in, and a fixture that keeps one Wine
# session going for all of them. The first Wine process of a session starts Wine's own services,
# which hold its standard output open for about 3 s: each test would wait that long for its end.
# The prefix is made once, at build time, and may be shared by several Windows builds; so the
# session is not ended after the tests, since another build's tests may still be running in it,
# but ends by itself a few seconds after its last program.
# The emulator's words but the last, the program: env and Wine's settings (cmake/toolchain.cmake).
set(wine_environment ${CMAKE_CROSSCOMPILING_EMULATOR})
list(POP_BACK wine_environment wine)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/wine-prefix.stamp
    COMMAND ${CMAKE_COMMAND} -DPREFIX=${SEQUENCE_REPORT_WINE_PREFIX}
            "-DENVIRONMENT=${wine_environment}" -P ${CMAKE_CURRENT_SOURCE_DIR}/wine-prefix.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_CURRENT_BINARY_DIR}/wine-prefix.stamp
    COMMENT "Making the Wine prefix ${SEQUENCE_REPORT_WINE_PREFIX}"
    VERBATIM)
add_custom_target(wine-prefix ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/wine-prefix.stamp)

add_test(NAME Wine.Session
    COMMAND ${wine_environment} sh -c
            "wineserver -p10 </dev/null >/dev/null 2>&1; \"$1\" cmd /c exit </dev/null >/dev/null 2>&1" sh
            ${wine})
set_tests_properties(Wine.Session PROPERTIES FIXTURES_SETUP wine TIMEOUT 60)
set(wine_fixture FIXTURES_REQUIRED wine)
