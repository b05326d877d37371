#!/usr/bin/env bash
# Sets up, builds and runs every test: the offscreen suite, the real-window
# test under Xvfb, the offscreen suite again from a copy under /tmp, the
# Windows program under Wine, a short fuzzing of the
# decoder, then the offscreen suite again under the sanitizers.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
cd "$root"

# A compiler cache, where there is one, lets the build of the copy below
# reuse what the test build compiled (paths are hashed relative to each root).
launcher=(env)
with_ccache=()
if command -v ccache >/dev/null; then
    launcher=(env CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_NOHASHDIR=1)
    with_ccache=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# The test build: the decoder helper with its test hooks (build/).
"${launcher[@]}" CCACHE_BASEDIR="$root" "$root/scripts/build.sh" default
ctest --preset default -j "$(nproc)"

# The tests pass wherever the checkout and the temporary folder lie: the
# tracked files are copied to a folder under /tmp whose name has a blank,
# built there, and the offscreen suite is run with a temporary folder whose
# name has a blank too. The real window, the help page, the package and the
# Windows program are left to the steps that run them.
if [ "${LUMIVANE_SKIP_ELSEWHERE:-0}" != 1 ]; then
    started=$SECONDS
    elsewhere=$(mktemp -d "/tmp/lumivane check.XXXXXX")
    trap 'rm -rf "$elsewhere"' EXIT
    (cd "$root" && git ls-files -z | while IFS= read -r -d '' file; do
        if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
    done | xargs -0 cp -P --parents -t "$elsewhere")
    mkdir "$elsewhere/tmp dir"
    if ! (cd "$elsewhere" \
          && cmake --preset default "${with_ccache[@]}" >/dev/null \
          && "${launcher[@]}" CCACHE_BASEDIR="$elsewhere" cmake --build --preset default -j "$(nproc)" \
          && TMPDIR="$elsewhere/tmp dir" ctest --preset default -j "$(nproc)" \
                 -LE "window|package|help|windows"); then
        echo "ÉCHEC : les tests ne passent pas depuis une copie dans « $elsewhere »" \
             "(LUMIVANE_SKIP_ELSEWHERE=1 saute cette étape)" >&2
        exit 1
    fi
    rm -rf "$elsewhere"
    trap - EXIT
    echo "Copie sous /tmp (nom à blanc) construite et testée en $((SECONDS - started)) s"
fi

# The Windows program: cross-built, its tests under Wine, its installer
# installed, used and removed in a real window.
if [ "${LUMIVANE_SKIP_WINDOWS:-0}" != 1 ]; then
    "$root/scripts/test-windows.sh"
fi

# A short, bounded run of the decoder fuzzer, then of the helpers' messages
# (40 s in all): a crash fails the build.
if [ "${LUMIVANE_SKIP_FUZZ:-0}" != 1 ]; then
    "$root/scripts/fuzz.sh" "${LUMIVANE_FUZZ_SECONDS:-35}"
    LUMIVANE_FUZZER=fuzz_protocol "$root/scripts/fuzz.sh" "${LUMIVANE_PROTOCOL_FUZZ_SECONDS:-5}"
fi

if [ "${LUMIVANE_SKIP_SANITIZE:-0}" != 1 ]; then
    "$root/scripts/build.sh" sanitize
    # Stack use after return and initialisation order are off by default;
    # the offscreen suite is small enough to afford them. The suppressions'
    # path is quoted: the checkout's may hold blanks.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS="suppressions='$root/tests/lsan.supp'" \
        ctest --preset sanitize -j "$(nproc)"
fi
