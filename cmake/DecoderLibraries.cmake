# The decoders' libraries: libjpeg-turbo (JPEG::JPEG), libspng (lumivane_spng)
# and libdeflate (lumivane_libdeflate). Linux takes Debian's packages; a
# Windows build takes static MinGW builds of the same versions from
# LUMIVANE_WINDOWS_CODECS (scripts/windows-toolkit.sh codecs), with zlib from
# Debian's libz-mingw-w64-dev under libspng, so no DLL is added to ship.
if(TARGET lumivane_spng)
    return()
endif()

if(WIN32)
    set(LUMIVANE_WINDOWS_CODECS "" CACHE PATH
        "Folder of the decoders' static libraries for Windows (scripts/windows-toolkit.sh codecs)")
    if(NOT EXISTS "${LUMIVANE_WINDOWS_CODECS}/include/jpeglib.h")
        message(FATAL_ERROR "The decoders' libraries for Windows were not found: configure with "
                            "-DLUMIVANE_WINDOWS_CODECS=$(scripts/windows-toolkit.sh codecs)")
    endif()
    # Outside the toolchain's find roots: looked up there and nowhere else.
    set(_codecs_find PATHS ${LUMIVANE_WINDOWS_CODECS} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    find_path(JPEG_INCLUDE_DIR jpeglib.h PATH_SUFFIXES include ${_codecs_find})
    find_library(JPEG_LIBRARY NAMES libjpeg.a PATH_SUFFIXES lib ${_codecs_find})
    find_path(SPNG_INCLUDE_DIR spng.h PATH_SUFFIXES include ${_codecs_find})
    find_library(SPNG_LIBRARY NAMES libspng_static.a PATH_SUFFIXES lib ${_codecs_find})
    find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h PATH_SUFFIXES include ${_codecs_find})
    find_library(LIBDEFLATE_LIBRARY NAMES libdeflate.a PATH_SUFFIXES lib ${_codecs_find})
    # The static archive, not the import library of a zlib1.dll.
    find_library(LUMIVANE_MINGW_ZLIB NAMES libz.a REQUIRED)
else()
    find_path(SPNG_INCLUDE_DIR spng.h)
    find_library(SPNG_LIBRARY NAMES spng spng_static)
    find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h)
    find_library(LIBDEFLATE_LIBRARY NAMES deflate libdeflate deflatestatic)
endif()

find_package(JPEG REQUIRED GLOBAL)
include(CheckSymbolExists)
set(CMAKE_REQUIRED_INCLUDES ${JPEG_INCLUDE_DIRS})
check_symbol_exists(JCS_EXTENSIONS "stdio.h;jpeglib.h" LUMIVANE_JPEG_IS_TURBO)
unset(CMAKE_REQUIRED_INCLUDES)
if(NOT LUMIVANE_JPEG_IS_TURBO)
    message(FATAL_ERROR "The JPEG library found (${JPEG_LIBRARIES}) is not libjpeg-turbo")
endif()

if(NOT SPNG_INCLUDE_DIR OR NOT SPNG_LIBRARY)
    message(FATAL_ERROR "libspng was not found (Debian: libspng-dev)")
endif()
add_library(lumivane_spng UNKNOWN IMPORTED GLOBAL)
set_target_properties(lumivane_spng PROPERTIES IMPORTED_LOCATION ${SPNG_LIBRARY})
if(WIN32)
    set_target_properties(lumivane_spng PROPERTIES
        INTERFACE_COMPILE_DEFINITIONS SPNG_STATIC
        INTERFACE_LINK_LIBRARIES ${LUMIVANE_MINGW_ZLIB})
endif()

if(NOT LIBDEFLATE_INCLUDE_DIR OR NOT LIBDEFLATE_LIBRARY)
    message(FATAL_ERROR "libdeflate was not found (Debian: libdeflate-dev)")
endif()
add_library(lumivane_libdeflate UNKNOWN IMPORTED GLOBAL)
set_target_properties(lumivane_libdeflate PROPERTIES IMPORTED_LOCATION ${LIBDEFLATE_LIBRARY})
