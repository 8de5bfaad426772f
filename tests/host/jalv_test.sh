#!/usr/bin/env bash
# Runs the LV2 bundle in Debian's jalv, as a JACK client of a dummy JACK server,
# for a few seconds; fails on any error jalv or the plug-in reports.
# Usage: jalv_test.sh <folder holding Tarnwick.lv2> <plug-in URI>
set -u
lv2dir="$1"; uri="$2"
work="$(mktemp -d)"
trap 'kill "$jack_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

export LV2_PATH="$lv2dir"
export HOME="$work"                      # the plug-in's settings and library stay private
export JACK_DEFAULT_SERVER="tarnwick-test-$$"
export JACK_NO_AUDIO_RESERVATION=1

jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 48000 -p 256 > "$work/jackd.log" 2>&1 &
jack_pid=$!
for _ in $(seq 100); do
    jack_lsp > /dev/null 2>&1 && break
    sleep 0.1
done
if ! jack_lsp > /dev/null 2>&1; then
    echo "jackd did not start:"; cat "$work/jackd.log"; exit 1
fi

# jalv runs until it is interrupted; being stopped by timeout (124) is success.
sleep 30 | timeout -s INT 5 jalv -n tarnwick-jalv "$uri" > "$work/jalv.log" 2>&1
rc=$?
cat "$work/jalv.log"
if [ "$rc" -ne 124 ] && [ "$rc" -ne 0 ]; then
    echo "jalv exited with $rc"; exit 1
fi
if ! grep -q "Block length" "$work/jalv.log"; then
    echo "jalv did not start the plug-in"; exit 1
fi
if grep -iE "error|failed|unable|segmentation|abort" "$work/jalv.log"; then
    echo "jalv reported an error"; exit 1
fi
echo "jalv ran the plug-in for 5 seconds"
