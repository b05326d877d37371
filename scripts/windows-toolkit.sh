#!/usr/bin/env bash
# Prints the folder of Qt for Windows (MinGW-w64) that the Windows build uses,
# making it ready first. Looked for in this order:
#   1. $LUMIVANE_WINDOWS_QT, when set (a folder holding mingw.cmake);
#   2. an unpacked copy under ~/.cache/lumivane/windows-qt/;
#   3. the tarball in ../shared/windows-toolkit/ beside this checkout, unpacked
#      into that cache;
#   4. otherwise Qt is built from Debian's own source with the toolkit's recipe
#      (about 40 minutes on 2 cores).
# With the argument "codecs", prints instead the folder of the decoders'
# libraries for Windows, found the same way (scripts/windows-codecs.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ "${1:-}" = codecs ]; then
    exec "$root/scripts/windows-codecs.sh"
fi
cache="${XDG_CACHE_HOME:-$HOME/.cache}/lumivane/windows-qt"
shared="$root/../shared/windows-toolkit"
version=6.4.2

if [ -n "${LUMIVANE_WINDOWS_QT:-}" ]; then
    if [ ! -f "$LUMIVANE_WINDOWS_QT/mingw.cmake" ]; then
        echo "LUMIVANE_WINDOWS_QT=$LUMIVANE_WINDOWS_QT ne contient pas mingw.cmake" >&2
        exit 1
    fi
    echo "$LUMIVANE_WINDOWS_QT"
    exit 0
fi

prefix="$cache/$version/prefix"
if [ -f "$prefix/mingw.cmake" ] && [ -f "$cache/$version/.complete" ]; then
    echo "$prefix"
    exit 0
fi

mkdir -p "$cache/$version"
rm -rf "$prefix"
tarball="$shared/qt-$version-mingw64.tar.xz"
if [ -f "$tarball" ]; then
    tar -C "$cache/$version" -xJf "$tarball"
else
    recipe="$shared/recipe.sh"
    [ -f "$recipe" ] || recipe="$root/scripts/windows-qt-recipe.sh"
    echo "Qt $version pour Windows est construit depuis les sources de Debian (environ 40 minutes sur 2 cœurs)..." >&2
    bash "$recipe" "$prefix" "$cache/$version/work" >&2
    rm -rf "$cache/$version/work"
fi
touch "$cache/$version/.complete"
echo "$prefix"
