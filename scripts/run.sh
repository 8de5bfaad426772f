#!/usr/bin/env bash
# Installs what is missing, builds Tarnwick, installs the plug-ins into your
# folders (~/.vst3, ~/.lv2, ~/.local/bin) and starts the Standalone app.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$here/scripts/deps.sh"
"$here/scripts/build.sh" build -DTARNWICK_TESTS=OFF
cmake --install "$here/build"

app="$HOME/.local/bin/Tarnwick"
echo "Installed. Starting $app"
exec "$app"
