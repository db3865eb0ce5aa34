#!/bin/bash
# Starts the built program under Xvfb in simulator mode and saves a PNG of its
# window, as README.md shows it.
# Usage: screenshot.sh [--force] OUT.png [CONFIG] [ACTION] [UNTIL]
# OUT.png is taken from the current folder when relative. A file that git tracks
# (docs/window.png, …) is only overwritten with --force.
# CONFIG is a prepared simulator configuration (default: no_device).
# ACTION is done once the window has settled on CONFIG:
#   none            nothing (default)
#   install         click the install button once it is enabled
#   install-unplug  the same, and take the unit away as soon as the download ends
#   held            hold the unit's lock from the start, as another program of ours would
# UNTIL is an extended regular expression of a log line written after ACTION (or after the
# start) to wait for before the picture (default: the first state the machine enters).
# SCREENSHOT_SETTLE seconds (default 3) pass after it.
set -euo pipefail
usage() {
    echo "usage: $0 [--force] OUT.png [CONFIG] [none|install|install-unplug|held] [UNTIL]" >&2
    exit 2
}
force=0
if [ "${1:-}" = --force ]; then
    force=1
    shift
fi
if [ $# -lt 1 ] || [ -z "$1" ]; then usage; fi
out=$1
case $out in /*) ;; *) out=$PWD/$out ;; esac
config=${2:-no_device}
action=${3:-none}
until_line=${4:-SM_B: entered}
cd "$(dirname "$0")/.."
if [ "$force" = 0 ] && [ -e "$out" ] &&
    git ls-files --error-unmatch -- "$out" >/dev/null 2>&1; then
    echo "$out is tracked by git: not overwritten (--force overwrites it)" >&2
    exit 1
fi
program=build/bin/korvane-upgrade
export UPDATER_WINDOW_LAYOUT=${UPDATER_WINDOW_LAYOUT:-build/window_layout.sh}
simulator=tools/updater/simulator/dfu-util_simulator.sh
[ -x "$program" ] || { echo "build the program first (./scripts/start.sh or cmake --build --preset default)" >&2; exit 1; }
case $action in
none | install | install-unplug | held) ;;
*) echo "unknown action: $action (none, install, install-unplug, held)" >&2; exit 2 ;;
esac
# shellcheck source=SCRIPTDIR/../tools/updater/tests/support/x11.sh
. tools/updater/tests/support/x11.sh

work=$(mktemp -d)
app_pid=""
holder_pid=""
cleanup() {
    if [ -n "$holder_pid" ]; then kill "$holder_pid" 2>/dev/null || true; fi
    # The program is waited for: the next start would find its instance lock still taken.
    if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null && wait "$app_pid" || true; fi
    x11_stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
x11_start_xvfb "$work" || exit 1
export DFU_SIMULATOR_STATE_DIR="$work/unit"
export DFU_SIMULATOR_FIRMWARE=build/tools/updater/software/resources/firmware.bin

# Waits up to $2 tenths of a second for a line matching $1 after line $3 of the log.
wait_for_log() {
    local _
    for _ in $(seq "$2"); do
        tail -n +"$(($3 + 1))" "$work/log" | grep -Eq -- "$1" && return 0
        sleep 0.1
    done
    echo "no log line matching '$1' came" >&2
    return 1
}

"$simulator" --dfu-util-command setup_prepared_config "$config" >/dev/null
if [ "$action" = held ]; then
    # The lock of the simulator's first unit, in a folder of this run only.
    export KORVANE_UPGRADE_LOCK_DIR="$work/locks"
    mkdir -m 700 "$KORVANE_UPGRADE_LOCK_DIR"
    lock=$KORVANE_UPGRADE_LOCK_DIR/unit-305A37713233.lock
    # The holder is the sleep itself, so that ending it lets the lock go.
    (
        exec 9>"$lock"
        flock -x 9
        exec sleep 600
    ) </dev/null >/dev/null 2>&1 &
    holder_pid=$!
    while flock -n "$lock" true; do sleep 0.1; done
    printf '%s 1\n' "$holder_pid" >"$lock"
fi
"$program" -s >"$work/log" 2>&1 &
app_pid=$!
window=$(x11_find_window 'Korvane Firmware Upgrade Tool' 60 "$app_pid")
# Give the state machine time to settle on the configuration's state.
wait_for_log 'SM_B: entered' 100 0 || true

mark=0
if [ "$action" = install ] || [ "$action" = install-unplug ]; then
    wait_for_log 'Download  enabled' 300 0
    mark=$(wc -l <"$work/log")
    x11_click_install "$window"
    if [ "$action" = install-unplug ]; then
        wait_for_log 'sig_FwDownloaded' 600 "$mark"
        "$simulator" --dfu-util-command setup_prepared_config no_device >/dev/null
    fi
fi
wait_for_log "$until_line" 900 "$mark"
sleep "${SCREENSHOT_SETTLE:-3}"
mkdir -p "$(dirname "$out")"
import -window "$window" "$out"
echo "saved $out"
