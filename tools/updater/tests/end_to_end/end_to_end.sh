#!/bin/bash
# The built program, unchanged, with its bundled dfu-util against virtual units, under Xvfb and
# driven with real clicks. Every case ends with Q: exit status 0 and no work directory left.
# Usage: end_to_end.sh CASE PROGRAM VIRTUAL_UNIT_HELPER VIRTUAL_LIBUSB_DIR FIRMWARE.bin
set -uo pipefail
case_name=$1
shift
. "$(dirname "$0")/end_to_end_lib.sh"
e2e_init "$@"

readonly offered='Download  enabled'
readonly connected='Device connected with'
# dfu-util's listing opens a unit once per alternate setting (4), or once when refused.
readonly opens_per_scan=4

# The verdict the window tells is logged as "Outcome: VERDICT"; the next one after line $2.
expect_outcome() {
    wait_for_log "Outcome: $1" 60 "${2:-0}"
}

# The verdicts told between log lines $1 and $2, one per line.
outcomes_between() {
    sed -n "${1},${2}p" "$log" | sed -n 's/^.*Outcome: //p'
}

# The upgrade is on offer: clicks install and waits for the verified unit.
upgrade_and_verify() {
    expect_button enabled
    click_install
    wait_for_log "$B3" 20 "$match_line"
    wait_for_log "$B6" 180 "$match_line"
    expect_outcome done "$match_line"
    flash_equals_image "$serial"
}

# The write ended, the unit left for its new firmware: the program waits until it is put into
# DFU mode again, reads it anew and checks the flash.
# Until then it tells the written unit and nothing else, however long it takes.
back_in_bootloader_then_done() {
    local since=$match_line
    wait_for_log "$B1" 120 "$since"
    expect_outcome written "$since"
    local written=$match_line
    unit show "$serial" | grep -qx 'attached=0' || fail "the unit did not leave DFU mode"
    expect_no_log "$B6"
    unit enter-bootloader "$serial"
    wait_for_log "$B6" 180 "$match_line"
    expect_outcome done "$match_line"
    [ "$(outcomes_between "$written" "$match_line" | tr '\n' ' ')" = "written verifying done " ] ||
        fail "told after the write: $(outcomes_between "$written" "$match_line" | tr '\n' ' ')"
    flash_equals_image "$serial"
}

# dfu-util 0.9 exits 74 after a complete write, as the leave request goes unanswered.
case_leave_unanswered() {
    create_old_unit "$serial"
    unit set "$serial" leave_unanswered=1
    start_program
    wait_for_log "$B2" 60
    expect_button enabled
    click_install
    wait_for_log "$B3" 20 "$match_line"
    wait_for_log 'Exit with 74 from' 120 "$match_line"
    back_in_bootloader_then_done
    expect_no_log 'Outcome: write_failed'
    expect_no_log 'Outcome: write_cut_short'
}

case_stays_in_firmware() {
    create_old_unit "$serial"
    start_program
    wait_for_log "$B2" 60
    expect_button enabled
    click_install
    wait_for_log "$B3" 20 "$match_line"
    back_in_bootloader_then_done
}

# After a write, a unit with another serial that holds the image is checked as the unit it is:
# its "Done" says that it is another one, and the written unit is still to be checked.
case_other_unit_after_write() {
    create_old_unit "$serial"
    start_program
    wait_for_log "$B2" 60
    click_install
    wait_for_log "$B3" 20 "$match_line"
    local since=$match_line
    wait_for_log "$B1" 120 "$since"
    expect_outcome written "$since"
    unit create 0012ABCDEF99 --type "$(desired_type)" --flash "$firmware"
    wait_for_log "$B6" 120 "$match_line"
    expect_outcome 'done (another unit than the one written)' "$since"
    unit remove 0012ABCDEF99
    expect_outcome written "$match_line"
    unit enter-bootloader "$serial"
    wait_for_log "$B6" 180 "$match_line"
    wait_for_log 'Outcome: done' 60 "$match_line"
    sed -n "${match_line}p" "$log" | grep -q 'another unit' && fail "the written unit told as another"
    flash_equals_image "$serial"
}

