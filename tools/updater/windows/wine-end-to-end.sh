#!/bin/bash
# End to end under Wine and Xvfb: the Windows program, whose bundle carries the
# Windows dfu-util 0.9 and the virtual unit built as libusb-1.0.dll, upgrades an
# emulated unit through its window until the unit holds the image.
# Shares the helpers of the Linux end-to-end tests; only starting programs differs.
# Usage: BASE_WINEPREFIX=DIR wine-end-to-end.sh PROGRAM.EXE VIRTUAL-UNIT.EXE FIRMWARE WINE_RUN
set -uo pipefail
lib="$(dirname "$0")/../tests/end_to_end/end_to_end_lib.sh"
# shellcheck source=SCRIPTDIR/../tests/end_to_end/end_to_end_lib.sh
. "$lib"
# shellcheck source=SCRIPTDIR/wine-start.sh
. "$(dirname "$0")/wine-start.sh"
# shellcheck disable=SC2034 # firmware and app_pid are read by the shared helpers
program=$1 helper=$2 firmware=$3 wine_run=$4

# shellcheck disable=SC1003
windows_path() { echo "Z:$1" | tr / '\\'; }

e2e_work=$(mktemp -d "${TMPDIR:-/tmp}/wine_end_to_end.XXXXXX")
trap 'WINEPREFIX="$UPDATER_WINEPREFIX" wineserver -k 2>/dev/null; e2e_cleanup' EXIT
trap 'exit 1' TERM INT HUP
mkdir "$e2e_work/units"
export UPDATER_WINEPREFIX="$e2e_work/prefix"
wine_copy_prefix "$BASE_WINEPREFIX" "$UPDATER_WINEPREFIX"
export VIRTUAL_UNIT_DIR="Z:$e2e_work/units" VIRTUAL_UNIT_TRACE="Z:$e2e_work/trace"
: >"$e2e_work/trace"
log="$e2e_work/log"

unit() {
    "$wine_run" "$helper" "$@" >"$e2e_work/unit.out" 2>&1 ||
        fail "virtual-unit $*: $(cat "$e2e_work/unit.out")"
    tr -d '\r' <"$e2e_work/unit.out"
}

# A GUI program under Wine has a standard error only through cmd's redirection.
start_program() {
    : >"$log"
    "$wine_run" cmd /c "$(windows_path "$program")" -l "2>$(windows_path "$log")" \
        >"$e2e_work/stdout" &
    # shellcheck disable=SC2034
    app_pid=$!
    wait_for_log "$e2e_selftest_ok" 60
}

# Messages end with their (empty) source location here.
expect_button() {
    grep -F 'Download  ' "$log" | tail -n 1 | grep -qF "Download  $1" ||
        fail "install button not $1"
}

# Before the first Wine program: the session's desktop takes the display it finds.
start_xvfb
unset QT_QPA_PLATFORM
create_old_unit "$serial"
unit set "$serial" after_leave=return return_delay_ms=1500 >/dev/null
start_program
wait_for_log "$B2" 60
expect_button enabled
click_install
wait_for_log "$B3" 20 "$match_line"
wait_for_log "$B6" 300 "$match_line"
flash_equals_image "$serial"
echo "PASS: upgrade of a virtual unit through the window under Wine, flash equal to the image"
