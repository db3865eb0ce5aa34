#!/bin/bash
# Black-box run of the built program under Xvfb in simulator mode: click the
# install button where a user would, wait for the unit to be verified, save a
# screenshot of the finished window, quit with Q.
# Usage: blackbox_upgrade.sh PROGRAM SIMULATOR_SCRIPT FIRMWARE.bin [SCREENSHOT.png]
set -euo pipefail
program=$1 simulator=$2 firmware=$3 screenshot=${4:-}

work=$(mktemp -d)
xvfb_pid="" app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    echo "--- program log (last 40 lines) ---" >&2
    tail -n 40 "$work/log" >&2 || true
    exit 1
}

# Waits until the log holds a line matching $1, for at most $2 seconds.
wait_for_log() {
    local deadline=$((SECONDS + $2))
    until grep -qF -- "$1" "$work/log"; do
        [ $SECONDS -lt $deadline ] || fail "no log line matching '$1' within $2 s"
        kill -0 "$app_pid" 2>/dev/null || fail "program ended early"
        sleep 0.2
    done
}

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
export QT_QPA_PLATFORM=xcb
export DFU_SIMULATOR_STATE_DIR="$work/unit" DFU_SIMULATOR_FIRMWARE="$firmware"
export TMPDIR="$work"
# A runtime folder of its own, so that the one-instance lock does not meet another run's.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

"$simulator" --dfu-util-command setup_prepared_config old_revision >/dev/null
"$program" -s >"$work/log" 2>&1 &
app_pid=$!

wait_for_log 'Result of execution test: status was ok and output: as expected' 20
wait_for_log 'entered B2: Conn. to (DFU-SE) dev. with diff. FW rev.' 30
window=$(xdotool search --sync --onlyvisible --name '^Korvane Firmware Upgrade Tool$' | head -n 1)
[ -n "$window" ] || fail "window not found"

# The install button lies at (207, 417), 250 x 40 layout pixels; Xvfb runs at 96 dpi, scale 1.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + 207 + 125)) $((Y + 417 + 20)) click 1
wait_for_log 'Install clicked' 10
wait_for_log 'entered B3: Upgrading FW' 10
wait_for_log 'entered B6: FW in dev. matches' 90

if [ -n "$screenshot" ]; then
    sleep 0.5 # let the last repaint reach the screen
    import -window "$window" "$screenshot"
fi

workdir=$(ls -d "$work"/upgrade_* 2>/dev/null | head -n 1)
[ -n "$workdir" ] || fail "no work directory while running"
xdotool windowfocus --sync "$window" key q
wait "$app_pid" && status=0 || status=$?
app_pid=""
[ "$status" -eq 0 ] || fail "exit status $status"
[ ! -e "$workdir" ] || fail "work directory $workdir left behind"
grep -q 'Msg-handler reset' "$work/log" || fail "finish request not logged"
echo "PASS: upgrade in simulator mode ended in B6, exit status 0, work directory removed"
