#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite:
# the unit, end-to-end and GUI tests (under Xvfb), the plug-in hosting tests,
# and the ThreadSanitizer build of the concurrency tests.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

"$here/scripts/deps.sh"

step() { printf '\n==== %s (%s)\n' "$1" "$(date +%T)"; }

step "Release build"
"$here/scripts/build.sh" build

step "Tests"
# Timing tests share the machine with nothing else: run them one at a time.
xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$here/build" --output-on-failure --timeout 900

step "ThreadSanitizer build of the concurrency tests"
tsan_tests=$(grep -l '^// test-labels:.*concurrency' tests/*Tests.cpp | xargs -r -n1 basename | sed 's/\.cpp$//' | tr '\n' ' ')
if [ -n "$tsan_tests" ]; then
    TARNWICK_TARGETS="$tsan_tests" "$here/scripts/build.sh" build-tsan \
        -DTARNWICK_SANITIZE=thread -DTARNWICK_PLUGIN_FORMATS=OFF
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" xvfb-run -a \
        ctest --test-dir "$here/build-tsan" -L concurrency --output-on-failure --timeout 900
fi

step "All tests passed"