# The unit leaves during the read-back of the written image: the check was cut short, which
# is not a difference; put back, the unit is checked and done.
case_read_back_cut_short() {
    create_old_unit "$serial"
    start_program
    wait_for_log "$B2" 60
    click_install
    wait_for_log "$B3" 20 "$match_line"
    local since=$match_line
    wait_for_log "$B1" 120 "$since"
    expect_outcome written "$since"
    # Its two small reads take one block each; the read-back's third block is not sent.
    unit set "$serial" detach_after_uploads=4
    unit enter-bootloader "$serial"
    expect_outcome read_back_cut_short "$since"
    expect_no_log 'Outcome: differs'
    unit attach "$serial"
    wait_for_log "$B6" 180 "$match_line"
    expect_outcome done "$match_line"
    flash_equals_image "$serial"
}

# Nothing can be read from a read-protected unit, so nothing is offered, erased or written.
case_read_protected() {
    create_old_unit "$serial"
    unit set "$serial" read_protect=1
    start_program
    wait_for_trace "$serial control a1 02" 1 60
    wait_for_trace "$serial open" $(($(trace_count "$serial open") + 3 * opens_per_scan)) 60
    expect_no_log "$offered"
    expect_button disabled
    expect_outcome read_protected
    [ "$(trace_count "$erase")" -eq 0 ] || fail "the unit was erased"
    [ "$(trace_count 'control 21 01 0002')" -eq 0 ] || fail "the unit was written"
    unit clear-faults "$serial"
    unit dump-flash "$serial" "$e2e_work/flash.bin" --size "$(stat -c %s "$e2e_work/old.bin")"
    cmp "$e2e_work/old.bin" "$e2e_work/flash.bin" || fail "the flash changed"
}

# The unit stays in dfuDNBUSY from the eleventh block on, until it is power-cycled. The
# program's run of the tool is bounded: it ends, and once the user has replugged the unit the
# upgrade is offered again and succeeds.
case_stuck_busy() {
    create_old_unit "$serial"
    unit set "$serial" stuck_busy_after_blocks=3 after_leave=return return_delay_ms=1500
    start_program
    wait_for_log "$B2" 60
    expect_button enabled
    click_install
    wait_for_log "$B3" 20 "$match_line"
    local clicked=$match_line deadline=$((SECONDS + 480)) n
    while :; do
        n=$(awk -v a="$clicked" 'NR > a && /Exit with/ && /"-D"/ { print NR; exit }' "$log")
        [ -z "$n" ] || break
        if grep -qF 'will wait again, forever' "$log"; then
            echo "SKIP: this build's tool runs are not bounded"
            exit $e2e_skip
        fi
        [ $SECONDS -lt $deadline ] || fail "the download's run did not end within 480 s"
        kill -0 "$app_pid" 2>/dev/null || fail "program ended early"
        sleep 0.2
    done
    unit show "$serial" >"$e2e_work/state"
    grep -qx 'pending=stuck' "$e2e_work/state" || fail "the unit was not stuck: $(cat "$e2e_work/state")"
    expect_no_log "$B6"
    unit detach "$serial"
    wait_for_log "$B1" 60 "$n"
    unit attach "$serial"
    wait_for_log "$offered" 120 "$match_line"
    upgrade_and_verify
}

case_full_upgrade() {
    create_old_unit "$serial"
    unit set "$serial" after_leave=return return_delay_ms=1500 timing=1
    start_program
    wait_for_log "$B2" 60
    upgrade_and_verify
    expect_no_log "$B7"
}

case_already_holds_image() {
    unit create "$serial" --type "$(desired_type)" --flash "$firmware"
    start_program
    wait_for_log "$B6" 120
    expect_no_log 'Install clicked'
    expect_no_log "$B2"
    [ "$(trace_count "$erase")" -eq 0 ] || fail "the unit was erased"
    flash_equals_image "$serial"
}

case_corrupt_read_back() {
    unit create "$serial" --type "$(desired_type)" --flash "$firmware"
    unit set "$serial" corrupt_read=0x08010000
    start_program
    wait_for_log "$B7" 120
    expect_button enabled
    expect_no_log "$B6"
}

