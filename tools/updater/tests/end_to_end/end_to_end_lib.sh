# shellcheck shell=bash disable=SC2034
# Shared by the end-to-end cases: a private X server, the built program whose bundled dfu-util
# reaches virtual units through our libusb, waits on the program's log, real clicks, and the
# final quit. Source it, then call e2e_init PROGRAM HELPER VU_LIB_DIR FIRMWARE.

# shellcheck source=SCRIPTDIR/../support/x11.sh
. "$(dirname "${BASH_SOURCE[0]}")/../support/x11.sh"
# shellcheck source=SCRIPTDIR/../support/fast_temp_folder.sh
. "$(dirname "${BASH_SOURCE[0]}")/../support/fast_temp_folder.sh"

readonly e2e_skip=77
readonly e2e_title='Korvane Firmware Upgrade Tool'
readonly e2e_selftest_ok='Result of execution test: status was ok and output: as expected'

# The unit every case starts with, and the log lines of the upgrade machine's states.
readonly serial=3276368A3036
readonly B1='entered B1: No (DFU-SE) dev. conn.'
readonly B2='entered B2: Conn. to (DFU-SE) dev. with diff. FW rev.'
readonly B3='entered B3: Upgrading FW'
readonly B6='entered B6: FW in dev. matches'
readonly B7='entered B7: FW in dev. differs'
readonly B8='entered B8: Invalid (DFU-SE) dev. conn.'
readonly B9='entered B9: Conn. to (DFU-SE) dev. with Empty OTP.'
readonly erase='cmd=41' # a DfuSe erase command reaching a unit

e2e_work="" e2e_units="" app_pid="" window=""
match_line=0 # line number of the last wait_for_log match, read by the cases

e2e_cleanup() {
    [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null
    x11_stop_xvfb
    [ -n "$e2e_work" ] && [ -z "${E2E_KEEP:-}" ] && rm -rf "$e2e_work"
    [ -n "$e2e_units" ] && [ -z "${E2E_KEEP:-}" ] && rm -rf "$e2e_units"
    return 0
}

fail() {
    echo "FAIL: $*" >&2
    if [ -s "$e2e_work/log" ]; then
        echo "--- program log (last 60 lines) ---" >&2
        tail -n 60 "$e2e_work/log" >&2
    fi
    exit 1
}

e2e_init() {
    program=$1 helper=$2 vu_lib_dir=$3 firmware=$4
    local tool
    for tool in Xvfb xdotool; do
        command -v "$tool" >/dev/null || {
            echo "SKIP: $tool is not installed"
            exit $e2e_skip
        }
    done
    for tool in "$program" "$helper" "$vu_lib_dir/libusb-1.0.so.0" "$firmware"; do
        [ -e "$tool" ] || fail "$tool does not exist (not built?)"
    done
    e2e_work=$(mktemp -d "${TMPDIR:-/tmp}/end_to_end.XXXXXX")
    trap e2e_cleanup EXIT
    trap 'exit 1' TERM INT HUP
    e2e_units=$(mktemp -d "$(fast_temp_folder)/end_to_end_units.XXXXXX") || fail "no folder for the units"
    mkdir "$e2e_work/tmp"
    mkdir -m 700 "$e2e_work/runtime"
    export XDG_RUNTIME_DIR="$e2e_work/runtime" KORVANE_UPGRADE_LOCK_DIR="$e2e_work/locks"
    export VIRTUAL_UNIT_DIR="$e2e_units" VIRTUAL_UNIT_TRACE="$e2e_work/trace"
    unset VIRTUAL_UNIT_TIMING
    # E2E_LEAVE=dropped: every unit jumps to its firmware without answering the leave request.
    case ${E2E_LEAVE:-answered} in
    dropped) export VIRTUAL_UNIT_LEAVE=dropped ;;
    answered) unset VIRTUAL_UNIT_LEAVE ;;
    *) fail "E2E_LEAVE must be answered or dropped, not $E2E_LEAVE" ;;
    esac
    : >"$e2e_work/trace"
    log="$e2e_work/log"
}

unit() {
    "$helper" "$@" || fail "virtual-unit $*"
}

# Offset of the firmware-information block in an image (its begin marker).
info_block_offset() {
    local at
    at=$(LC_ALL=C grep -obUaP -m1 '\x12\x47\x23\x01' "$1" | head -n 1 | cut -d: -f1)
    [ -n "$at" ] || fail "no information block in $1"
    echo "$at"
}

# The product type the embedded image is for.
desired_type() {
    od -An -tu1 -j $(($(info_block_offset "$firmware") + 4)) -N1 "$firmware" | tr -d ' '
}

