#!/bin/bash
# Quitting, signals, a lost X server, a second instance and no display, against the built
# program with its bundled dfu-util and a virtual unit with real erase and programming times:
# no write is cut short, and the program ends with no work directory left.
# Usage: quit_safety.sh CASE PROGRAM VIRTUAL_UNIT_HELPER VIRTUAL_LIBUSB_DIR FIRMWARE.bin CLOSE_WINDOW
set -uo pipefail
case_name=$1
close_window=${6:-}
shift
. "$(dirname "$0")/end_to_end_lib.sh"
e2e_init "$@"

readonly downloading='SM_A: /sig_FwDownloading'
readonly downloaded='SM_A: /sig_FwDownloaded'
readonly asked='Asking before quitting: writing is in progress'
readonly question_title='Writing firmware'

expect_ended_clean() { # expected exit status
    [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"
    [ -z "$(work_dir)" ] || fail "work directory left behind: $(work_dir)"
}

# An old unit of the right product, offered, clicked, and its download under way.
start_download() {
    create_old_unit "$serial"
    unit set "$serial" after_leave=return return_delay_ms=1500 timing=1
    start_program
    wait_for_log "$B2" 60
    click_install
    wait_for_log "$downloading" 30 "$match_line"
    download_line=$match_line
}

# The question's window, once shown.
find_question() {
    x11_find_window "$question_title" 30 || fail "question '$question_title' not shown"
}

ask_to_finish() { # q, Escape or close
    find_window
    if [ "$1" = close ]; then
        [ -n "$close_window" ] || {
            echo "SKIP: built without Xlib, no way to close the window"
            exit $e2e_skip
        }
        "$close_window" "$window" || fail "could not close the window"
    else
        x11_press_key "$window" "$1" || fail "could not press $1"
    fi
}

# Quitting during a download: $1 how (q, Escape, close), $2 the answer by keyboard (Return:
# the default, keep writing; Escape: the same; d: quit when done).
finish_during_download() {
    start_download
    ask_to_finish "$1"
    wait_for_log "$asked" 20 "$download_line"
    local question
    question=$(find_question)
    x11_press_key "$question" "$2" || fail "could not answer $2"
    if [ "$2" = d ]; then
        wait_for_log 'Will quit when writing is done' 20 "$download_line"
        wait_for_end 300
        grep -qF "$B6" "$log" || fail "the program ended before the check"
        expect_ended_clean 0
    else
        wait_for_log 'Keep writing' 20 "$download_line"
        wait_for_log "$B6" 300 "$download_line"
        kill -0 "$app_pid" 2>/dev/null || fail "the program ended although asked to keep writing"
        quit_program
    fi
    grep -qF 'Oops, SM_A not dead yet' "$log" && fail "the worker was killed"
    [ "$(grep -cF "$downloaded" "$log")" -eq 1 ] || fail "download did not end once"
    flash_equals_image "$serial"
}

case_quit_key_during_download() { finish_during_download q Return; }
case_escape_during_download() { finish_during_download Escape d; }
case_close_during_download() { finish_during_download close Escape; }

# A signal during a download: $1 the signal, $2 the exit status it asks for, $3 "group" to send
# it to the program's whole process group, as the terminal's Ctrl+C and hang-up do.
signal_during_download() {
    local target=$app_pid
    if [ "${3-}" = group ]; then
        target=-$app_pid
    fi
    kill -"$1" -- "$target"
    wait_for_log "Writing is in progress: will quit with $2" 20 "$download_line"
    wait_for_end 300
    grep -qF "$downloaded" "$log" || fail "the program ended before the download"
    expect_ended_clean "$2"
    flash_equals_image "$serial"
}

case_sigterm_during_download() {
    start_download
    signal_during_download TERM 143
}

# The program leads a process group of its own, as a shell with job control starts it.
case_ctrl_c_during_download() {
    e2e_launcher=setsid
    start_download
    signal_during_download INT 130 group
}
case_hang_up_during_download() {
    e2e_launcher=setsid
    start_download
    signal_during_download HUP 129 group
}

# A signal while start-up runs is kept and ends the program once its event loop runs.
case_sigterm_during_startup() {
    create_old_unit "$serial"
    # Listings as slow as with units on a disk: the signal lands while start-up still lists.
    unit set "$serial" slow_listing_ms=100
    start_xvfb
    TMPDIR="$e2e_work/tmp" LD_LIBRARY_PATH="$vu_lib_dir" "$program" >"$e2e_work/stdout" 2>"$log" &
    app_pid=$!
    local deadline=$((SECONDS + 30))
    until [ -n "$(work_dir)" ]; do
        [ $SECONDS -lt $deadline ] || fail "no work directory made"
        sleep 0.05
    done
    kill -TERM "$app_pid"
    wait_for_end 30
    expect_ended_clean 143
    grep -qF 'Ending on signal 15' "$log" || fail "the signal was not taken in"
    grep -qF 'Download  enabled' "$log" && fail "the upgrade was offered after the signal"
    [ "$(trace_count "$erase")" -eq 0 ] || fail "the unit was erased"
}

case_click_then_quit() {
    create_old_unit "$serial"
    unit set "$serial" after_leave=return return_delay_ms=1500 timing=1
    start_program
    wait_for_log "$B2" 60
    click_install
    x11_press_key "$window" q || fail "could not press Q"
    # Should the write have started in between, let it finish and end by itself.
    local question
    if grep -qF "$downloading" "$log"; then
        question=$(find_question)
        x11_press_key "$question" d
    fi
    wait_for_end 300
    expect_ended_clean 0
    unit dump-flash "$serial" "$e2e_work/flash.bin" --size "$(stat -c %s "$firmware")"
    if grep -qF "$downloading" "$log"; then
        cmp -s "$firmware" "$e2e_work/flash.bin" || fail "a started write was not completed"
    else
        cmp -s "$e2e_work/old.bin" "$e2e_work/flash.bin" || fail "written without a download"
        [ "$(trace_count "$erase")" -eq 0 ] || fail "the unit was erased"
    fi
}

case_a_key_in_b9() {
    create_old_unit "$serial" --blank-otp
    start_program
    wait_for_log "$B9" 60
    find_window
    x11_press_key "$window" a || fail "could not press A"
    x11_click_install "$window" || fail "could not click"
    wait_for_trace "$serial open" $(($(trace_count "$serial open") + 8)) 60
    expect_no_log 'Download  enabled'
    expect_no_log 'Install clicked'
    expect_no_log "$B3"
    [ "$(trace_count "$erase")" -eq 0 ] || fail "the unit was erased"
    quit_program
}

case_x_lost_idle() {
    create_old_unit "$serial"
    start_program
    wait_for_log "$B2" 60
    x11_stop_xvfb
    local started=$SECONDS
    wait_for_end 30
    [ $((SECONDS - started)) -le 5 ] || fail "shutdown took $((SECONDS - started)) s"
    [ -z "$(work_dir)" ] || fail "work directory left behind"
    [ "$(trace_count "$erase")" -eq 0 ] || fail "the unit was erased"
}

case_x_lost_during_download() {
    start_download
    x11_stop_xvfb
    wait_for_end 300
    grep -qF 'Writing is in progress: waiting for it before ending' "$log" ||
        fail "the program did not wait for the write"
    [ -z "$(work_dir)" ] || fail "work directory left behind"
    flash_equals_image "$serial"
}

case_second_instance() {
    create_old_unit "$serial"
    start_program
    wait_for_log "$B2" 60
    find_window
    local opens second box deadline=$((SECONDS + 30))
    opens=$(trace_count "$serial open")
    TMPDIR="$e2e_work/tmp" LD_LIBRARY_PATH="$vu_lib_dir" "$program" \
        >"$e2e_work/second.out" 2>"$e2e_work/second.err" &
    second=$!
    box=""
    until [ -n "$box" ]; do
        [ $SECONDS -lt $deadline ] || fail "the second instance showed no message"
        box=$(xdotool search --onlyvisible --pid "$second" 2>/dev/null | head -n 1)
        [ -n "$box" ] || sleep 0.2
    done
    x11_press_key "$box" Return
    local code=0
    wait "$second" || code=$?
    [ "$code" -ne 0 ] || fail "the second instance ended with status 0"
    grep -qF 'already running' "$e2e_work/second.err" || fail "no message on standard error"
    grep -qF 'Will use real device' "$e2e_work/second.err" && fail "the second instance started up"
    # The first one's polls go on; the second one opened nothing.
    [ "$(work_dir | grep -c .)" -eq 1 ] || fail "the second instance left its work directory"
    [ "$(trace_count "$serial open")" -ge "$opens" ] || fail "trace went back"
    quit_program
}

case_no_display() {
    create_old_unit "$serial"
    local code=0
    env -u WAYLAND_DISPLAY DISPLAY=:99999 QT_QPA_PLATFORM=xcb TMPDIR="$e2e_work/tmp" \
        LD_LIBRARY_PATH="$vu_lib_dir" timeout 60 "$program" >"$e2e_work/stdout" 2>"$log" ||
        code=$?
    [ "$code" -eq 1 ] || fail "exit status $code, expected 1"
    grep -qF 'no display could be opened' "$log" || fail "no clear message"
    [ -z "$(work_dir)" ] || fail "work directory left behind"
    [ "$(trace_count "$serial open")" -eq 0 ] || fail "a unit was opened"
}

declare -F "case_$case_name" >/dev/null || fail "unknown case $case_name"
"case_$case_name"
echo "PASS: $case_name"
