# What a Windows user needs beside Lumivane.exe, installed into one folder:
# Qt's DLLs and plugins, the MinGW runtime, Qt's French texts, the help page
# and the icon the installer shows. `cmake --install` into a folder gives the
# portable program; scripts/package-windows.sh zips it and makes the installer.

# Qt's prefix: lib/cmake/Qt6 lies three folders below it.
cmake_path(GET Qt6_DIR PARENT_PATH _qt_cmake)
cmake_path(GET _qt_cmake PARENT_PATH _qt_lib)
cmake_path(GET _qt_lib PARENT_PATH LUMIVANE_WINDOWS_QT_PREFIX)
set(LUMIVANE_WINDOWS_QT_PREFIX ${LUMIVANE_WINDOWS_QT_PREFIX} CACHE INTERNAL "")

# The MinGW runtime the compiler links against.
function(_lumivane_mingw_runtime out)
    set(found "")
    foreach(name libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
            find_file(_runtime_${name} ${name}
                      PATHS /usr/x86_64-w64-mingw32/lib /usr/lib/gcc/x86_64-w64-mingw32
                      NO_CMAKE_FIND_ROOT_PATH REQUIRED)
            set(path ${_runtime_${name}})
        endif()
        list(APPEND found ${path})
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()
_lumivane_mingw_runtime(LUMIVANE_MINGW_RUNTIME)
set(LUMIVANE_MINGW_RUNTIME ${LUMIVANE_MINGW_RUNTIME} CACHE INTERNAL "")

# Folders a Windows program of this build finds its DLLs in when run here
# (under Wine) from the build folder.
set(_runtime_dirs ${LUMIVANE_WINDOWS_QT_PREFIX}/bin)
foreach(dll IN LISTS LUMIVANE_MINGW_RUNTIME)
    cmake_path(GET dll PARENT_PATH dir)
    list(APPEND _runtime_dirs ${dir})
endforeach()
list(REMOVE_DUPLICATES _runtime_dirs)
set(LUMIVANE_WINDOWS_RUNTIME_DIRS ${_runtime_dirs} CACHE INTERNAL "")

# Only the DLLs the program loads: tests/windows/installed_window.py starts
# the installed program on a folder of every kind and fails on a DLL shipped
# here that it never loaded, and scripts/package-windows.sh on one imported
# but not shipped. Qt reads BMP and PNG itself. Qt Concurrent is templates in
# headers as the program uses it: nothing imports its DLL.
set(_qt ${LUMIVANE_WINDOWS_QT_PREFIX})
set(_shipped_dlls "")
function(_lumivane_ship destination)
    install(FILES ${ARGN} DESTINATION ${destination})
    foreach(file IN LISTS ARGN)
        cmake_path(GET file FILENAME name)
        list(APPEND _shipped_dlls ${destination}/${name})
    endforeach()
    set(_shipped_dlls ${_shipped_dlls} PARENT_SCOPE)
endfunction()
_lumivane_ship(. ${_qt}/bin/Qt6Core.dll ${_qt}/bin/Qt6Gui.dll ${_qt}/bin/Qt6Widgets.dll
                 ${LUMIVANE_MINGW_RUNTIME})
_lumivane_ship(platforms ${_qt}/plugins/platforms/qwindows.dll)
_lumivane_ship(styles ${_qt}/plugins/styles/qwindowsvistastyle.dll)
_lumivane_ship(imageformats ${_qt}/plugins/imageformats/qgif.dll
                            ${_qt}/plugins/imageformats/qico.dll
                            ${_qt}/plugins/imageformats/qjpeg.dll
                            ${_qt}/plugins/imageformats/qtiff.dll)
# install(FILES) copies them as built, debug sections and all (libstdc++ alone
# is 24 MB, 2 MB stripped): a stripped install strips them as it strips the
# program.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        foreach(dll ${_shipped_dlls})
            execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${dll}\"
                            COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
    endif()")
# Qt's own dialogs and buttons in French. The texts are the same on every
# system, so Debian's copy serves.
find_file(LUMIVANE_QTBASE_FR qtbase_fr.qm
          PATHS ${_qt}/translations /usr/share/qt6/translations NO_CMAKE_FIND_ROOT_PATH)
if(LUMIVANE_QTBASE_FR)
    install(FILES ${LUMIVANE_QTBASE_FR} DESTINATION translations)
else()
    message(WARNING "qtbase_fr.qm not found (package qt6-translations-l10n): "
                    "Qt's own buttons will be in English on Windows")
endif()
# Qt looks for its translations and plugins beside the program.
install(FILES ${LUMIVANE_SOURCE_DIR}/res/windows/qt.conf ${LUMIVANE_SOURCE_DIR}/res/Lumivane.ico
        DESTINATION .)
