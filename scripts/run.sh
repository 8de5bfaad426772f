#!/usr/bin/env bash
# Installs what is missing, builds Tarnwick, installs the plug-ins into your
# folders (~/.vst3, ~/.lv2, ~/.local/bin) and starts "Tarnwick Demo": the full
# editor wired to a simulated Voyager, so it shows everything without the
# hardware. With a Voyager cabled up, start the real Standalone app instead:
# ~/.local/bin/Tarnwick
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$here/scripts/deps.sh"
TARNWICK_TARGETS="Tarnwick_All TarnwickDemo" "$here/scripts/build.sh" build -DTARNWICK_TESTS=ON
cmake --install "$here/build"

echo "Installed the plug-ins and the Standalone app ($HOME/.local/bin/Tarnwick)."
echo "Starting Tarnwick Demo (a simulated Voyager; no hardware needed)."
exec "$here/build/demo/TarnwickDemo"
