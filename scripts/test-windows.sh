#!/usr/bin/env bash
# The Windows program, tested here: cross-builds it (build-windows.sh), runs
# its Qt Test programs under Wine through ctest, makes the zip and the
# installer (package-windows.sh), then installs and uses the installed
# program in a real window under Wine and Xvfb, and uninstalls it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# LUMIVANE_WINDOWS_BUILD picks another build folder (default build-windows/).
build="${LUMIVANE_WINDOWS_BUILD:-$root/build-windows}"
export LUMIVANE_WINDOWS_BUILD="$build"
"$root/scripts/build-windows.sh"
# The Wine prefix is made anew for every run.
rm -rf "$build/wineprefix"
(unset DISPLAY WAYLAND_DISPLAY; ctest --test-dir "$build" --output-on-failure \
    --no-tests=error --timeout 600 -j "$(nproc)")
# An older version for the upgrade: the same program with one file more,
# which the real installer must remove.
older=$(mktemp -d)
trap 'rm -rf "$older"' EXIT
extra="$older/obsolete.txt"
printf 'shipped by an older version only\n' > "$extra"
mapfile -t made < <(LUMIVANE_PACKAGE_DIR="$older" LUMIVANE_PACKAGE_EXTRA="$extra" \
    "$root/scripts/package-windows.sh" | tail -n 2)
previous=${made[1]}
mapfile -t made < <("$root/scripts/package-windows.sh" | tail -n 2)
setup=${made[1]}
echo "Windows: $(basename "${made[0]}") $(du -h "${made[0]}" | cut -f1), $(basename "$setup") $(du -h "$setup" | cut -f1), installed $(du -sh "$build/stage/Lumivane" | cut -f1)"
/usr/bin/python3 "$root/tests/windows/installed_window.py" --installer "$setup" \
    --previous-installer "$previous" --previous-extra "$(basename "$extra")" \
    --stand-ins "$build/tests/windows/stand-ins"
