#!/usr/bin/env bash
# Sets up, builds and runs every test: the offscreen suite, the real-window
# test under Xvfb, the Windows program under Wine, a short fuzzing of the
# decoder, then the offscreen suite again under the sanitizers.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
cd "$root"

# The test build: the decoder helper with its test hooks (build/).
"$root/scripts/build.sh" default
ctest --preset default -j "$(nproc)"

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
    # the offscreen suite is small enough to afford them.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions="$root/tests/lsan.supp" \
        ctest --preset sanitize -j "$(nproc)"
fi
