#!/usr/bin/env bash
# Builds the decoder fuzzer with clang and runs it under AddressSanitizer and
# UndefinedBehaviorSanitizer for SECONDS (default 600).
#   scripts/fuzz.sh [SECONDS] [libFuzzer options...]
# LUMIVANE_FUZZER picks the target (default fuzz_decoder; fuzz_jpeg: the
# direct JPEG decoder alone, fuzz_png: the direct PNG decoder alone,
# fuzz_protocol: the messages between the window and its decoder helpers).
# What the readers print on broken input is silenced (-close_fd_mask=2);
# the fuzzer's and the sanitizers' reports still show.
# The corpus grows in build-fuzz/corpus (corpus-NAME for another target); a
# crash leaves its input in build-fuzz/findings and the script fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-600}
shift || true
build="$root/build-fuzz"
fuzzer=${LUMIVANE_FUZZER:-fuzz_decoder}
corpus="$build/corpus"
[ "$fuzzer" = fuzz_decoder ] || corpus="$build/corpus-$fuzzer"

CXX=${CXX:-clang++} cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

# Seeds: our generated fixtures, the test fixtures, the program's own artwork
# and a few pictures the system carries.
seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus" "$build/findings"
cp "$root"/fuzz/seeds/* "$root"/tests/data/* "$seeds/"
cp "$root"/res/*.png "$root"/res/*.ico "$seeds/"
for real in /usr/share/pixmaps/debian-logo.png /usr/share/pixmaps/openbox.png \
            /usr/share/doc/cmake-data/CMakeLogo.gif; do
    [ -f "$real" ] && cp "$real" "$seeds/"
done

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
cd "$build/findings"
"$build/$fuzzer" "$corpus" "$seeds" \
    -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=1048576 \
    -print_final_stats=1 -close_fd_mask=2 "$@"
