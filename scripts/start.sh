#!/usr/bin/env bash
# Sets up, builds and starts Lumivane from the folder that holds its help page.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" default
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Lumivane : aucun affichage graphique (ni DISPLAY ni WAYLAND_DISPLAY) ; lancez-le depuis une session graphique." >&2
    exit 1
fi
cd "$root/build/src"
exec ./Lumivane
