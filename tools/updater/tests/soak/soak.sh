#!/bin/bash
# Random-fault soak: N upgrades of a virtual unit, each with one fault at a random point, half
# through the window (under Xvfb, clicked like a user) and half through korvane-upgrade-cli.
# After the fault the user's remedy follows (replug, boot-loader mode again); every run must end
# with the upgrade offered again or done, and what the tool said must fit the flash.
#
# Usage: soak.sh [--seed S] [--runs N] [--only I] [--strict] [--out DIR]
#                PROGRAM CLI VIRTUAL_UNIT_HELPER VIRTUAL_LIBUSB_DIR FIRMWARE.bin
#   --seed S   the seed (default: a fresh one, printed); --seed S --runs N repeats a soak
#   --only I   of those runs, run I alone
#   --strict   final texts that contradict the flash fail the soak (default: reported)
#   --out DIR  one line per run in DIR/runs.tsv, and each run's log, JSON and trace
# SOAK_SEED and SOAK_RUNS in the environment stand for --seed and --runs; --default-runs N
# is the count when neither gives one. UPDATER_WINDOW_LAYOUT names the build's window_layout.sh.
set -uo pipefail

seed=${SOAK_SEED:-} runs=${SOAK_RUNS:-} only="" strict="" out="" default_runs=10
while [ $# -gt 0 ]; do
    case $1 in
    --seed) seed=$2 && shift 2 ;;
    --runs) runs=$2 && shift 2 ;;
    --default-runs) default_runs=$2 && shift 2 ;;
    --only) only=$2 && shift 2 ;;
    --strict) strict=1 && shift ;;
    --out) out=$2 && shift 2 ;;
    --*) echo "soak: unknown option $1" >&2 && exit 2 ;;
    *) break ;;
    esac
done
[ $# -eq 5 ] || {
    sed -n '7,14p' "$0" >&2
    exit 2
}
cli=$2 runs=${runs:-$default_runs}
[ -n "$seed" ] || seed=$(($(od -An -tu4 -N4 /dev/urandom) % 1000000000))
set -- "$1" "$3" "$4" "$5"

# shellcheck source=SCRIPTDIR/../end_to_end/end_to_end_lib.sh
. "$(dirname "$0")/../end_to_end/end_to_end_lib.sh"
e2e_init "$@"
run="" frontend="" fault="" point=""
# What ends the soak at once (a crash, a step that never came) names the run to repeat.
fail() {
    echo "FAIL: run ${run:-?} (${frontend:-}, ${fault:-} ${point:-}): $*" \
        "(repeat: --seed $seed --runs $runs --only ${run:-?})" >&2
    if [ -s "$log" ]; then
        echo "--- program log (last 40 lines) ---" >&2
        tail -n 40 "$log" >&2
    fi
    exit 1
}
[ -x "$cli" ] || fail "$cli does not exist (not built?)"
[ -n "$out" ] || out="$e2e_work/results"
mkdir -p "$out"
printf 'run\tseed\tfrontend\tfault\tpoint\tfinal\ttext\texit\tflash\tseconds\tverdict\n' >"$out/runs.tsv"

image_size=$(stat -c %s "$firmware")
readonly image_size blocks=$(((image_size + 2047) / 2048))
readonly second=0012ABCDEF99 other=0099ABCDEF12
# Twice the tool's own limits: the download's and the read-back's (30 s and 510 or 60 us per
# byte), the listings and reads (15 s each) and the wait for the unit's return (20 s).
readonly hang_s=$((2 * (60 + image_size * 570 / 1000000 + 4 * 15 + 20)))
readonly faults=(pull_download pull_read_back corrupt_read_back erase_failure status_stall
    status_timeout stuck_busy leave_dropped read_protection write_protection vanish_otp
    another_identity second_unit not_back)

warnings=0
echo "soak: seed $seed, $runs runs, image $image_size bytes, hang after ${hang_s} s${strict:+, strict}"
echo "soak: repeat with: $0 --seed $seed --runs $runs${strict:+ --strict} PROGRAM CLI HELPER LIBDIR FIRMWARE"
start_xvfb

# drawn: a random number in [0, $1) from the run's own sequence. Never in a subshell, which
# would draw from a sequence seeded afresh.
draw() {
    drawn=$(((RANDOM * 32768 + RANDOM) % $1))
}

