# A Windows build made here runs its test programs under Wine: ctest starts
# each through tests/windows/wine-run.sh (CMAKE_CROSSCOMPILING_EMULATOR), in a
# throwaway Wine prefix inside the build folder that the wine_prefix fixture
# makes before the first test and shuts down after the last.
find_program(LUMIVANE_WINE wine)
if(NOT LUMIVANE_WINE)
    message(WARNING "wine not found (packages wine and wine64): the Windows tests can't run here")
    return()
endif()

set(LUMIVANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# Wine takes Windows paths; the Unix root is drive Z:.
set(_wine_path "")
foreach(dir IN LISTS LUMIVANE_WINDOWS_RUNTIME_DIRS)
    string(REPLACE "/" "\\" dir "Z:${dir}")
    list(APPEND _wine_path "${dir}")
endforeach()
list(JOIN _wine_path "\;" LUMIVANE_WINEPATH)
configure_file(${LUMIVANE_SOURCE_DIR}/tests/windows/wine-run.sh.in
               ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)

add_test(NAME wine_prefix_up COMMAND ${CMAKE_BINARY_DIR}/wine-run.sh --up)
add_test(NAME wine_prefix_down COMMAND ${CMAKE_BINARY_DIR}/wine-run.sh --down)
set_tests_properties(wine_prefix_up PROPERTIES FIXTURES_SETUP wine_prefix LABELS windows)
set_tests_properties(wine_prefix_down PROPERTIES FIXTURES_CLEANUP wine_prefix LABELS windows)
set(LUMIVANE_WINE_FIXTURE wine_prefix)
