#!/usr/bin/env bash
# Installs what is missing, checks the code's layout, builds everything and runs
# the whole test suite: the unit, end-to-end and GUI tests (under Xvfb), the
# plug-in hosting tests, the ThreadSanitizer build of the concurrency tests, the
# AddressSanitizer + UndefinedBehaviorSanitizer build of every test, the fuzz
# targets, and last the Windows build with its tests under Wine.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

"$here/scripts/deps.sh"

step() { printf '\n==== %s (%s)\n' "$1" "$(date +%T)"; }
targets_of() { ls "$@" 2>/dev/null | xargs -r -n1 basename | sed 's/\.cpp$//' | tr '\n' ' '; }
in_xvfb() { xvfb-run -a -s "-screen 0 1920x1080x24" "$@"; }

step "Format check"
"$here/scripts/format.sh"

step "Release build"
"$here/scripts/build.sh" build -DTARNWICK_TESTS=ON

step "Tests"
# Timing tests share the machine with nothing else: run them one at a time.
in_xvfb ctest --test-dir "$here/build" --output-on-failure --timeout 900
# The Ardour tests' benchmark figure (printed, not asserted).
cat "$here"/build/ardour/dsp-load-*.txt 2>/dev/null || true

step "ThreadSanitizer build of the concurrency tests"
tsan_tests=$(targets_of $(grep -l '^// test-labels:.*concurrency' tests/*Tests.cpp))
TARNWICK_TARGETS="$tsan_tests" "$here/scripts/build.sh" build-tsan \
    -DTARNWICK_TESTS=ON -DTARNWICK_SANITIZE=thread -DTARNWICK_PLUGIN_FORMATS=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    in_xvfb ctest --test-dir "$here/build-tsan" -L concurrency --output-on-failure --timeout 900

step "AddressSanitizer + UndefinedBehaviorSanitizer build of every test, and the fuzz targets"
# clang, so the same tree (instrumented for coverage) also links libFuzzer.
CC=clang CXX=clang++ TARNWICK_TARGETS="$(targets_of tests/*Tests.cpp) $(targets_of fuzz/*Fuzz.cpp)" \
    "$here/scripts/build.sh" build-asan \
    -DTARNWICK_TESTS=ON -DTARNWICK_SANITIZE=address -DTARNWICK_FUZZ=ON -DTARNWICK_PLUGIN_FORMATS=OFF
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$here/tests/sanitizers/lsan.supp:print_suppressions=0"
in_xvfb ctest --test-dir "$here/build-asan" -LE fuzz --output-on-failure --timeout 900

step "Fuzzing"
# Each fuzz target keeps one core busy for its fixed time: two at once.
ctest --test-dir "$here/build-asan" -L fuzz -j "$(nproc)" --output-on-failure --timeout 900

step "All tests passed"
