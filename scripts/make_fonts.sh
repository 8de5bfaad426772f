#!/usr/bin/env bash
# Rebuilds resources/fonts/*.ttf from the OFL font packages on npm.
# The build never runs this: the TTFs are committed. Run it by hand to refresh
# the fonts (needs npm, and Debian's python3-fonttools and python3-brotli).
#
#   scripts/make_fonts.sh            # fetch inter-ui and @ibm/plex-mono, convert
#
# Inter and Inter Display ship as woff2 with TrueType outlines, IBM Plex Mono
# as woff; both unwrap losslessly to plain .ttf, which JUCE loads from memory.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
out="$here/resources/fonts"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Debian's interpreter has fonttools/brotli; a pyenv shim in PATH may not.
py=/usr/bin/python3
[ -x "$py" ] || py=python3

(cd "$work" && npm pack --silent inter-ui@4.1.1 @ibm/plex-mono@2.5.0 >/dev/null)
mkdir -p "$work/inter" "$work/plex" "$out"
tar xzf "$work"/inter-ui-*.tgz -C "$work/inter"
tar xzf "$work"/ibm-plex-mono-*.tgz -C "$work/plex"

inter="$work/inter/package"
plex="$work/plex/package"

"$py" - "$out" \
    "$inter/web/Inter-Medium.woff2"                  Inter-Medium.ttf \
    "$inter/web/Inter-SemiBold.woff2"                Inter-SemiBold.ttf \
    "$inter/display/InterDisplay-Medium.woff2"       InterDisplay-Medium.ttf \
    "$inter/display/InterDisplay-SemiBold.woff2"     InterDisplay-SemiBold.ttf \
    "$plex/fonts/complete/woff/IBMPlexMono-Medium.woff" IBMPlexMono-Medium.ttf <<'PY'
import sys, os
from fontTools.ttLib import TTFont

out = sys.argv[1]
args = sys.argv[2:]
for src, name in zip(args[0::2], args[1::2]):
    # Keeping the packaged timestamp makes reruns byte-identical.
    font = TTFont(src, recalcTimestamp=False)
    if "glyf" not in font:
        sys.exit(f"{src}: expected TrueType outlines")
    font.flavor = None
    font.save(os.path.join(out, name), reorderTables=True)
    print(f"{name}: {os.path.getsize(os.path.join(out, name))} bytes")
PY

cp "$inter/LICENSE.txt" "$out/LICENSE-Inter.txt"
cp "$plex/LICENSE.txt"  "$out/LICENSE-IBMPlexMono.txt"
chmod 644 "$out"/LICENSE-*.txt
