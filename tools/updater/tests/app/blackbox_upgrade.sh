#!/bin/bash
# Black-box run of the built program under Xvfb in simulator mode: click the
# install button where a user would, wait for the unit to be verified, save a
# screenshot of the finished window, quit with Q.
# Usage: blackbox_upgrade.sh PROGRAM SIMULATOR_SCRIPT FIRMWARE.bin [SCREENSHOT.png]
set -euo pipefail
program=$1 simulator=$2 firmware=$3 screenshot=${4:-}
# shellcheck source=SCRIPTDIR/../support/x11.sh
. "$(dirname "$0")/../support/x11.sh"

work=$(mktemp -d)
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    x11_stop_xvfb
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

x11_start_xvfb "$work" || fail "no X server"
export DFU_SIMULATOR_STATE_DIR="$work/unit" DFU_SIMULATOR_FIRMWARE="$firmware"
export TMPDIR="$work"
# A runtime folder and a lock folder of its own, so that the one-instance lock and the unit's
# lock do not meet another run's.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" KORVANE_UPGRADE_LOCK_DIR="$work/locks"

"$simulator" --dfu-util-command setup_prepared_config old_revision >/dev/null
"$program" -s >"$work/log" 2>&1 &
app_pid=$!

wait_for_log 'Result of execution test: status was ok and output: as expected' 20
wait_for_log 'entered B2: Conn. to (DFU-SE) dev. with diff. FW rev.' 30
window=$(x11_find_window 'Korvane Firmware Upgrade Tool' 30 "$app_pid") || fail "window not found"

# A second start of this user names the first and ends without touching the unit (offscreen:
# no message box to wait for).
second=0
QT_QPA_PLATFORM=offscreen "$program" -s >"$work/second" 2>&1 || second=$?
[ "$second" -eq 1 ] || fail "second start: exit status $second"
grep -qF "already running (process $app_pid)" "$work/second" ||
    fail "second start: $(cat "$work/second")"
# The icon for task bars, and the class that the desktop entry's StartupWMClass names.
# Several sizes, scaled with the screen's pixel ratio.
icons=$(xprop -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ')
[ "$(echo "$icons" | grep -o 'Icon' | wc -l)" -ge 4 ] || fail "window icons: '$icons'"
name=$(basename "$program")
xprop -id "$window" WM_CLASS | grep -qF "= \"$name\", \"$name\"" || fail "WM_CLASS is not $name"
x11_click_install "$window" || fail "could not click"
wait_for_log 'Install clicked' 10
wait_for_log 'entered B3: Upgrading FW' 10
wait_for_log 'entered B6: FW in dev. matches' 90

if [ -n "$screenshot" ]; then
    sleep 0.5 # let the last repaint reach the screen
    import -window "$window" "$screenshot"
fi

workdir=$(ls -d "$work"/upgrade_* 2>/dev/null | head -n 1)
[ -n "$workdir" ] || fail "no work directory while running"
x11_press_key "$window" q || fail "could not press Q"
wait "$app_pid" && status=0 || status=$?
app_pid=""
[ "$status" -eq 0 ] || fail "exit status $status"
[ ! -e "$workdir" ] || fail "work directory $workdir left behind"
grep -q 'Msg-handler reset' "$work/log" || fail "finish request not logged"
echo "PASS: upgrade in simulator mode ended in B6, exit status 0, work directory removed"
