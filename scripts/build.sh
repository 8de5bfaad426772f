#!/usr/bin/env bash
# Configures and builds one build tree. Usage: build.sh <build-dir> [cmake options...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$1"; shift

# One compiler cache for every build tree of this checkout.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
jobs="${TARNWICK_JOBS:-$(nproc)}"

cmake -S "$here" -B "$here/$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
if [ -n "${TARNWICK_TARGETS:-}" ]; then
    # shellcheck disable=SC2086
    cmake --build "$here/$dir" -j "$jobs" --target $TARNWICK_TARGETS
else
    cmake --build "$here/$dir" -j "$jobs"
fi