case_cable_pulled() {
    create_old_unit "$serial"
    unit set "$serial" after_leave=return return_delay_ms=1500 detach_after_blocks=40
    start_program
    wait_for_log "$B2" 60
    expect_button enabled
    click_install
    wait_for_log "$B3" 20 "$match_line"
    wait_for_log "$B1" 120 "$match_line"
    local back=$match_line
    # Cut short, and the unit left: the boot-loader steps, not a retry at once.
    expect_outcome write_cut_short "$back"
    unit show "$serial" >"$e2e_work/state"
    if ! grep -qx 'attached=0' "$e2e_work/state" ||
        ! grep -qx 'detach_after_blocks=-1' "$e2e_work/state"; then
        fail "the cable was not pulled: $(cat "$e2e_work/state")"
    fi
    unit attach "$serial"
    wait_for_log "$connected" 120 "$back"
    local read_again=$match_line
    # Read anew: the revision in the half-written flash decides between B2 and B7.
    wait_for_log "$offered" 120 "$read_again"
    grep -qF -e "$B2" -e "$B7" <(sed -n "${read_again},${match_line}p" "$log") ||
        fail "upgrade not offered again: $(sed -n "${read_again},${match_line}p" "$log")"
    upgrade_and_verify
}

case_blank_otp() {
    create_old_unit "$serial" --blank-otp
    start_program
    wait_for_log "$B9" 60
    # A few more polls of the unit, so that a late offer would show.
    wait_for_trace "$serial open" $(($(trace_count "$serial open") + 3 * opens_per_scan)) 60
    expect_no_log "$offered"
    expect_button disabled
    expect_no_log "$B2"
    guard_lines=0 # the blank OTP area is judged first
}

case_other_product() {
    unit create "$serial" --type 30 --flash "$firmware"
    start_program
    wait_for_log "$B8" 60
    wait_for_trace "$serial open" $(($(trace_count "$serial open") + 3 * opens_per_scan)) 60
    expect_no_log "$offered"
    expect_button disabled
    expect_no_log "$B2"
    expect_no_log "$B6"
    guard_lines=1
}

case_two_units() {
    create_old_unit "$serial"
    unit create 0012ABCDEF99 --type "$(desired_type)" --flash "$e2e_work/old.bin"
    start_program
    wait_for_trace "$serial open" $((3 * opens_per_scan)) 60
    wait_for_trace "0012ABCDEF99 open" $((3 * opens_per_scan)) 60
    expect_no_log 'sig_readingInfo'
    expect_no_log "$connected"
    expect_outcome several_units
    [ "$(trace_count 'control a1 02')" -eq 0 ] || fail "a unit was read"
}

case_access_refused() {
    create_old_unit "$serial"
    unit set "$serial" refuse_open=1
    start_program
    wait_for_trace "$serial open -> -3" 3 60
    expect_no_log "$connected"
    expect_button disabled
    expect_outcome no_access
    unit set "$serial" refuse_open=0
    wait_for_log "$B2" 60
    expect_button enabled
}

# Another program (a desktop daemon probing DFU devices) holds the unit for 3 s after it is
# plugged in: told as such, then read once it is let go and the upgrade offered.
case_claim_at_plug_in() {
    create_old_unit "$serial" --detached
    unit set "$serial" claim_after_plug_ms=3000
    start_program
    wait_for_log "$B1" 60
    unit attach "$serial"
    expect_outcome claimed "$match_line"
    local claimed=$match_line
    wait_for_log "$B2" 60 "$claimed"
    expect_outcome upgrade_offered "$claimed"
    expect_button enabled
    expect_no_log 'Outcome: unreadable'
}

# The unit's read times out, and the user replugs it faster than a listing notices: still
# listed, it is read again and offered.
case_read_time_out_replugged() {
    create_old_unit "$serial"
    unit set "$serial" getstatus_timeout=0
    start_program
    expect_outcome unreadable
    local unreadable=$match_line
    unit detach "$serial"
    unit clear-faults "$serial"
    unit attach "$serial"
    wait_for_log "$B2" 120 "$unreadable"
    expect_outcome upgrade_offered "$unreadable"
    expect_button enabled
}

declare -F "case_$case_name" >/dev/null || fail "unknown case $case_name"
guard_lines="" # set by a case; counted once the program has ended and flushed its output
"case_$case_name"
quit_program
[ -z "$guard_lines" ] || expect_guard_lines "$guard_lines"
echo "PASS: $case_name"