# An image of the same product with revision $2 that differs from the embedded one in every
# byte after the information block's 2048 bytes.
write_old_image() {
    local out=$1 at
    at=$(info_block_offset "$firmware")
    { head -c 2048 "$firmware"; tail -c +2049 "$firmware" | LC_ALL=C tr '\000-\377' '\001-\377\000'; } >"$out"
    { printf '%s' "$2"; head -c $((32 - ${#2})) /dev/zero; } |
        dd of="$out" bs=1 seek=$((at + 40)) conv=notrunc status=none
}

# A unit of the right product running an older firmware.
create_old_unit() {
    local name=$1
    shift
    write_old_image "$e2e_work/old.bin" "0.0.1-old"
    unit create "$name" --type "$(desired_type)" --flash "$e2e_work/old.bin" "$@"
}

flash_equals_image() {
    unit dump-flash "$1" "$e2e_work/flash.bin" --size "$(stat -c %s "$firmware")"
    cmp "$firmware" "$e2e_work/flash.bin" || fail "flash of unit $1 differs from the embedded image"
}

start_xvfb() {
    x11_start_xvfb "$e2e_work" || fail "no X server"
}

start_program() {
    start_xvfb
    # LD_LIBRARY_PATH wins over the bundled tool's run path, so it loads the virtual libusb.
    # shellcheck disable=SC2086 # a launcher command, or nothing
    TMPDIR="$e2e_work/tmp" LD_LIBRARY_PATH="$vu_lib_dir" ${e2e_launcher-} "$program" \
        >"$e2e_work/stdout" 2>"$log" &
    app_pid=$!
    wait_for_log "$e2e_selftest_ok" 60
}

# The number of complete log lines so far, for waits on what comes later.
log_mark() {
    wc -l <"$log"
}

# Waits up to $2 s for a log line holding $1 below line $3 (default: anywhere); sets match_line.
wait_for_log() {
    local text=$1 after=${3:-0} deadline=$((SECONDS + $2)) n
    while :; do
        n=$(awk -v a="$after" -v t="$text" 'NR > a && index($0, t) { print NR; exit }' "$log")
        if [ -n "$n" ]; then
            match_line=$n
            return 0
        fi
        [ $SECONDS -lt $deadline ] || fail "no log line '$text' (after line $after) within $2 s"
        kill -0 "$app_pid" 2>/dev/null || fail "program ended early"
        sleep 0.2
    done
}

# The install button's latest change, as the window logs it, is $1 ("enabled" or "disabled").
expect_button() {
    local last
    last=$(grep -F 'Download  ' "$log" | tail -n 1)
    [[ $last == *"Download  $1" ]] || fail "install button not $1 (last change: '$last')"
}

expect_no_log() {
    ! grep -qF -- "$1" "$log" || fail "unexpected log line '$1'"
}

# The upgrade machine's guards wrote $1 trace lines to standard output.
expect_guard_lines() {
    local n
    n=$(grep -c '^device_has_valid_type(' "$e2e_work/stdout")
    [ "$n" -eq "$1" ] || fail "$n guard trace lines, expected $1: $(cat "$e2e_work/stdout")"
}

# Lines of the virtual units' trace holding $1.
trace_count() {
    grep -cF -- "$1" "$e2e_work/trace"
}

# Waits up to $3 s until the trace holds at least $2 lines with $1: the program's dfu-util runs
# have reached the units that often.
wait_for_trace() {
    local deadline=$((SECONDS + $3))
    until [ "$(trace_count "$1")" -ge "$2" ]; do
        [ $SECONDS -lt $deadline ] || fail "fewer than $2 trace lines '$1' within $3 s"
        kill -0 "$app_pid" 2>/dev/null || fail "program ended early"
        sleep 0.2
    done
}

find_window() {
    [ -n "$window" ] || window=$(x11_find_window "$e2e_title" 60 "$app_pid") || fail "no window"
}

# Clicks the install button where a user would.
click_install() {
    find_window
    local before
    before=$(log_mark)
    x11_click_install "$window" || fail "could not click"
    wait_for_log 'Install clicked' 30 "$before"
}

# The program's work directories.
work_dir() {
    ls -d "$e2e_work"/tmp/upgrade_* 2>/dev/null
}

# Waits up to $1 s for the program to end; sets status.
wait_for_end() {
    local deadline=$((SECONDS + $1))
    while kill -0 "$app_pid" 2>/dev/null; do
        [ $SECONDS -lt $deadline ] || fail "program still running after $1 s"
        sleep 0.2
    done
    status=0
    wait "$app_pid" || status=$?
    app_pid=""
}

# Q: the program must end with status 0 and remove its work directory.
quit_program() {
    find_window
    local workdirs
    workdirs=$(work_dir)
    [ "$(echo "$workdirs" | grep -c .)" -eq 1 ] || fail "expected one work directory: $workdirs"
    x11_press_key "$window" q || fail "could not press Q"
    wait_for_end 60
    [ "$status" -eq 0 ] || fail "exit status $status after Q"
    [ ! -e "$workdirs" ] || fail "work directory $workdirs left behind"
}
