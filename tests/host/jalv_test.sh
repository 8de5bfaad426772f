#!/usr/bin/env bash
# Runs the LV2 bundle in Debian's jalv, as a JACK client of a private dummy
# JACK server, for a few seconds; fails on any error jalv or the plug-in reports.
# Works as root or as a user, on a machine without sound hardware.
# Usage: jalv_test.sh <folder holding Tarnwick.lv2> <plug-in URI>
set -u
if [ "$#" -ne 2 ]; then
    echo "usage: $0 <folder holding Tarnwick.lv2> <plug-in URI>"; exit 2
fi
lv2dir="$(cd "$1" 2>/dev/null && pwd)" || { echo "no such folder: $1"; exit 1; }
uri="$2"
for tool in jackd jalv timeout; do
    command -v "$tool" > /dev/null || { echo "$tool is not installed"; exit 1; }
done

work="$(mktemp -d)"
jack_pid=""
cleanup()
{
    if [ -n "$jack_pid" ]; then
        kill "$jack_pid" 2>/dev/null
        for _ in $(seq 50); do kill -0 "$jack_pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$jack_pid" 2>/dev/null
        wait "$jack_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

export LV2_PATH="$lv2dir"
export HOME="$work"                      # the plug-in's settings and library stay private
export XDG_CONFIG_HOME="$work/.config"
export JACK_DEFAULT_SERVER="tarnwick-test-$$"
export JACK_NO_START_SERVER=1            # clients never start a server of their own
export JACK_NO_AUDIO_RESERVATION=1
unset DBUS_SESSION_BUS_ADDRESS           # no jackdbus, no device reservation over D-Bus

jackd -n "$JACK_DEFAULT_SERVER" --no-realtime --no-mlock -d dummy -r 48000 -p 256 > "$work/jackd.log" 2>&1 &
jack_pid=$!

# The server is up once its socket answers; jack_lsp is the probe when present.
ready=0
for _ in $(seq 100); do
    kill -0 "$jack_pid" 2>/dev/null || break
    if command -v jack_lsp > /dev/null; then
        jack_lsp > /dev/null 2>&1 && { ready=1; break; }
    elif grep -qi "dummy" "$work/jackd.log"; then
        sleep 1; ready=1; break
    fi
    sleep 0.1
done
if [ "$ready" -ne 1 ]; then
    echo "jackd did not start:"; cat "$work/jackd.log"; exit 1
fi

# jalv runs until it is interrupted; being stopped by timeout (124) is success.
# Its standard input stays open (jalv stops at the end of it) from a sleeper
# that is ended right after, so nothing is left running.
exec 3< <(sleep 60)
stdin_pid=$!
timeout -k 5 -s INT 5 jalv -n tarnwick-jalv "$uri" <&3 > "$work/jalv.log" 2>&1
rc=$?
exec 3<&-
kill "$stdin_pid" 2>/dev/null
cat "$work/jalv.log"
if [ "$rc" -ne 124 ] && [ "$rc" -ne 0 ]; then
    echo "jalv exited with $rc"; exit 1
fi
if ! grep -q "Block length" "$work/jalv.log"; then
    echo "jalv did not start the plug-in"; exit 1
fi
# ALSA's own notes about missing sound or MIDI hardware are not the plug-in's errors.
if grep -v "^ALSA lib " "$work/jalv.log" | grep -iE "error|failed|unable|segmentation|abort|assert"; then
    echo "jalv reported an error"; exit 1
fi
if ! kill -0 "$jack_pid" 2>/dev/null; then
    echo "jackd died while the plug-in ran:"; cat "$work/jackd.log"; exit 1
fi
echo "jalv ran the plug-in for 5 seconds"
