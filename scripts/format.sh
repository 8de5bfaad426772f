#!/usr/bin/env bash
# Checks that the C++ sources are laid out as .clang-format says: lists every
# file that differs and exits 1 if there is one. With --fix, formats them in
# place instead. Other versions of clang-format lay the same code out a little
# differently, so only version 14 (Debian 12's, from scripts/deps.sh) is used;
# CLANG_FORMAT names another binary of that version.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

fix=0
case "${1:-}" in
    "") ;;
    --fix) fix=1 ;;
    *) echo "usage: scripts/format.sh [--fix]" >&2; exit 2 ;;
esac

tool="${CLANG_FORMAT:-}"
if [ -z "$tool" ]; then
    for candidate in clang-format-14 clang-format; do
        if command -v "$candidate" > /dev/null; then tool="$candidate"; break; fi
    done
fi
if [ -z "$tool" ]; then
    echo "clang-format not found: scripts/deps.sh installs it" >&2
    exit 2
fi
version="$("$tool" --version 2>/dev/null | sed -n 's/.*version \([0-9]*\)\..*/\1/p' || true)"
if [ "$version" != "14" ]; then
    echo "$tool is version ${version:-unknown}; the layout is clang-format 14's (scripts/deps.sh installs it)" >&2
    exit 2
fi

mapfile -d '' files < <(find src tests sim bench fuzz tools demo -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)

if [ "$fix" -eq 1 ]; then
    printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$tool" -i --style=file
    exit 0
fi

# --dry-run --Werror reports each place that differs as "file:line:col: error: ...".
status=0
report="$(printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$tool" --dry-run --Werror --style=file 2>&1)" || status=$?
if [ "$status" -eq 0 ]; then
    exit 0
fi
unformatted="$(printf '%s\n' "$report" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)"
if [ -z "$unformatted" ]; then
    printf '%s\n' "$report" >&2
    echo "clang-format failed" >&2
    exit 2
fi
printf '%s\n' "$unformatted"
echo "These files are not formatted; scripts/format.sh --fix formats them." >&2
exit 1