# The run's fault as unit settings, or a step taken while it runs.
choose_fault() {
    draw ${#faults[@]}
    fault=${faults[$drawn]} point="" settings=() during=""
    case $fault in
    pull_download) draw "$blocks" && point=$drawn settings=("detach_after_blocks=$drawn") ;;
    # The OTP and information reads come first: a point may fall before the write.
    pull_read_back) draw $((blocks + 3)) && point=$drawn settings=("detach_after_uploads=$drawn") ;;
    corrupt_read_back)
        draw "$image_size"
        point=$(printf '0x%08x' $((0x08000000 + drawn)))
        settings=("corrupt_read=$point")
        ;;
    erase_failure)
        draw "$image_size"
        point=$(printf '0x%08x' $((0x08000000 + drawn)))
        settings=("fail_erase=$point")
        ;;
    status_stall) draw $((2 * blocks + 6)) && point=$drawn settings=("stall_getstatus=$drawn") ;;
    status_timeout) draw $((2 * blocks + 6)) && point=$drawn settings=("getstatus_timeout=$drawn") ;;
    stuck_busy) draw "$blocks" && point=$drawn settings=("stuck_busy_after_blocks=$drawn") ;;
    leave_dropped) settings=("leave_unanswered=1") ;;
    read_protection) settings=("read_protect=1") ;;
    write_protection)
        draw 2
        point=$([ "$drawn" -eq 0 ] && echo reported || echo silent)
        settings=("write_protect=0" "write_errors=$point")
        ;;
    vanish_otp) settings=("detach_after_uploads=0") ;;
    another_identity) during=identity ;;
    second_unit) draw "$blocks" && point=$drawn during=second ;;
    not_back) settings=("after_leave=gone") ;;
    esac
}

flash_state() {
    local name=$1
    "$helper" dump-flash "$name" "$e2e_work/flash.bin" --size "$image_size" 2>/dev/null || {
        echo gone
        return
    }
    cmp -s "$firmware" "$e2e_work/flash.bin" && echo image || echo differs
}

# The unit the user holds: the original, or what it turned into.
current_unit() {
    if "$helper" show "$other" >/dev/null 2>&1; then echo "$other"; else echo "$serial"; fi
}

