#!/usr/bin/env bash
# Runs one concern of the Ardour tests: a real Ardour 7 session, driven headless
# by ardour7-lua on the dummy audio backend, with Tarnwick on MIDI tracks.
# Usage: ardour_test.sh <lv2|vst3> <concern> <plug-in bundle> <work folder>
#
# The bundle is copied into a private plug-in folder and Ardour runs with a
# private HOME inside the work folder, so the user's plug-ins, settings and
# preset library are never touched. Every Ardour run is under gdb and a time
# limit: a hang fails; a crash with a Tarnwick frame, or without a backtrace,
# fails; a crash wholly inside Ardour's own code (Ardour 7.3 has a few when it
# is driven headless) is tried again twice and then reported as Ardour's.
set -u
if [ "$#" -ne 4 ]; then
    echo "usage: $0 <lv2|vst3> <concern> <plug-in bundle> <work folder>"; exit 2
fi
format="$1"; concern="$2"; bundle="$3"; work="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ardour_lib=/usr/lib/ardour7

# Ardour missing is a failure, not a skip: scripts/deps.sh installs it.
for tool in "$ardour_lib/luasession" gdb timeout python3; do
    if ! command -v "$tool" > /dev/null && [ ! -x "$tool" ]; then
        echo "FAIL: $tool is not installed (scripts/deps.sh installs Ardour and gdb)"; exit 1
    fi
done
[ -d "$bundle" ] || { echo "FAIL: no plug-in bundle at $bundle"; exit 1; }

run_dir="$work/$format-$concern"
rm -rf "$run_dir"
mkdir -p "$run_dir/home/.config/ardour7" "$run_dir/lv2" "$run_dir/home/.vst3"
# A concern that starts from a checked-in project (one an earlier version
# saved) finds it in projects/<concern>-<format>.
if [ -d "$here/projects/$concern-$format" ]; then
    cp -r "$here/projects/$concern-$format" "$run_dir/project"
fi
export HOME="$run_dir/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY

# The dummy backend is hidden in release builds unless the user's config shows it.
cat > "$HOME/.config/ardour7/config" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="verbose-plugin-scan" value="0"/>
    <Option name="discover-plugins-on-start" value="1"/>
    <Option name="plugin-scan-timeout" value="900"/>
  </Config>
</Ardour>
XML

case "$format" in
    lv2)
        cp -r "$bundle" "$run_dir/lv2/"
        export LV2_PATH="$run_dir/lv2:/usr/lib/lv2"      # Ardour's own plug-ins are in /usr/lib/lv2
        ;;
    vst3)
        cp -a "$bundle" "$HOME/.vst3/"
        # Ardour lists a VST3 plug-in once its own scanner has indexed the bundle.
        if ! LD_LIBRARY_PATH="$ardour_lib" timeout -k 5 60 "$ardour_lib/ardour-vst3-scanner" -f -q \
                "$HOME/.vst3/$(basename "$bundle")" > "$run_dir/vst3-scan.log" 2>&1; then
            echo "FAIL: Ardour's VST3 scanner could not index the bundle:"; cat "$run_dir/vst3-scan.log"; exit 1
        fi
        # Ardour takes the index only when it is newer than the plug-in.
        sleep 1; touch "$HOME/.cache/ardour7/vst/"*.v3i 2>/dev/null
        export LV2_PATH="/usr/lib/lv2"
        ;;
    *) echo "unknown format $format"; exit 2 ;;
esac

export LD_LIBRARY_PATH="$ardour_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export ARDOUR_DATA_PATH=/usr/share/ardour7 ARDOUR_CONFIG_PATH=/etc/ardour7
export ARDOUR_DLL_PATH="$ardour_lib" VAMP_PATH="$ardour_lib/vamp"
export TARNWICK_ARDOUR_FORMAT="$format" TARNWICK_ARDOUR_RUN="$run_dir"

