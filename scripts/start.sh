#!/usr/bin/env bash
# Sets up, builds and starts Lumivane from the folder that holds its help page.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
# Its own build, without the decoder helper's test hooks (build-release/).
"$root/scripts/build.sh" release
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Lumivane : aucun affichage graphique (ni DISPLAY ni WAYLAND_DISPLAY) ; lancez-le depuis une session graphique." >&2
    exit 1
fi
cd "$root/build-release/src"
exec ./Lumivane
