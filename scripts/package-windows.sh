#!/usr/bin/env bash
# Makes the Windows program for users, from the build of build-windows.sh:
#   Lumivane-VERSION-windows-x64.zip   the portable program (unzip anywhere,
#                                      start Lumivane.exe);
#   Lumivane-VERSION-setup.exe         the installer (NSIS).
# Both land in the top folder, or in LUMIVANE_PACKAGE_DIR when set; their
# paths are printed. LUMIVANE_PACKAGE_EXTRA names a file put beside the
# program as well: the installer test makes an older version that way.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${LUMIVANE_WINDOWS_BUILD:-$root/build-windows}"
out="${LUMIVANE_PACKAGE_DIR:-$root}"
mkdir -p "$out"
out=$(cd "$out" && pwd)
# What the build prints goes to standard error: standard output names the packages.
"$root/scripts/build-windows.sh" --target Lumivane >&2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

stage="$build/stage/Lumivane"
rm -rf "$build/stage"
cmake --install "$build" --prefix "$stage" --strip >/dev/null
if [ -n "${LUMIVANE_PACKAGE_EXTRA:-}" ]; then
    cp "$LUMIVANE_PACKAGE_EXTRA" "$stage/"
fi
# Every binary that ships is stripped: debug sections tripled the size once.
while IFS= read -r binary; do
    if x86_64-w64-mingw32-objdump -h "$binary" | grep -q ' \.debug_'; then
        echo "$binary still holds debug sections" >&2
        exit 1
    fi
done < <(find "$stage" -type f \( -iname '*.exe' -o -iname '*.dll' \))

# Every DLL a shipped binary imports from Qt or MinGW ships too; the others
# are the system's.
qt_bin="$(sed -n 's/^LUMIVANE_WINDOWS_QT_PREFIX:INTERNAL=//p' "$build/CMakeCache.txt")/bin"
runtime_dirs=$(sed -n 's/^LUMIVANE_WINDOWS_RUNTIME_DIRS:INTERNAL=//p' "$build/CMakeCache.txt" | tr ';' '\n')
while IFS= read -r binary; do
    while IFS= read -r needed; do
        [ -e "$stage/$needed" ] && continue
        while IFS= read -r dir; do
            if [ -n "$dir" ] && [ -e "$dir/$needed" ]; then
                echo "${binary#"$stage/"} needs $needed, which isn't shipped" >&2
                exit 1
            fi
        done < <(printf '%s\n%s\n' "$qt_bin" "$runtime_dirs")
    done < <(x86_64-w64-mingw32-objdump -p "$binary" | sed -n 's/^\s*DLL Name: //p')
done < <(find "$stage" -type f \( -iname '*.exe' -o -iname '*.dll' \))

zip="$out/Lumivane-$version-windows-x64.zip"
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

setup="$out/Lumivane-$version-setup.exe"
makensis -V2 -INPUTCHARSET UTF8 \
    -DVERSION="$version" -DSTAGE="$stage" -DFILES="$files" -DREMOVALS="$removals" \
    -DSIZE_KB="$size_kb" -DOUTFILE="$setup" "$root/res/windows/Lumivane.nsi" >/dev/null
echo "$zip"
echo "$setup"