new_run() {
    rm -rf "${VIRTUAL_UNIT_DIR:?}"/* "$e2e_work"/tmp/*
    : >"$e2e_work/trace"
    create_old_unit "$serial"
    draw 1200
    unit set "$serial" after_leave=return "return_delay_ms=$((300 + drawn))"
    [ ${#settings[@]} -eq 0 ] || unit set "$serial" "${settings[@]}"
}

# Steps taken while the tool writes: another unit in its place once the leave request is
# out, or a second unit plugged in at a random block.
during_run() {
    local pid=$1 deadline=$((SECONDS + 60))
    case $during in
    identity)
        until grep -q "$serial control 21 01 [0-9a-f]* 0000 0 " "$e2e_work/trace"; do
            kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ] || return 0
            sleep 0.05
        done
        unit another-identity "$serial" "$other" >/dev/null
        ;;
    second)
        until [ "$(trace_count "$serial control 21 01")" -gt $((point + 2)) ]; do
            kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ] || return 0
            sleep 0.05
        done
        unit create "$second" --type "$(desired_type)" --flash "$e2e_work/old.bin"
        ;;
    esac
}

# The user's remedy: a second unit unplugged, the unit unplugged and plugged in again in
# boot-loader mode, and the fault gone with it.
remedy() {
    local name
    name=$(current_unit)
    unit clear-faults "$name"
    "$helper" show "$second" >/dev/null 2>&1 && unit detach "$second"
    unit detach "$name"
    sleep 2 # as long as a hand takes
    unit enter-bootloader "$name" >/dev/null
}

# Nothing was written to a unit the user did not pick.
check_second_untouched() {
    [ "$during" = second ] || return 0
    [ "$(trace_count "$second control 21 01 0000 0000 5 cmd=41")" -eq 0 ] ||
        verdict_fail "the second unit was erased"
}

verdict="" problems=""
verdict_fail() {
    verdict=FAIL problems+="$1; "
}
# A final text that contradicts the flash: known faults of today's program, failing with --strict.
verdict_misleading() {
    if [ -n "$strict" ]; then
        verdict_fail "misleading: $1"
    else
        [ "$verdict" = FAIL ] || verdict=WARN
        problems+="misleading: $1; "
    fi
}

# What the window told, from its log: the last outcome after the install click.
window_outcome() {
    local from=$1
    awk -v a="$from" 'NR > a' "$log" | grep -oE 'sig_FwDownloadFailed|sig_FwDownloaded|entered B6|entered B7|Download  enabled|sig_DeviceError' |
        tail -n 1
}

run_window() {
    log="$e2e_work/run.log" window="" app_pid=""
    : >"$log"
    TMPDIR="$e2e_work/tmp" LD_LIBRARY_PATH="$vu_lib_dir" "$program" >"$e2e_work/stdout" 2>"$log" &
    app_pid=$!
    wait_for_log "$e2e_selftest_ok" 60
    local deadline=$((SECONDS + 30)) mark
    # Offered, or the fault struck before: then the remedy must bring the offer.
    until grep -qF 'Download  enabled' "$log" || [ $SECONDS -ge $deadline ]; do
        kill -0 "$app_pid" 2>/dev/null || fail "program ended early"
        sleep 0.2
    done
    if ! grep -qF 'Download  enabled' "$log"; then
        final="not offered" text="none"
        grep -qF "$B6" "$log" && verdict_fail "done without a write"
        mark=$(log_mark)
        remedy
        wait_for_log 'Download  enabled' 90 "$mark"
    fi
    click_install
    local clicked=$match_line
    during_run "$app_pid" &
    local helper_pid=$!
    # The download starts, unless the unit went away since the offer; its run ends within its
    # limit, or the window hangs.
    deadline=$((SECONDS + 30))
    local started=""
    while [ -z "$started" ]; do
        started=$(awk -v a="$clicked" 'NR > a && /^Start/ && /"-D"/ { print NR; exit }' "$log")
        [ -n "$started" ] && break
        if grep -qF "$B1" <(tail -n +"$((clicked + 1))" "$log"); then
            sleep 3
            started=$(awk -v a="$clicked" 'NR > a && /^Start/ && /"-D"/ { print NR; exit }' "$log")
            [ -n "$started" ] || started=none
            break
        fi
        [ $SECONDS -lt $deadline ] || fail "no download started, nor the unit lost, within 30 s"
        kill -0 "$app_pid" 2>/dev/null || fail "program ended early"
        sleep 0.2
    done
    [ "$started" != none ] || started=$clicked
    deadline=$((SECONDS + hang_s))
    until [ "$started" = "$clicked" ] ||
        awk -v a="$started" 'NR > a && /sig_FwDownloaded|sig_FwDownloadFailed/ { f = 1 } END { exit !f }' "$log"; do
        [ $SECONDS -lt $deadline ] || verdict_fail "hang: the download's run did not end within ${hang_s} s"
        [ $SECONDS -lt $deadline ] || break
        kill -0 "$app_pid" 2>/dev/null || fail "program ended early"
        sleep 0.2
    done
    wait "$helper_pid"
    # Settled: done, differs, offered again, or a log quiet for 4 s (waiting for the unit).
    deadline=$((SECONDS + 90))
    local outcome="" size=-1 quiet=0
    while [ $SECONDS -lt $deadline ] && [ $quiet -lt 20 ]; do
        outcome=$(window_outcome "$clicked")
        case $outcome in
        'entered B6' | 'entered B7' | 'Download  enabled') break ;;
        esac
        if [ "$(stat -c %s "$log")" -eq "$size" ]; then
            quiet=$((quiet + 1))
        else
            quiet=0 size=$(stat -c %s "$log")
        fi
        sleep 0.2
    done
    final=$(grep -oE 'entered B[0-9]+' "$log" | tail -n 1)
    # What the window tells is the outcome model's verdict, which it logs as it changes.
    local told
    told=$(awk -v a="$clicked" 'NR > a' "$log" | grep -oE 'Outcome: [a-z_]+' | tail -n 1)
    told=${told#Outcome: }
    text=${told:-none}
    local flash
    flash=$(flash_state "$(current_unit)")
    [ "$outcome" != 'entered B6' ] || [ "$flash" = image ] || verdict_fail "false Done: the flash $flash"
    case $told in
    done) [ "$flash" = image ] || verdict_fail "false Done: the flash $flash" ;;
    write_failed | write_cut_short)
        [ "$flash" != image ] || verdict_misleading "\"could not be written\" with the image in flash"
        ;;
    written)
        [ "$flash" = image ] || [ "$fault" = write_protection ] ||
            verdict_misleading "\"was written\" with the flash $flash"
        ;;
    differs)
        [ "$flash" != image ] || [ "$fault" = corrupt_read_back ] ||
            verdict_misleading "\"differs\" with the image in flash"
        ;;
    esac
    check_second_untouched
    flash_after=$flash
    # Unless offered again or done, the remedy, after which it must be.
    mark=$(log_mark)
    case $outcome in
    'entered B6' | 'Download  enabled') mark=$((clicked)) ;;
    *) remedy ;;
    esac
    deadline=$((SECONDS + 120))
    until awk -v a="$mark" -v b6="$B6" 'NR > a && (index($0, b6) || index($0, "Download  enabled")) { f = 1 } END { exit !f }' "$log"; do
        [ $SECONDS -lt $deadline ] || {
            verdict_fail "not re-offered or recovered within 120 s"
            break
        }
        kill -0 "$app_pid" 2>/dev/null || fail "program ended early"
        sleep 0.3
    done
    if grep -qF "$B6" <(tail -n +"$((mark + 1))" "$log") && [ "$(flash_state "$(current_unit)")" != image ]; then
        verdict_fail "false Done after the remedy"
    fi
    local workdirs
    workdirs=$(work_dir)
    find_window
    x11_press_key "$window" q || fail "could not press Q"
    wait_for_end 60
    exit_code=$status
    [ "$status" -eq 0 ] || verdict_fail "exit status $status after Q"
    [ -z "$workdirs" ] || [ ! -e "$workdirs" ] || verdict_fail "work directory left"
    cp "$log" "$out/run-$run.log"
}

# korvane-upgrade-cli in the background, bounded; sets exit_code and json.
cli_run() {
    local deadline=$((SECONDS + hang_s)) pid
    TMPDIR="$e2e_work/tmp" LD_LIBRARY_PATH="$vu_lib_dir" "$cli" --json "$@" \
        >"$e2e_work/cli.json" 2>"$e2e_work/cli.err" </dev/null &
    pid=$!
    during_run "$pid" &
    local helper_pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        if [ $SECONDS -ge $deadline ]; then
            verdict_fail "hang: korvane-upgrade-cli $* still running after ${hang_s} s"
            kill -9 "$pid"
        fi
        sleep 0.1
    done
    exit_code=0
    wait "$pid" || exit_code=$?
    wait "$helper_pid"
    [ "$exit_code" -le 19 ] || verdict_fail "korvane-upgrade-cli $* ended with $exit_code (crash?)"
    [ -z "$(work_dir)" ] || verdict_fail "work directory left by korvane-upgrade-cli $*"
    json=$(grep '"event":"result"' "$e2e_work/cli.json" | tail -n 1)
    [ -n "$json" ] || verdict_fail "no result event from korvane-upgrade-cli $*"
}

json_field() {
    sed -n "s/.*\"$1\":\"\\([^\"]*\\)\".*/\\1/p" <<<"$json"
}

