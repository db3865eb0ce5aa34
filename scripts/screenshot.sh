#!/bin/bash
# Starts the built program under Xvfb in simulator mode and saves a PNG of its
# window, as README.md shows it. Usage: screenshot.sh [OUT.png] [CONFIG]
# CONFIG is a prepared simulator configuration (default: no_device).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/window.png}
config=${2:-no_device}
program=build/bin/korvane-upgrade
simulator=tools/updater/simulator/dfu-util_simulator.sh
[ -x "$program" ] || { echo "build the program first (./scripts/start.sh or cmake --build --preset default)" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid="" app_pid=""
trap '[ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null; [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")" QT_QPA_PLATFORM=xcb DFU_SIMULATOR_STATE_DIR="$work/unit"
export DFU_SIMULATOR_FIRMWARE=build/tools/updater/software/resources/firmware.bin

"$simulator" --dfu-util-command setup_prepared_config "$config" >/dev/null
"$program" -s >"$work/log" 2>&1 &
app_pid=$!
window=$(xdotool search --sync --onlyvisible --name '^Korvane Firmware Upgrade Tool$' | head -n 1)
# Give the state machine time to settle on the configuration's state.
for _ in $(seq 100); do grep -q 'SM_B: entered' "$work/log" && break; sleep 0.1; done
sleep "${SCREENSHOT_SETTLE:-3}"
mkdir -p "$(dirname "$out")"
import -window "$window" "$out"
echo "saved $out"
