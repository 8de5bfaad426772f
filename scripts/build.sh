#!/usr/bin/env bash
# Configures and builds one build tree. Usage: build.sh <build-dir> [cmake options...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$1"; shift

# One compiler cache for every build tree of this checkout.
# The sloppiness lets it cache files compiled with the precompiled JUCE headers.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
jobs="${TARNWICK_JOBS:-$(nproc)}"

cmake -S "$here" -B "$here/$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
if [ -n "${TARNWICK_TARGETS:-}" ]; then
    # shellcheck disable=SC2086
    cmake --build "$here/$dir" -j "$jobs" --target $TARNWICK_TARGETS
else
    cmake --build "$here/$dir" -j "$jobs"
fi
