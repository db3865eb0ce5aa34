#!/bin/bash
# One scenario, both programs: the window (under Xvfb, clicked like a user) and then
# korvane-upgrade-cli --json upgrade --yes meet virtual units set up the same way, with the same
# steps of the user, and must tell the same verdict: the one the row names. After each, the
# flash must hold what the row says, and the image whenever the verdict is done.
# Usage: same_verdict.sh ROW PROGRAM VIRTUAL_UNIT_HELPER VIRTUAL_LIBUSB_DIR FIRMWARE.bin CLI
set -uo pipefail
row=$1 cli=${6:-}
shift
# shellcheck source=SCRIPTDIR/end_to_end_lib.sh
. "$(dirname "$0")/end_to_end_lib.sh"
e2e_init "$1" "$2" "$3" "$4"
[ -x "$cli" ] || fail "$cli does not exist (not built?)"

# Row: the verdict both tell, and what the unit's flash holds after each program: the image,
# the old firmware it started with, anything but the image, or any.
rows="
full_upgrade         done            image
leave_unanswered     done            image
already_holds_image  done            image
corrupt_read_back    differs         image
write_failed         write_failed    old
erase_fails_later    write_failed    not_image
cable_pulled         write_cut_short not_image
read_back_cut_short  read_back_cut_short image
blank_otp            blank_otp       old
other_product        other_product   old
two_units            several_units   old
access_refused       no_access       old
read_protected       read_protected  old
claimed              claimed         old
claim_at_plug_in     done            image
unit_locked          unit_locked     old
read_times_out       unreadable      old
"
read -r _ verdict flash_holds < <(awk -v r="$row" '$1 == r' <<<"$rows")
[ -n "${verdict:-}" ] || fail "unknown row $row"
# dfu-util's listing opens a unit once per alternate setting (4).
readonly opens_per_scan=4
verifying='entered B4: Uploading and verifying FW'

# A unit that comes back in boot-loader mode after its write, as the command line waits for.
returning_old_unit() {
    create_old_unit "$serial"
    unit set "$serial" after_leave=return return_delay_ms=1500
}

# Each row's units (set_up_ROW), then what the window's user does until the verdict is told
# (window_ROW), and what the user does meanwhile when the command line runs (steps_ROW).
set_up_full_upgrade() { returning_old_unit; }
window_full_upgrade() { install_and_wait_for "$B6"; }

set_up_leave_unanswered() {
    returning_old_unit
    unit set "$serial" leave_unanswered=1
}
window_leave_unanswered() { install_and_wait_for "$B6"; }

set_up_already_holds_image() { unit create "$serial" --type "$(desired_type)" --flash "$firmware"; }
window_already_holds_image() { wait_for_log "$B6" 120; }

# The command line writes a unit that differs at once; so does the window's user here.
set_up_corrupt_read_back() {
    unit create "$serial" --type "$(desired_type)" --flash "$firmware"
    unit set "$serial" corrupt_read=0x08010000 after_leave=return return_delay_ms=1500
}
window_corrupt_read_back() {
    wait_for_log "$B7" 120
    click_install
    wait_for_log "$B3" 20 "$match_line"
    wait_for_log "$B7" 120 "$match_line"
}

# Erasing fails: nothing is written and the unit stays in boot-loader mode.
set_up_write_failed() {
    returning_old_unit
    unit set "$serial" fail_erase=all
}
window_write_failed() {
    install_and_wait_for 'sig_FwDownloaded'
    wait_for_log 'Download  enabled' 60 "$match_line"
}

# Erasing the second sector fails: the first already holds the image's start, with its revision.
set_up_erase_fails_later() {
    returning_old_unit
    unit set "$serial" fail_erase=0x08004000
}
window_erase_fails_later() { window_write_failed; }

set_up_cable_pulled() {
    returning_old_unit
    unit set "$serial" detach_after_blocks=40
}
window_cable_pulled() {
    install_and_wait_for "$B1"
    wait_for_outcome
}