run_cli() {
    cli_run upgrade --yes
    cp "$e2e_work/cli.json" "$out/run-$run.json"
    final=$(json_field result) text=$(json_field message)
    local flash status=$exit_code
    flash=$(flash_state "$(current_unit)")
    if [ "$exit_code" -eq 0 ] && [ "$flash" != image ]; then
        verdict_fail "false Done: exit 0 with the flash $flash"
    fi
    case $final in
    write_failed)
        [ "$flash" != image ] || verdict_misleading "write_failed with the image in flash"
        ;;
    verify_differs)
        [ "$flash" != image ] || [ "$fault" = corrupt_read_back ] ||
            verdict_misleading "verify_differs with the image in flash"
        ;;
    esac
    check_second_untouched
    flash_after=$flash
    # Remedy, then one more run must leave the image in flash and say so.
    during=""
    remedy
    # The remedy has replugged the unit: --wait would wait for a unit attached after it.
    cli_run upgrade --yes
    cat "$e2e_work/cli.json" >>"$out/run-$run.json"
    [ "$exit_code" -eq 0 ] || verdict_fail "not recovered: $(json_field result) after the remedy"
    [ "$(flash_state "$(current_unit)")" = image ] || verdict_fail "the flash differs after the remedy"
    exit_code=$status
}

failed=0
for ((run = 1; run <= runs; run++)); do
    run_seed=$(((seed * 1000003 + run) % 2147483647))
    RANDOM=$run_seed
    choose_fault
    draw 2
    frontend=$([ "$drawn" -eq 0 ] && echo window || echo cli)
    [ -z "$only" ] || [ "$only" -eq "$run" ] || continue
    verdict=ok problems="" final="" text="" exit_code="" flash_after=""
    new_run
    cp /dev/null "$e2e_work/trace"
    begun=$SECONDS
    "run_$frontend"
    took=$((SECONDS - begun))
    cp "$e2e_work/trace" "$out/run-$run.trace"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$run" "$run_seed" "$frontend" "$fault" \
        "${point:--}" "$final" "$text" "$exit_code" "$flash_after" "$took" "$verdict" >>"$out/runs.tsv"
    echo "run $run/$runs: $frontend, $fault ${point:+at $point}: $final, \"$text\", exit $exit_code," \
        "flash $flash_after, ${took} s: $verdict${problems:+ ($problems)}"
    case $verdict in
    FAIL) failed=$((failed + 1)) ;;
    WARN) warnings=$((warnings + 1)) ;;
    esac
done
echo "soak: seed $seed: $runs runs, $failed failed, $warnings with a misleading final text; results in $out"
[ "$failed" -eq 0 ]
