#!/bin/bash
# The Windows program under Wine and Xvfb: silent install, start-up with the
# bundle extracted and the tool's self-test passing, the 665 x 517 window (and
# a screenshot of it), exit 0 on Q, the simulator without bash, silent
# uninstall. Every wait is a bounded loop on a file, a log line or a window;
# every Wine session waits for the previous one to end.
# Usage: wine-tests.sh SETUP.EXE BASE_WINEPREFIX WORKDIR
set -eu
setup=$1 base_prefix=$2 work=$3
title="Korvane Firmware Upgrade Tool"
rm -rf "$work" && mkdir -p "$work"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# shellcheck source=SCRIPTDIR/wine-start.sh
. "$(dirname "$0")/wine-start.sh"
wine_copy_prefix "$base_prefix" "$WINEPREFIX"
dir="$WINEPREFIX/drive_c/Program Files/$title"
temp="$WINEPREFIX/drive_c/users/$(id -un)/Temp"
rm -rf "$temp" && mkdir -p "$temp" # work directories of build-time runs stay out
# shellcheck source=SCRIPTDIR/../tests/support/x11.sh
. "$(dirname "$0")/../tests/support/x11.sh"
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    wine_end_session
    x11_stop_xvfb
}
trap cleanup EXIT
failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# wait_for SECONDS COMMAND...: true once COMMAND succeeds, false after SECONDS.
wait_for() {
    limit=$(($1 * 10)); shift
    i=0
    while [ $i -lt $limit ]; do "$@" && return 0; sleep 0.1; i=$((i + 1)); done
    return 1
}
logged() { grep -qF "$2" "$1"; }
test_not() { ! "$@"; }
gone() { ! kill -0 "$1" 2>/dev/null; }

x11_start_xvfb "$work" || { echo "FAIL: Xvfb did not start"; exit 1; }
unset QT_QPA_PLATFORM # the Windows program has only its own platform plugin

# --- silent install -----------------------------------------------------------
wine_retrying wine "$setup" /S
if wait_for 60 test -f "$dir/uninstall.exe" && test -f "$dir/korvane-upgrade.exe" &&
   test -f "$dir/platforms/qwindows.dll" && test -f "$dir/driver/korvane-dfu-winusb.inf" &&
   ls "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/$title.lnk" >/dev/null 2>&1; then
    pass "silent install into Program Files with a Start-menu entry"
else
    fail "silent install: files missing in $dir"
fi

# --- start-up, window, Q ------------------------------------------------------
# A GUI program under Wine gets no standard error of its own: cmd's redirection
# gives it one, as on Windows, and -l copies every message there.
run_program() { # LOG ARGS...
    log=$1; shift
    : >"$log"
    app_pid=""
    cd "$dir" 2>/dev/null || { fail "no program folder $dir"; return 0; }
    wine_start_background "$log.wine" "$log" \
        wine cmd /c korvane-upgrade.exe -l "$@" "2>Z:$(echo "$log" | tr / '\\')"
    cd "$work"
    app_pid=$wine_pid
}
# Without a window manager Wine does not always take the focus at once: try
# again, a bounded number of times, until the window is gone.
press_q() { # WINDOW
    for _ in 1 2 3 4 5 6; do
        x11_press_key "$1" q 2>/dev/null
        wait_for 5 test_not has_window && return 0
    done
    return 1
}
window_id() { xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1; }
has_window() { [ -n "$(window_id)" ]; }

run_program "$work/program.log"
if wait_for 60 logged "$work/program.log" "SM_B: entered B1"; then
    pass "the program starts and its state machine runs"
else
    fail "no 'SM_B: entered B1' within 60 s"; sed 's/^/  | /' "$work/program.log"
fi
for name in dfu-util.exe libusb-1.0.dll firmware.dfu firmware.bin; do
    logged "$work/program.log" "Extracted  \"$name\"" || fail "$name was not extracted"
done
if ls "$temp"/upgrade_*/dfu-util.exe "$temp"/upgrade_*/libusb-1.0.dll >/dev/null 2>&1; then
    pass "the bundle is extracted into the work directory"
else
    fail "no dfu-util.exe and libusb-1.0.dll in $temp/upgrade_*"
fi
if logged "$work/program.log" "Result of execution test: status was ok and output: as expected"; then
    pass "dfu-util.exe self-test with CR-LF output"
else
    fail "self-test:"; grep -F "Result of execution test" "$work/program.log" | sed 's/^/  | /'
fi
if window=$(x11_find_window "$title" 30 "$app_pid"); then
    geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
    [ "$geometry" = "665x517" ] && pass "window is 665 x 517" || fail "window is $geometry, not 665x517"
    sleep 2 # let the first frames settle before the picture
    import -window "$window" "$work/window.png" 2>/dev/null && pass "screenshot $work/window.png" ||
        fail "no screenshot"
    press_q "$window" || true
else
    fail "no visible window named '$title'"
fi
work_dir_left() { ls -d "$temp"/upgrade_* >/dev/null 2>&1; }
if ! wait_for 30 test_not has_window; then
    fail "the window is still shown after Q"
elif ! wait_for 30 test_not work_dir_left; then
    fail "after Q the work directory is left: $(ls -d "$temp"/upgrade_*)"
else
    pass "Q closes the window and the work directory is removed"
fi
if wait_for 30 gone "$app_pid"; then
    wait "$app_pid" && status=0 || status=$?
    [ "$status" = 0 ] && pass "exit status 0 after Q" || fail "exit status $status after Q"
else
    fail "the process did not end within 30 s of Q"
fi
wine_end_session
app_pid=""

# --- simulator without bash ---------------------------------------------------
run_program "$work/simulator.log" -s
if wait_for 60 logged "$work/simulator.log" "Simulator not available: no bash found on PATH"; then
    pass "simulator mode says it is not available without bash"
else
    fail "no 'Simulator not available' line"
fi
wait_for 30 has_window && press_q "$(window_id)" || true
wait_for 30 gone "$app_pid" || true
wine_end_session
app_pid=""

# --- silent uninstall ---------------------------------------------------------
wine_retrying wine "$dir/uninstall.exe" /S
if wait_for 60 test ! -e "$dir/korvane-upgrade.exe" && wait_for 30 test ! -e "$dir"; then
    pass "silent uninstall removes the folder"
else
    fail "silent uninstall left: $(ls "$dir" 2>/dev/null | tr '\n' ' ')"
fi
ls "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/$title.lnk" >/dev/null 2>&1 &&
    fail "Start-menu entry left" || pass "Start-menu entry removed"

[ "$failures" = 0 ] && echo "All Wine tests passed" || { echo "$failures Wine test(s) failed"; exit 1; }