# The unit stays in its new firmware; put into boot-loader mode again, it leaves during the
# read-back (its two small reads take one block each; the read-back's third is not sent).
set_up_read_back_cut_short() { create_old_unit "$serial"; }
window_read_back_cut_short() {
    install_and_wait_for "$B1"
    steps_read_back_cut_short
    wait_for_log "$verifying" 120 "$match_line"
    wait_for_outcome
}
steps_read_back_cut_short() {
    wait_until "the unit leaves after the write" left_after_write
    unit set "$serial" detach_after_uploads=4
    unit enter-bootloader "$serial"
}

set_up_blank_otp() { create_old_unit "$serial" --blank-otp; }
window_blank_otp() {
    wait_for_log "$B9" 60
    more_polls "$serial"
}

set_up_other_product() {
    write_old_image "$e2e_work/old.bin" "0.0.1-old"
    unit create "$serial" --type 30 --flash "$e2e_work/old.bin"
}
window_other_product() {
    wait_for_log "$B8" 60
    more_polls "$serial"
}

set_up_two_units() {
    create_old_unit "$serial"
    unit create 0012ABCDEF99 --type "$(desired_type)" --flash "$e2e_work/old.bin"
}
window_two_units() {
    more_polls "$serial"
    wait_for_outcome
}

set_up_access_refused() {
    create_old_unit "$serial"
    unit set "$serial" refuse_open=1
}
window_access_refused() {
    wait_for_trace "$serial open -> -3" 3 60
    wait_for_outcome
}

set_up_read_protected() {
    create_old_unit "$serial"
    unit set "$serial" read_protect=1
}
window_read_protected() {
    wait_for_trace "$serial control a1 02" 1 60
    more_polls "$serial"
    wait_for_outcome
}

# Another program (a DFU manager) holds the interface for as long as the test runs.
set_up_claimed() {
    create_old_unit "$serial" --detached
    unit set "$serial" claim_after_plug_ms=600000
    unit attach "$serial"
}
window_claimed() {
    wait_for_trace "$serial claim" 1 60
    more_polls "$serial"
    wait_for_outcome
}

# A desktop program probing DFU devices holds the unit for 3 s after each plug-in: once it
# lets go, the unit is read and written, and checked after the same claim on its return.
set_up_claim_at_plug_in() {
    create_old_unit "$serial" --detached
    unit set "$serial" claim_after_plug_ms=3000 after_leave=return return_delay_ms=1500
    unit attach "$serial"
}
window_claim_at_plug_in() { install_and_wait_for "$B6"; }

# Another of our programs holds the unit's lock, as during its write.
set_up_unit_locked() {
    create_old_unit "$serial"
    [ -n "$holder_pid" ] && return
    [ -d "$KORVANE_UPGRADE_LOCK_DIR" ] || mkdir -m 700 "$KORVANE_UPGRADE_LOCK_DIR"
    local file="$KORVANE_UPGRADE_LOCK_DIR/unit-$serial.lock"
    # The holder is the process that holds the lock, so that ending it lets the lock go; it
    # writes its record ("pid takes") once it holds it.
    (exec 9>"$file" && flock 9 && echo "$BASHPID 1" >&9 && exec sleep 600) &
    holder_pid=$!
    wait_until "the lock is held" test -s "$file"
}
window_unit_locked() {
    more_polls "$serial"
    wait_for_outcome
}

set_up_read_times_out() {
    create_old_unit "$serial"
    unit set "$serial" getstatus_timeout=0
}
window_read_times_out() { wait_for_outcome; }

holder_pid="" running=""
trap 'e2e_cleanup; [ -z "$holder_pid" ] || kill "$holder_pid" 2>/dev/null' EXIT

left_after_write() {
    [ "$(trace_count "$serial control 21 01 0002")" -gt 0 ] &&
        unit show "$serial" | grep -qx 'attached=0'
}

