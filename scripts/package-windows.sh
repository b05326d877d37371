#!/usr/bin/env bash
# Makes the Windows program for users, from the build of build-windows.sh:
#   Lumivane-VERSION-windows-x64.zip   the portable program (unzip anywhere,
#                                      start Lumivane.exe);
#   Lumivane-VERSION-setup.exe         the installer (NSIS).
# Both land in the top folder; their paths are printed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${LUMIVANE_WINDOWS_BUILD:-$root/build-windows}"
# What the build prints goes to standard error: standard output names the packages.
"$root/scripts/build-windows.sh" --target Lumivane >&2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

stage="$build/stage/Lumivane"
rm -rf "$build/stage"
cmake --install "$build" --prefix "$stage" --strip >/dev/null

zip="$root/Lumivane-$version-windows-x64.zip"
rm -f "$zip"
(cd "$build/stage" && zip -qr -X "$zip" Lumivane)

# The installer installs exactly the staged files, and its uninstaller
# removes exactly those: nothing else in the folder is touched.
files="$build/stage/files.nsh"
removals="$build/stage/removals.nsh"
: > "$files"
: > "$removals"
while IFS= read -r dir; do
    rel=${dir#"$stage"}
    win=$(printf '%s' "$rel" | tr '/' '\\')
    printf 'SetOutPath "$INSTDIR%s"\n' "$win" >> "$files"
    find "$dir" -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort | while IFS= read -r name; do
        printf 'File "%s"\n' "$(printf '%s/%s' "$dir" "$name")" >> "$files"
        printf 'Delete "$INSTDIR%s\\%s"\n' "$win" "$name" >> "$removals"
    done
done < <(find "$stage" -type d | LC_ALL=C sort)
# Folders after their files, deepest first.
find "$stage" -mindepth 1 -type d | LC_ALL=C sort -r | while IFS= read -r dir; do
    printf 'RMDir "$INSTDIR%s"\n' "$(printf '%s' "${dir#"$stage"}" | tr '/' '\\')" >> "$removals"
done
size_kb=$(du -sk "$stage" | cut -f1)

setup="$root/Lumivane-$version-setup.exe"
makensis -V2 -INPUTCHARSET UTF8 \
    -DVERSION="$version" -DSTAGE="$stage" -DFILES="$files" -DREMOVALS="$removals" \
    -DSIZE_KB="$size_kb" -DOUTFILE="$setup" "$root/res/windows/Lumivane.nsi" >/dev/null
echo "$zip"
echo "$setup"
