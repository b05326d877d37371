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
      -DLUMIVANE_DECODER_TEST_HOOKS=OFF \
      -DCMAKE_INSTALL_PREFIX=/usr \
      -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
      -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j "$(nproc)"
(cd "$build" && cpack -G DEB -B "$build/packages" >/dev/null)
deb=$(ls -t "$build"/packages/lumivane_*.deb | head -n 1)
cp "$deb" "$root/"
deb="$root/$(basename "$deb")"
# The helper shipped must hold none of the files that break it on purpose.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
if grep -aq 'LUMIVANE-TEST:' "$unpacked/usr/libexec/lumivane/lumivane-decoder"; then
    echo "$deb : l'assistant de décodage contient les pièges des tests" >&2
    exit 1
fi
if command -v lintian >/dev/null; then
    lintian --fail-on error "$deb"
fi
echo "$deb"