# Waits up to 120 s until "$2 ..." succeeds, while the leg's program runs; $1 says what for.
wait_until() {
    local what=$1 deadline=$((SECONDS + 120))
    shift
    until "$@"; do
        [ $SECONDS -lt $deadline ] || fail "$leg: $what: not within 120 s"
        [ -z "$running" ] || kill -0 "$running" 2>/dev/null || fail "$leg: ended before $what"
        sleep 0.1
    done
}

install_and_wait_for() {
    wait_for_log "$B2" 60
    click_install
    wait_for_log "$B3" 20 "$match_line"
    wait_for_log "$1" 180 "$match_line"
}

# Three more listings of unit $1, so that a late change of what the window tells would show.
more_polls() {
    wait_for_trace "$1 open" $(($(trace_count "$1 open") + 3 * opens_per_scan)) 60
}

# The row's verdict told after the last wait's match; otherwise the last told shows below.
wait_for_outcome() {
    local deadline=$((SECONDS + 60)) after=$match_line
    until awk -v a="$after" -v t="Outcome: $verdict" \
        'NR > a && index($0, t) { f = 1 } END { exit !f }' "$log"; do
        [ $SECONDS -lt $deadline ] || return 0
        kill -0 "$app_pid" 2>/dev/null || fail "program ended early"
        sleep 0.2
    done
}

# What the window tells last: the verdict after "Outcome: " in its log.
last_outcome() {
    sed -n 's/^Outcome: \([a-z_]*\).*/\1/p' "$log" | tail -n 1
}

# The flash of the unit after a leg, against the row and the verdict $1 told.
check_flash() {
    local held
    unit dump-flash "$serial" "$e2e_work/flash.bin" --size "$(stat -c %s "$firmware")"
    if cmp -s "$firmware" "$e2e_work/flash.bin"; then
        held=image
    elif [ -e "$e2e_work/old.bin" ] && cmp -s "$e2e_work/old.bin" "$e2e_work/flash.bin"; then
        held=old
    else
        held=other
    fi
    [ "$1" != 'done' ] || [ "$held" = image ] || fail "$leg: told done, but the flash holds $held"
    case $flash_holds in
    any) ;;
    not_image) [ "$held" != image ] || fail "$leg: the flash holds the image" ;;
    *) [ "$held" = "$flash_holds" ] || fail "$leg: the flash holds $held, not $flash_holds" ;;
    esac
}

fresh_units() {
    rm -rf "${VIRTUAL_UNIT_DIR:?}"/* "$e2e_work/old.bin"
    : >"$e2e_work/trace"
}

leg=window
"set_up_$row"
start_program
running=$app_pid
"window_$row"
window_told=$(last_outcome)
check_flash "$window_told"
quit_program

leg=cli
fresh_units
running=""
"set_up_$row"
TMPDIR="$e2e_work/tmp" LD_LIBRARY_PATH="$vu_lib_dir" timeout -k 5 300 "$cli" --json upgrade --yes \
    >"$e2e_work/cli.json" 2>"$e2e_work/cli.err" </dev/null &
cli_pid=$! running=$!
! declare -F "steps_$row" >/dev/null || "steps_$row"
cli_status=0
wait "$cli_pid" || cli_status=$?
case $cli_status in 124 | 137) fail "cli: still running after 300 s" ;; esac
[ -z "$(work_dir)" ] || fail "cli: work directory left"
result=$(grep '"event":"result"' "$e2e_work/cli.json" | tail -n 1)
[ -n "$result" ] || fail "cli: no result (status $cli_status): $(cat "$e2e_work/cli.err")"
cli_told=$(sed -n 's/.*"verdict":"\([^"]*\)".*/\1/p' <<<"$result")
# The command line names a unit found already holding the image apart; its result is done.
if [ "$cli_told" = already_current ] && [[ $result == *'"result":"done"'* ]]; then
    cli_told='done'
fi
log="$e2e_work/cli.json" # what a failure shows from here on
check_flash "$cli_told"

if [ "$window_told" != "$verdict" ] || [ "$cli_told" != "$verdict" ]; then
    fail "verdicts: window $window_told, cli $cli_told, expected $verdict (cli: $result)"
fi
echo "PASS: $row: $verdict"
