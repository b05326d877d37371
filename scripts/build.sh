#!/usr/bin/env bash
# Configures and builds one preset: "release" (the default), the program to
# use, without the decoder helper's test hooks; "default", the test build,
# with them; "sanitize"; "bench".
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
preset=${1:-release}
cd "$root"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
