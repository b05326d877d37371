#!/usr/bin/env bash
# Prints the folder of the decoders' static libraries for Windows (MinGW-w64):
# libjpeg-turbo with its SIMD, libspng and libdeflate, making it ready first.
# zlib is Debian's libz-mingw-w64-dev. Looked for in this order:
#   1. $LUMIVANE_WINDOWS_CODECS, when set (a folder holding include/jpeglib.h);
#   2. an unpacked copy under ~/.cache/lumivane/windows-codecs/;
#   3. the tarball in ../shared/windows-toolkit/ beside this checkout, unpacked
#      into that cache;
#   4. otherwise they are built from Debian's own source with the toolkit's
#      recipe (about a minute on 2 cores; needs root for apt-get).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/lumivane/windows-codecs"
shared="$root/../shared/windows-toolkit"
# libjpeg-turbo, libspng and libdeflate as Debian 12 has them; a new set gets a new name.
version=jpeg2.1.5-spng0.7.3-deflate1.14

if [ -n "${LUMIVANE_WINDOWS_CODECS:-}" ]; then
    if [ ! -f "$LUMIVANE_WINDOWS_CODECS/include/jpeglib.h" ]; then
        echo "LUMIVANE_WINDOWS_CODECS=$LUMIVANE_WINDOWS_CODECS ne contient pas include/jpeglib.h" >&2
        exit 1
    fi
    echo "$LUMIVANE_WINDOWS_CODECS"
    exit 0
fi

prefix="$cache/$version/prefix"
if [ -f "$prefix/include/jpeglib.h" ] && [ -f "$cache/$version/.complete" ]; then
    echo "$prefix"
    exit 0
fi

mkdir -p "$cache/$version"
rm -rf "$prefix"
tarball="$shared/codecs-mingw64.tar.xz"
if [ -f "$tarball" ]; then
    tar -C "$cache/$version" -xJf "$tarball"
else
    recipe="$shared/codecs-recipe.sh"
    [ -f "$recipe" ] || recipe="$root/scripts/windows-codecs-recipe.sh"
    echo "Les décodeurs pour Windows sont construits depuis les sources de Debian (environ une minute)..." >&2
    bash "$recipe" "$prefix" "$cache/$version/work" >&2
    rm -rf "$cache/$version/work"
fi
touch "$cache/$version/.complete"
echo "$prefix"