# One Ardour process: the Lua driver runs one step of the concern (a concern
# that reopens its project runs Ardour more than once). Prints the outcome:
# ok, hang, died, crash-tarnwick, crash-ardour. A crash is attributed from its
# core file (written into the run folder); where the system sends core files
# elsewhere, the step runs again under gdb, which prints the backtrace itself.
ulimit -c unlimited 2>/dev/null
run_ardour()
{
    local step="$1" under_gdb="$2" log="$run_dir/ardour-$1.log" rc
    rm -f "$run_dir"/core "$run_dir"/core.*
    if [ "$under_gdb" = 1 ]; then
        ( cd "$run_dir" && TARNWICK_ARDOUR_STEP="$step" timeout -k 10 "$limit" \
            gdb -q -batch -nx -iex "set debug-file-directory /nonexistent" -iex "set debuginfod enabled off" \
                -ex "set pagination off" -ex "set confirm off" \
                -ex "handle SIGPIPE SIGUSR1 SIGUSR2 SIG32 SIG33 SIG34 SIG35 nostop noprint pass" \
                -ex run -ex "echo \n==== backtrace\n" -ex bt \
                --args "$ardour_lib/luasession" "$here/tarnwick.lua" ) > "$log" 2>&1
        rc=$?
        grep -q "received signal" "$log" && rc=139
    else
        ( cd "$run_dir" && TARNWICK_ARDOUR_STEP="$step" timeout -k 10 "$limit" \
            "$ardour_lib/luasession" "$here/tarnwick.lua" ) > "$log" 2>&1
        rc=$?
    fi
    if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then echo hang; return; fi
    if [ "$rc" -le 128 ]; then
        if grep -q "^TARNWICK-LUA-DONE" "$log"; then echo ok; else echo died; fi
        return
    fi
    if [ "$under_gdb" != 1 ]; then
        local core
        core="$(ls "$run_dir"/core "$run_dir"/core.* 2>/dev/null | head -1)"
        if [ -z "$core" ]; then echo crash-nocore; return; fi
        { echo "received signal (exit status $rc)"; echo "==== backtrace"
          gdb -q -batch -nx -iex "set debug-file-directory /nonexistent" -iex "set debuginfod enabled off" \
              -ex bt "$ardour_lib/luasession" "$core" 2>&1; } >> "$log"
        rm -f "$core"
    fi
    # Tarnwick is one shared object with JUCE inside it.
    local trace
    trace="$(sed -n '/^==== backtrace/,$p' "$log" | grep '^#')"
    if [ -z "$trace" ] || grep -qiE "Tarnwick|juce|Voyager" <<< "$trace"; then
        echo crash-tarnwick
    else
        echo crash-ardour
    fi
}

limit="${TARNWICK_ARDOUR_TIMEOUT:-90}"
steps="$(awk -v c="$concern" '
    $0 ~ "^-- steps " c ":" { sub("^-- steps " c ":[ ]*", ""); print; exit }' "$here/tarnwick.lua")"
[ -n "$steps" ] || { echo "unknown concern: $concern"; exit 2; }

ardour_notice=""
under_gdb=0
for step in $steps; do
    # A step that is tried again starts from the project as it was before it.
    rm -rf "$run_dir/project.before-step"
    [ -d "$run_dir/project" ] && cp -a "$run_dir/project" "$run_dir/project.before-step"
    for attempt in 1 2 3; do
        if [ "$attempt" -gt 1 ]; then
            rm -rf "$run_dir/project"
            [ -d "$run_dir/project.before-step" ] && cp -a "$run_dir/project.before-step" "$run_dir/project"
        fi
        outcome="$(run_ardour "$step" "$under_gdb")"
        log="$run_dir/ardour-$step.log"
        [ "$outcome" = ok ] || cp "$log" "$log.attempt$attempt"   # kept for the record
        case "$outcome" in
            ok)
                # Ardour 7.3 now and then finishes its plug-in discovery without
                # a plug-in it has indexed; a fresh start finds it.
                if grep -q "^FAIL: .*NOT-LISTED" "$log" && [ "$attempt" -lt 3 ]; then
                    echo "---- step $step, attempt $attempt: Ardour's discovery missed a plug-in; starting again"
                    continue
                fi
                if [ "${unattributed:-0}" = 1 ]; then
                    echo "FAIL: step $step: crashed once without a backtrace, then ran"; exit 1
                fi
                break ;;
            crash-ardour)
                echo "---- step $step, attempt $attempt: Ardour crashed in its own code:"
                sed -n '/^==== backtrace/,$p' "$log" | grep '^#' | head -25
                if [ "$attempt" -eq 3 ]; then
                    ardour_notice="$step"; break
                fi
                ;;
            crash-nocore)
                echo "---- step $step, attempt $attempt: crashed, and the system kept no core file here;"
                echo "---- running it again under gdb to see where it crashes"
                if [ "$attempt" -eq 3 ]; then
                    echo "FAIL: step $step: a crash without a backtrace"; exit 1
                fi
                under_gdb=1; unattributed=1; continue ;;
            hang)
                echo "FAIL: step $step: Ardour did not finish in time (hang)"; tail -40 "$log"; exit 1 ;;
            crash-tarnwick)
                echo "FAIL: step $step: crash with a Tarnwick frame or without a backtrace:"
                sed -n '/received signal/,$p' "$log" | head -60; exit 1 ;;
            *)
                echo "FAIL: step $step: Ardour stopped before the script finished:"; tail -40 "$log"; exit 1 ;;
        esac
    done
    if [ -n "$ardour_notice" ]; then
        echo "NOTICE: Ardour 7.3 crashed three times in its own code at step $ardour_notice;"
        echo "NOTICE: that is Ardour's fault, not Tarnwick's. The concern is not checked further."
        exit 0
    fi
    grep -E "^(INFO|FAIL):" "$log"
    if grep -q "^FAIL:" "$log"; then exit 1; fi
    # What only the saved project shows (the plug-in's own state) is checked
    # after each step; between steps it may also prepare the project.
    python3 "$here/check_state.py" "$format" "$concern" "$run_dir" "$step" || exit 1
done
echo "PASS: $format $concern"
