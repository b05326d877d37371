#!/usr/bin/env bash
# Builds the Debian package in a release build of its own (build-package/)
# and checks it with lintian when that is installed. Prints the .deb's path;
# install it with: sudo apt install ./lumivane_*.deb
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
build="$root/build-package"

# Debian's own compiler and linker flags (hardening included).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIVANE_BUILD_TESTS=OFF \
      -DCMAKE_INSTALL_PREFIX=/usr \
      -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
      -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j "$(nproc)"
(cd "$build" && cpack -G DEB -B "$build/packages" >/dev/null)
deb=$(ls -t "$build"/packages/lumivane_*.deb | head -n 1)
cp "$deb" "$root/"
deb="$root/$(basename "$deb")"
if command -v lintian >/dev/null; then
    lintian --fail-on error "$deb"
fi
echo "$deb"
