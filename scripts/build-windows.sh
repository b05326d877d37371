#!/usr/bin/env bash
# Cross-builds Lumivane for 64-bit Windows (release) in build-windows/, with
# MinGW-w64 against Qt for Windows (scripts/windows-toolkit.sh): the program,
# its test programs and the stand-ins the installed program's test uses.
# Extra arguments go to the build (a target, for one). LUMIVANE_WINDOWS_BUILD
# picks another build folder.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
qt=$("$root/scripts/windows-toolkit.sh")
codecs=$("$root/scripts/windows-toolkit.sh" codecs)
build="${LUMIVANE_WINDOWS_BUILD:-$root/build-windows}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$qt/mingw.cmake" -DLUMIVANE_WINDOWS_CODECS="$codecs" \
      -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >/dev/null
cmake --build "$build" -j "$(nproc)" "$@"
