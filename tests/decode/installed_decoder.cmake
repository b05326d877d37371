# Installs the decoder helper the way `cmake --install` and the Debian
# package do, into a folder of its own, and fails when the installed program
# holds the test hooks' marker. With HOOKED, the helper the tests use must
# hold it: the search is shown to find what it looks for.
#   cmake -DINSTALL_SCRIPT=<helper's cmake_install.cmake> -DWORK=<folder>
#         [-DHOOKED=<helper built with the hooks>] -P installed_decoder.cmake
set(marker "LUMIVANE-TEST:")
string(RANDOM LENGTH 8 tag)
set(prefix "${WORK}/installed-decoder-${tag}")
execute_process(
    COMMAND ${CMAKE_COMMAND} -DCMAKE_INSTALL_PREFIX=${prefix} -P ${INSTALL_SCRIPT}
    RESULT_VARIABLE status OUTPUT_QUIET)
file(GLOB_RECURSE installed "${prefix}/*/lumivane-decoder")
if(NOT status EQUAL 0 OR NOT installed)
    file(REMOVE_RECURSE "${prefix}")
    message(FATAL_ERROR "the helper could not be installed (${status}): is it built?")
endif()
file(STRINGS "${installed}" found REGEX "${marker}")
file(REMOVE_RECURSE "${prefix}")
if(found)
    message(FATAL_ERROR "the installed helper ${installed} holds the test hooks")
endif()
if(HOOKED)
    file(STRINGS "${HOOKED}" found REGEX "${marker}")
    if(NOT found)
        message(FATAL_ERROR "${HOOKED} was built with the hooks, yet no marker is found in it")
    endif()
endif()
message(STATUS "installed helper: no test hooks")
