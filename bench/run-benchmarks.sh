#!/bin/bash
# Release-build benchmarks of korvane-upgrade against the virtual unit (timing model on),
# each figure beside its yardstick, paired within each round, and the median of the rounds:
#   start-up to the first painted frame  vs. a bare Qt window of the same size with one label
#                                        (bench/bare_window.cpp), timed by the same X watcher
#   peak memory                          vs. the same bare window; its growth with the image
#   idle CPU with no unit attached       (program and every dfu-util run it waited for)
#   detection latency                    unit attached -> install button enabled
#   upgrade wall time                    click -> "Done", vs. the same dfu-util 0.9 commands in
#                                        a shell, for images of 64 KiB, 256 KiB and 1 MiB
#   shutdown                             Q -> process exit
#   korvane-upgrade-cli list             vs. the same work with dfu-util 0.9 in a shell: the
#                                        listing and the unit's two reads
#   korvane-upgrade-cli upgrade --yes    vs. the bare download + read-back + comparison
#   parallel units                       korvane-upgrade-cli upgrade --all --yes on 5 units vs.
#                                        one unit, and vs. 5 bare dfu-util runs in sequence
# Run by hand; --quick is the smoke test that CI runs.
# Usage: bench/run-benchmarks.sh [-n ROUNDS] [-i IDLE_S] [-c CYCLES] [-s STARTS] [-r REV | --worktree]
#                                [--no-build] [--quick]
#   -n ROUNDS   rounds, each measuring everything once (default 5)
#   -i IDLE_S   length of the idle measurement per round in seconds (default 30)
#   -c CYCLES   attach/detach cycles per round for the detection latency (default 3)
#   -s STARTS   start-ups per round of each of the three programs (default 3)
#   -r REV      build a snapshot of commit REV (default HEAD), taken with git archive
#   --worktree  build the working tree as it is instead
#   --no-build  use what an earlier run built
#   --quick     one round, the 64 KiB and 1 MiB images only, 10 s idle; exits 1 when a
#               figure is worse than twice its target (noisy machines pass the rest)
# Builds go to $BENCH_BUILD_DIR (default build-bench/ in the repository); the table is also
# written to $BENCH_BUILD_DIR/results/table.md and every sample to results/samples.tsv.
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "$0")/.." && pwd)
root=${BENCH_BUILD_DIR:-$repo/build-bench}
rounds=5 idle_s=30 cycles=3 startups=3 build=1 rev=HEAD quick=0 cli_runs=3
# At most four compile jobs: the machine is shared.
jobs=${BENCH_JOBS:-4}
while [ $# -gt 0 ]; do
    case $1 in
    -n) rounds=$2; shift 2 ;;
    -i) idle_s=$2; shift 2 ;;
    -c) cycles=$2; shift 2 ;;
    -s) startups=$2; shift 2 ;;
    -r) rev=$2; shift 2 ;;
    --worktree) rev=""; shift ;;
    --no-build) build=0; shift ;;
    --quick) quick=1 rounds=1 idle_s=10 startups=5; shift ;;
    -h | --help) sed -n '2,28p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

# Image sizes for the upgrade runs: label and bytes. The first one is also the image of the
# start-up, idle, detection and shutdown runs.
sizes=("64k:65536" "256k:262144" "1m:1048576")
[ "$quick" -eq 0 ] || sizes=("64k:65536" "1m:1048576")
first_label=${sizes[0]%%:*} last_label=${sizes[-1]%%:*}
release=$root/release
serial=0B3E4C5D

log() { echo "[bench] $*" >&2; }
# configure BUILD_DIR [CMAKE_ARGS...]: the release preset on $src into BUILD_DIR.
configure() {
    local dir=$1
    shift
    # A folder configured for other sources cannot be reused.
    if [ -f "$dir/CMakeCache.txt" ] &&
        ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$src" "$dir/CMakeCache.txt"; then
        rm -rf "$dir"
    fi
    mkdir -p "$dir"
    # A snapshot lies elsewhere than the clone: dfu-util's tarball is named from the clone.
    (cd "$src" && cmake --preset release -B "$dir" \
        -DUPDATER_DFU_UTIL_SOURCE="${UPDATER_DFU_UTIL_SOURCE:-$repo/../shared/third_party/dfu-util-0.9.tar.xz}" \
        "$@" >"$dir.configure.log")
}

# --- Build -----------------------------------------------------------------------------------
if [ "$build" -eq 1 ]; then
    UPDATER_EXTRA_PACKAGES="time libxcb-damage0-dev ${UPDATER_EXTRA_PACKAGES:-}" "$repo/scripts/bootstrap.sh"
    mkdir -p "$root/images"
    # A snapshot keeps all builds of one run on the same sources while others edit the tree.
    src=$repo
    if [ -n "$rev" ]; then
        src=$root/src
        rm -rf "$src"
        mkdir -p "$src"
        git -C "$repo" archive "$rev" | tar -x -C "$src"
        git -C "$repo" rev-parse --short "$rev" >"$root/built-from"
    else
        echo "working tree at $(git -C "$repo" rev-parse --short HEAD)" >"$root/built-from"
    fi
    log "release build (tools and virtual unit) in $release"
    configure "$release" -DUPDATER_FIRMWARE_BIN=
    cmake --build "$release" -j "$jobs" --target make_sample_firmware virtual_unit_libusb \
        virtual_unit_helper >"$root/release.build.log"
    for entry in "${sizes[@]}"; do
        label=${entry%%:*} bytes=${entry#*:}
        # The program carries revision 1.4.0; the unit starts with 1.3.0 of the same size.
        "$release/tools/updater/build_tools/make_sample_firmware" "$root/images/new-$label.bin" \
            1.4.0 "bench" "bench" "$bytes"
        "$release/tools/updater/build_tools/make_sample_firmware" "$root/images/old-$label.bin" \
            1.3.0 "bench" "bench" "$bytes"
        # Only the resources differ between the sizes: one tree, rebuilt and copied out.
        log "release build embedding the $label image, copied to $root/fw-$label"
        configure "$release" -DUPDATER_FIRMWARE_BIN="$root/images/new-$label.bin"
        cmake --build "$release" -j "$jobs" --target updater_main updater_cli_main \
            >"$root/fw-$label.build.log"
        mkdir -p "$root/fw-$label/bin"
        cp "$release/bin/korvane-upgrade" "$release/bin/korvane-upgrade-cli" "$root/fw-$label/bin/"
    done
    log "bare window and frame watcher in $root/bare"
    cmake -S "$repo/bench" -B "$root/bare" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$root/bare.configure.log"
    cmake --build "$root/bare" -j "$jobs" >"$root/bare.build.log"
fi

program=$root/fw-$first_label/bin/korvane-upgrade
cli=$root/fw-$first_label/bin/korvane-upgrade-cli
bare_window=$root/bare/bare_window
watcher=$root/bare/first_frame_watcher
vu=$release/virtual_unit/bin/virtual-unit
vu_lib=$release/virtual_unit/lib
dfu_util=$release/tools/updater/software/resources/dfu-util-0.9/dfu-util
for f in "$program" "$cli" "$root/fw-$last_label/bin/korvane-upgrade" "$root/fw-$last_label/bin/korvane-upgrade-cli" "$bare_window" "$watcher" "$vu" "$vu_lib/libusb-1.0.so.0" "$dfu_util"; do
    [ -e "$f" ] || { echo "missing $f: run without --no-build" >&2; exit 1; }
done
for t in Xvfb xdotool /usr/bin/time; do
    command -v "$t" >/dev/null || { echo "missing $t: run without --no-build" >&2; exit 1; }
done

# --- Environment ---------------------------------------------------------------------------
# The virtual units' state, the runtime folder (with the one-instance lock) and the logs on
# tmpfs where the machine has one: on disk, every listing's renames of the state files put
# tens of milliseconds of noise into the detection and upgrade figures.
work_fs=disk
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && [ -w /dev/shm ]; then
    work=$(mktemp -d /dev/shm/korvane-bench.XXXXXX)
    work_fs=tmpfs
else
    work=$(mktemp -d /tmp/korvane-bench.XXXXXX)
fi
results=$root/results
mkdir -p "$results" "$work/tmp" "$work/xdg" "$work/units"
chmod 700 "$work/xdg"
samples=$results/samples.tsv
printf 'round\tmeasure\tvalue\n' >"$samples"

# shellcheck source=SCRIPTDIR/../tools/updater/tests/support/x11.sh
. "$repo/tools/updater/tests/support/x11.sh"
app_pid="" watcher_pid=""
cleanup() {
    [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
    [ -z "$watcher_pid" ] || kill "$watcher_pid" 2>/dev/null || true
    x11_stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT

# The release build has no tests, so it writes no layout file.
export UPDATER_WINDOW_LAYOUT=$work/window_layout.sh
x11_write_layout "${src:-$repo}/tools/updater/software/gui/window_layout.h" "$UPDATER_WINDOW_LAYOUT" || exit 1
x11_start_xvfb "$work" || exit 1
export XDG_RUNTIME_DIR=$work/xdg TMPDIR=$work/tmp TZ=UTC
# Wall-clock timestamps (UTC) on every log line, to compare with the script's own clock.
export QT_MESSAGE_PATTERN='%{time HH:mm:ss.zzz} %{message}'
export VIRTUAL_UNIT_DIR=$work/units VIRTUAL_UNIT_TIMING=1
clk_tck=$(getconf CLK_TCK)

# --- Helpers -------------------------------------------------------------------------------
# Seconds since midnight UTC, from $EPOCHREALTIME (or the value given).
now() {
    local t=${1:-$EPOCHREALTIME}
    echo "$((${t%.*} % 86400)).${t#*.}"
}
# Milliseconds from $1 to $2 (seconds since midnight), across midnight too.
ms_between() {
    awk -v a="$1" -v b="$2" 'BEGIN { d = b - a; if (d < -43200) d += 86400; printf "%.1f", d * 1000 }'
}
# The time of a log line "HH:mm:ss.zzz ..." as seconds since midnight.
line_time() {
    awk '{ split($1, t, ":"); printf "%.3f", t[1] * 3600 + t[2] * 60 + t[3] }' <<<"$1"
}
lines() { wc -l <"$1"; }
# wait_log FILE TEXT TIMEOUT_S [SKIP_LINES]: prints the time of the first line after
# SKIP_LINES that holds TEXT; fails when none comes in time or the program has ended.
wait_log() {
    local file=$1 text=$2 deadline=$((SECONDS + $3)) skip=${4:-0} line
    while :; do
        line=$(tail -n +"$((skip + 1))" "$file" | grep -m 1 -F -- "$text" || true)
        if [ -n "$line" ]; then
            line_time "$line"
            return 0
        fi
        if [ $SECONDS -ge $deadline ] || ! kill -0 "$app_pid" 2>/dev/null; then
            echo "no log line '$text' within $3 s; last lines of $file:" >&2
            tail -n 20 "$file" >&2
            return 1
        fi
        sleep 0.01
    done
}
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
sample() { printf '%s\t%s\t%s\n' "$round" "$1" "$2" >>"$samples"; }
# Starts "$@" in the background under /usr/bin/time; the child writes its start time and pid
# just before it becomes the program. Sets app_pid (the time process) and prog_pid.
launch() {
    local tag=$1
    shift
    rm -f "$work/$tag.start" "$work/$tag.rss"
    LD_LIBRARY_PATH=$vu_lib /usr/bin/time -f '%M' -o "$work/$tag.rss" \
        bash -c 'f=$1; shift; echo "$EPOCHREALTIME $$" >"$f"; exec "$@"' launcher \
        "$work/$tag.start" "$@" >"$work/$tag.log" 2>&1 &
    app_pid=$!
    for _ in $(seq 500); do [ -s "$work/$tag.start" ] && break; sleep 0.01; done
    read -r start_epoch prog_pid <"$work/$tag.start"
    start_time=$(now "$start_epoch")
}
finish() {
    wait "$app_pid" || true
    app_pid=""
}
hwm_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
# utime + stime + cutime + cstime: the process and every child it has waited for.
cpu_ticks() { awk '{ print $14 + $15 + $16 + $17 }' "/proc/$1/stat"; }
self_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

find_window() { x11_find_window 'Korvane Firmware Upgrade Tool' 5 "$prog_pid"; }
# A fresh unit with the old image of the given label; attached unless "detached" follows.
new_unit() {
    "$vu" remove "$serial" 2>/dev/null || true
    "$vu" create "$serial" --type 36 --flash "$root/images/old-$1.bin" ${2:+--detached}
    # It comes back in DFU mode at once after leaving it, so the unit's own restart time
    # counts neither for the program nor for the bare tool.
    "$vu" set "$serial" after_leave=return return_delay_ms=1
}
# Right after another X client has gone, Xvfb and the kernel are still tidying up, which
# slows the next start-up by 20 ms or more: start-up is measured on a quiet machine.
settle() { sleep 1; }
random_pause() { sleep "$(awk -v r="$RANDOM" 'BEGIN { printf "%.3f", 0.3 + r / 32767 }')"; }

# Starts the frame watcher for the next window of the program's size.
watch_frame() {
    rm -f "$work/frame"
    "$watcher" 665 517 20 >"$work/frame" &
    watcher_pid=$!
    for _ in $(seq 500); do grep -q '^ready$' "$work/frame" 2>/dev/null && break; sleep 0.01; done
    grep -q '^ready$' "$work/frame" || { echo "frame watcher did not start" >&2; return 1; }
}
# The moment the first painted frame reached the X server, as seconds since midnight. Runs in
# a command substitution, so it watches the watcher's output instead of waiting for it.
frame_time() {
    local deadline=$((SECONDS + 25))
    while [ "$(wc -l <"$work/frame")" -lt 3 ]; do
        if [ $SECONDS -ge $deadline ] || ! kill -0 "$watcher_pid" 2>/dev/null &&
            [ "$(wc -l <"$work/frame")" -lt 3 ]; then
            echo "no painted frame" >&2
            return 1
        fi
        sleep 0.005
    done
    now "$(sed -n 2p "$work/frame")"
}
# How many damaged frames came before the painted one.
unpainted_frames() { sed -n 3p "$work/frame"; }
# Reaps the watcher once frame_time has read its result.
end_watch() {
    wait "$watcher_pid" || true
    watcher_pid=""
}

# --- One round -----------------------------------------------------------------------------
# The bare window, empty ("bare") or with one text label ("bare_label"). Sets last_startup
# and last_hwm for the paired ratios.
bench_bare_window() {
    local tag=$1 ready shown frame
    shift
    settle
    watch_frame
    launch bare "$bare_window" "$@"
    ready=$(wait_log "$work/bare.log" 'bare window: application object ready' 20)
    shown=$(wait_log "$work/bare.log" 'bare window: event loop running' 20)
    frame=$(frame_time)
    sample "${tag}_unpainted_frames" "$(unpainted_frames)"
    end_watch
    last_startup=$(ms_between "$start_time" "$frame")
    sample "${tag}_startup_ms" "$last_startup"
    sample "${tag}_qapp_ms" "$(ms_between "$start_time" "$ready")"
    sample "${tag}_loop_ms" "$(ms_between "$ready" "$shown")"
    sample "${tag}_frame_ms" "$(ms_between "$shown" "$frame")"
    sleep 1
    last_hwm=$(hwm_kib "$prog_pid")
    sample "${tag}_hwm_kib" "$last_hwm"
    kill "$prog_pid"
    finish
}

# Start-up of the release build, step by step, paired with the bare window with one label
# that ran just before it.
bench_startup() {
    new_unit "$first_label" detached
    settle
    watch_frame
    launch prog "$program"
    local log=$work/prog.log step prev=$start_time t frame hwm
    frame=$(frame_time)
    sample startup_unpainted_frames "$(unpainted_frames)"
    end_watch
    wait_log "$log" 'SM_B: entered B1' 20 >/dev/null
    local startup
    startup=$(ms_between "$start_time" "$frame")
    sample startup_ms "$startup"
    sample startup_ratio "$(calc %.4f "$startup / $last_startup")"
    # The steps, each closed by its log line; the last one ends with the first painted frame.
    for step in "qapp:Initial value of 'simulator::use'" "fonts:Load/set default font" \
        "log_window:Will use " "extraction:Changing file permissions" \
        "self_test:Result of execution test" "window:SM_A created" "to_b1:SM_B: entered B1"; do
        t=$(wait_log "$log" "${step#*:}" 1)
        sample "startup_step_${step%%:*}_ms" "$(ms_between "$prev" "$t")"
        prev=$t
    done
    sample startup_step_frame_ms "$(ms_between "$prev" "$frame")"
    sleep 1
    hwm=$(hwm_kib "$prog_pid")
    sample hwm_startup_kib "$hwm"
    sample hwm_ratio "$(calc %.4f "$hwm / $last_hwm")"
    kill "$prog_pid"
    finish
}

# Idle, detection and shutdown of the release build.
bench_program() {
    new_unit "$first_label" detached
    launch prog "$program"
    local log=$work/prog.log t0 t1 c0 c1 skip attach enabled
    wait_log "$log" 'SM_B: entered B1' 20 >/dev/null
    sleep 1
    local s0 s1
    t0=$EPOCHREALTIME c0=$(cpu_ticks "$prog_pid") s0=$(self_ticks "$prog_pid")
    sleep "$idle_s"
    t1=$EPOCHREALTIME c1=$(cpu_ticks "$prog_pid") s1=$(self_ticks "$prog_pid")
    per_min() { awk -v c="$1" -v hz="$clk_tck" -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", c / hz / (b - a) * 60 }'; }
    sample idle_cpu_s_per_min "$(per_min $((c1 - c0)))"
    sample idle_self_cpu_s_per_min "$(per_min $((s1 - s0)))"

    for c in $(seq "$cycles"); do
        random_pause
        skip=$(lines "$log")
        attach=$(now)
        "$vu" attach "$serial"
        enabled=$(wait_log "$log" 'Download  enabled' 10 "$skip")
        sample detect_ms "$(ms_between "$attach" "$enabled")"
        if [ "$c" -lt "$cycles" ]; then
            sleep 0.5
            skip=$(lines "$log")
            "$vu" detach "$serial"
            wait_log "$log" 'entered B1' 10 "$skip" >/dev/null
        fi
    done

    # Shutdown with the unit attached (B2).
    local window q exit_time
    window=$(find_window)
    sleep 0.5
    sample hwm_run_kib "$(hwm_kib "$prog_pid")"
    x11_focus "$window"
    q=$(now)
    x11_key q
    finish
    exit_time=$(now)
    sample shutdown_ms "$(ms_between "$q" "$exit_time")"
    sample time_maxrss_kib "$(cat "$work/prog.rss")"
    grep -q 'Msg-handler reset' "$log" || { echo "Q was not taken" >&2; return 1; }
}

# What one poll costs the bare tool with no unit attached: wall time and CPU of "dfu-util -l".
bench_bare_list() {
    local out
    new_unit "$first_label" detached
    # 20 runs under one timer: /usr/bin/time counts in 10 ms steps.
    out=$(LD_LIBRARY_PATH=$vu_lib /usr/bin/time -f '%e %U %S' bash -c \
        'for _ in $(seq 20); do "$0" -d 0483 -l >/dev/null 2>&1; done' "$dfu_util" 2>&1 | tail -n 1)
    sample bare_list_wall_ms "$(awk '{ printf "%.2f", $1 * 1000 / 20 }' <<<"$out")"
    sample bare_list_cpu_ms "$(awk '{ printf "%.2f", ($2 + $3) * 1000 / 20 }' <<<"$out")"
}

# The same work with the bare tool: one download, one read-back, then the comparison.
bench_bare_tool() {
    local label=$1 bytes=$2 t0 t1 t2
    new_unit "$label"
    rm -f "$work/readback.bin"
    t0=$(now)
    LD_LIBRARY_PATH=$vu_lib "$dfu_util" -d 0483 -a 0 -s 0x08000000:leave -D \
        "$root/images/new-$label.bin" >"$work/bare-tool.log" 2>&1
    t1=$(now)
    LD_LIBRARY_PATH=$vu_lib "$dfu_util" -d 0483 -a 0 -s "0x08000000:$bytes" -U \
        "$work/readback.bin" >>"$work/bare-tool.log" 2>&1
    cmp -s "$work/readback.bin" "$root/images/new-$label.bin" ||
        { echo "bare tool: read-back differs ($label)" >&2; return 1; }
    t2=$(now)
    sample "bare_download_${label}_ms" "$(ms_between "$t0" "$t1")"
    sample "bare_upload_${label}_ms" "$(ms_between "$t1" "$t2")"
    last_bare_tool=$(ms_between "$t0" "$t2")
    sample "bare_tool_${label}_ms" "$last_bare_tool"
}

# The CLI's list with one unit attached, paired with the same work done by the bare tool
# just before: the listing, then the product record and the firmware-information block.
bench_cli_list() {
    local t0 t1 t2 yard cli
    new_unit "$first_label"
    for _ in $(seq "$cli_runs"); do
        rm -f "$work/otp.bin" "$work/fw_info.bin"
        t0=$(now)
        LD_LIBRARY_PATH=$vu_lib "$dfu_util" -d 0483 -l >"$work/bare-list.log" 2>&1
        LD_LIBRARY_PATH=$vu_lib "$dfu_util" -d 0483 -a 2 -s 0x1FFF7800:512 -U "$work/otp.bin" \
            -S "$serial" >>"$work/bare-list.log" 2>&1
        LD_LIBRARY_PATH=$vu_lib "$dfu_util" -d 0483 -a 0 -s 0x08000000:2048 -U \
            "$work/fw_info.bin" -S "$serial" >>"$work/bare-list.log" 2>&1
        t1=$(now)
        LD_LIBRARY_PATH=$vu_lib "$root/fw-$first_label/bin/korvane-upgrade-cli" list \
            >"$work/cli-list.log" 2>&1 || { echo "cli list failed:" >&2; cat "$work/cli-list.log" >&2; return 1; }
        t2=$(now)
        grep -q "$serial" "$work/cli-list.log" || { echo "cli list did not name the unit" >&2; return 1; }
        yard=$(ms_between "$t0" "$t1") cli=$(ms_between "$t1" "$t2")
        sample bare_cli_list_ms "$yard"
        sample cli_list_ms "$cli"
        sample cli_list_ratio "$(calc %.4f "$cli / $yard")"
    done
}

# The CLI's upgrade without the question, paired with the bare tool's run just before.
bench_cli_upgrade() {
    local label=$1 t0 t1 cli
    bench_bare_tool "$label" "$2"
    new_unit "$label"
    t0=$(now)
    LD_LIBRARY_PATH=$vu_lib "$root/fw-$label/bin/korvane-upgrade-cli" upgrade --yes \
        >"$work/cli-upgrade.log" 2>&1 || { echo "cli upgrade failed ($label):" >&2; cat "$work/cli-upgrade.log" >&2; return 1; }
    t1=$(now)
    cli=$(ms_between "$t0" "$t1")
    sample "cli_upgrade_${label}_ms" "$cli"
    sample "cli_bare_tool_${label}_ms" "$last_bare_tool"
    sample "cli_upgrade_${label}_ratio" "$(calc %.4f "$cli / $last_bare_tool")"
}

bench_upgrade() {
    local label=$1 log=$work/upgrade.log window clicked dl0 dl1 b4 ul0 done_time
    new_unit "$label"
    launch upgrade "$root/fw-$label/bin/korvane-upgrade"
    wait_log "$log" 'Download  enabled' 30 >/dev/null
    sample "upgrade_${label}_hwm_ready_kib" "$(hwm_kib "$prog_pid")"
    window=$(find_window)
    # Click at an arbitrary moment of the worker's polling cycle.
    random_pause
    x11_click_install "$window"
    clicked=$(wait_log "$log" 'Install clicked' 10)
    dl0=$(wait_log "$log" 'SM_A: /sig_FwDownloading' 10)
    dl1=$(wait_log "$log" 'SM_A: /sig_FwDownloaded' 120)
    b4=$(wait_log "$log" 'entered B4' 30)
    ul0=$(wait_log "$log" 'SM_A: /sig_FwUploading' 30)
    done_time=$(wait_log "$log" 'entered B6' 60)
    sample "upgrade_${label}_ms" "$(ms_between "$clicked" "$done_time")"
    sample "upgrade_${label}_to_download_ms" "$(ms_between "$clicked" "$dl0")"
    sample "upgrade_${label}_download_ms" "$(ms_between "$dl0" "$dl1")"
    sample "upgrade_${label}_reread_ms" "$(ms_between "$dl1" "$b4")"
    sample "upgrade_${label}_to_upload_ms" "$(ms_between "$b4" "$ul0")"
    sample "upgrade_${label}_upload_ms" "$(ms_between "$ul0" "$done_time")"
    # Paired with the bare tool's run just before.
    sample "upgrade_${label}_added_ms" "$(calc %.1f "$(ms_between "$clicked" "$done_time") - $last_bare_tool")"
    sample "upgrade_${label}_hwm_kib" "$(hwm_kib "$prog_pid")"
    x11_press_key "$window" q
    finish
}

# Units of the first image, attached and coming back at once after the write, as new_unit's.
parallel_serials=(0C000001 0C000002 0C000003 0C000004 0C000005)
parallel_units() {
    local s
    "$vu" remove "$serial" 2>/dev/null || true
    for s in "${parallel_serials[@]}"; do
        "$vu" remove "$s" 2>/dev/null || true
        [ $# -gt 0 ] || continue
        [ "$1" = all ] || [ "$s" = "$1" ] || continue
        "$vu" create "$s" --type 36 --flash "$root/images/old-$first_label.bin"
        "$vu" set "$s" after_leave=return return_delay_ms=1
    done
}
# The CLI on one unit, on five at once, and the bare tool's work for five in sequence.
bench_parallel() {
    local bytes=${sizes[0]#*:} image=$root/images/new-$first_label.bin t0 one all s
    parallel_units "${parallel_serials[0]}"
    t0=$(now)
    LD_LIBRARY_PATH=$vu_lib "$cli" --quiet upgrade --yes >"$work/cli-one.log" 2>&1 ||
        { echo "cli: one unit failed, see $work/cli-one.log" >&2; return 1; }
    one=$(ms_between "$t0" "$(now)")
    parallel_units all
    t0=$(now)
    LD_LIBRARY_PATH=$vu_lib "$cli" --quiet upgrade --all --yes >"$work/cli-all.log" 2>&1 ||
        { echo "cli: --all failed, see $work/cli-all.log" >&2; return 1; }
    all=$(ms_between "$t0" "$(now)")
    parallel_units all
    t0=$(now)
    for s in "${parallel_serials[@]}"; do
        rm -f "$work/readback.bin"
        LD_LIBRARY_PATH=$vu_lib "$dfu_util" -d 0483 -a 0 -s 0x08000000:leave -D "$image" \
            -S "$s" >"$work/bare-seq.log" 2>&1
        LD_LIBRARY_PATH=$vu_lib "$dfu_util" -d 0483 -a 0 -s "0x08000000:$bytes" -U \
            "$work/readback.bin" -S "$s" >>"$work/bare-seq.log" 2>&1
        cmp -s "$work/readback.bin" "$image" || { echo "bare tool: $s differs" >&2; return 1; }
    done
    sample cli_one_ms "$one"
    sample cli_all5_ms "$all"
    sample bare_seq5_ms "$(ms_between "$t0" "$(now)")"
    sample cli_all5_ratio "$(calc %.3f "$all / $one")"
    parallel_units
}

# Warm the file cache so that the first round is not the odd one out.
launch bare "$bare_window" --label
wait_log "$work/bare.log" 'bare window: event loop running' 20 >/dev/null
kill "$prog_pid"
finish
new_unit "$first_label" detached
launch prog "$program"
wait_log "$work/prog.log" 'SM_B: entered B1' 20 >/dev/null
kill "$prog_pid"
finish

for round in $(seq "$rounds"); do
    log "round $round of $rounds"
    for _ in $(seq "$startups"); do
        bench_bare_window bare
        bench_bare_window bare_label --label
        bench_startup
    done
    bench_bare_list
    bench_program
    for entry in "${sizes[@]}"; do
        bench_bare_tool "${entry%%:*}" "${entry#*:}"
        bench_upgrade "${entry%%:*}"
        bench_cli_upgrade "${entry%%:*}" "${entry#*:}"
    done
    bench_cli_list
    bench_parallel
    # How much the peak grows from the smallest image to the largest, within the round.
    sample hwm_growth_kib "$(calc %.0f "$(awk -F'\t' -v r="$round" -v m="upgrade_${last_label}_hwm_kib" '$1 == r && $2 == m { print $3 }' "$samples") - $(awk -F'\t' -v r="$round" -v m="upgrade_${first_label}_hwm_kib" '$1 == r && $2 == m { print $3 }' "$samples")")"
done

# --- Table ---------------------------------------------------------------------------------
median() {
    awk -F'\t' -v m="$1" '$2 == m { print $3 }' "$samples" | sort -g |
        awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2];
              else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
count() { awk -F'\t' -v m="$1" '$2 == m' "$samples" | wc -l; }
# Target checks: "figure <= target"; --quick fails only beyond twice the target.
# check runs in a command substitution, so what it finds is kept in a file.
failures=$results/beyond-twice-target.txt
rm -f "$failures"
check() {
    local value=$1 target=$2 ok
    ok=$(awk -v v="$value" -v t="$target" 'BEGIN { print (v <= t) ? 1 : 0 }')
    if [ "$ok" -eq 1 ]; then echo met; else echo MISSED; fi
    if awk -v v="$value" -v t="$target" 'BEGIN { exit !(v > 2 * t) }'; then
        echo "$3: $value is worse than twice its target $target" >>"$failures"
    fi
}
fmax() { awk -F'\t' -v m="$1" '$2 == m { print $3 }' "$samples" | sort -g | tail -n 1; }

st=$(median startup_ms) bst=$(median bare_startup_ms) lst=$(median bare_label_startup_ms)
st_ratio=$(median startup_ratio)
hw=$(median hwm_startup_kib) bhw=$(median bare_hwm_kib) lhw=$(median bare_label_hwm_kib)
hw_ratio=$(median hwm_ratio) growth=$(median hwm_growth_kib)
rss=$(median hwm_run_kib)
idle=$(median idle_cpu_s_per_min) idle_self=$(median idle_self_cpu_s_per_min)
list_wall=$(median bare_list_wall_ms) list_cpu=$(median bare_list_cpu_ms)
det=$(median detect_ms) det_max=$(fmax detect_ms)
sd=$(median shutdown_ms)
first_bytes=${sizes[0]#*:} last_bytes=${sizes[-1]#*:}
growth_target=$(((last_bytes - first_bytes) / 1024))
# Idle cost of 1323bcf (README), which must not rise.
idle_target=0.44
added_target=800

{
    echo "Release build of $(cat "$root/built-from" 2>/dev/null || echo "an unknown tree"), virtual unit with its timing model, Xvfb; median of $rounds rounds;"
    echo "the virtual units' state and the runtime folder on $work_fs"
    echo "(start-up: $(count startup_ms) starts of each program; detection: $(count detect_ms) attachments; idle: ${idle_s} s per round)."
    echo "Ratios and added times are taken in pairs (the yardstick ran just before) and their median is shown."
    echo
    echo "| Measure | korvane-upgrade | Yardstick | Ratio / added | Target | Verdict |"
    echo "|---|---|---|---|---|---|"
    echo "| Start-up: process start to first painted frame | $(calc %.0f "$st") ms | bare window with one label $(calc %.0f "$lst") ms (empty: $(calc %.0f "$bst") ms) | $(calc %.2f "$st_ratio") × | ≤ 1.25 × | $(check "$st_ratio" 1.25 start-up) |"
    echo "| Peak memory 1 s after the window is shown (VmHWM), $first_label image | $(calc %.1f "$hw / 1024") MiB | bare window with one label $(calc %.1f "$lhw / 1024") MiB (empty: $(calc %.1f "$bhw / 1024") MiB) | $(calc %.2f "$hw_ratio") × | ≤ 1.2 × | $(check "$hw_ratio" 1.2 "peak memory") |"
    for entry in "${sizes[@]}"; do
        label=${entry%%:*}
        echo "| Peak memory, $label image: install enabled / after \"Done\" | $(calc %.1f "$(median "upgrade_${label}_hwm_ready_kib") / 1024") / $(calc %.1f "$(median "upgrade_${label}_hwm_kib") / 1024") MiB | — | — | — | — |"
    done
    echo "| Peak growth after \"Done\", $first_label → $last_label image | $(calc %.0f "$growth") KiB | image growth $growth_target KiB | — | ≤ image growth | $(check "$growth" "$growth_target" "memory growth") |"
    echo "| Peak memory after idle, detection and an attached unit (VmHWM before Q) | $(calc %.1f "$rss / 1024") MiB | — | — | — | — |"
    echo "| Idle CPU, no unit, program + its dfu-util runs | $(calc %.3f "$idle") CPU s/min ($(calc %.2f "$idle / 60 * 100") % of one core; program itself $(calc %.3f "$idle_self") s/min) | one bare \`dfu-util -l\`: $(calc %.1f "$list_cpu") ms CPU, $(calc %.1f "$list_wall") ms wall | — | ≤ $idle_target s/min (1323bcf) | $(check "$idle" "$idle_target" idle) |"
    echo "| Detection: unit attached to install button enabled, median | $(calc %.0f "$det") ms | polling pause 500 ms | — | ≤ 300 ms | $(check "$det" 300 detection) |"
    echo "| Detection, max | $(calc %.0f "$det_max") ms | — | — | ≤ 600 ms | $(check "$det_max" 600 "detection max") |"
    for entry in "${sizes[@]}"; do
        label=${entry%%:*}
        up=$(median "upgrade_${label}_ms") bare=$(median "bare_tool_${label}_ms") added=$(median "upgrade_${label}_added_ms")
        name=$(echo "$label" | sed 's/k$/ KiB/; s/m$/ MiB/')
        echo "| Upgrade $name: click to \"Done\" | $(calc %.2f "$up / 1000") s | dfu-util $(calc %.2f "$bare / 1000") s | +$(calc %.2f "$added / 1000") s | ≤ +$(calc %.2f "$added_target / 1000") s | $(check "$added" "$added_target" "upgrade $label") |"
    done
    echo "| korvane-upgrade-cli list, one unit | $(calc %.0f "$(median cli_list_ms)") ms | dfu-util listing + its two reads $(calc %.0f "$(median bare_cli_list_ms)") ms | $(calc %.2f "$(median cli_list_ratio)") × | ≤ 1.3 × | $(check "$(median cli_list_ratio)" 1.3 "cli list") |"
    for entry in "${sizes[@]}"; do
        label=${entry%%:*}
        name=$(echo "$label" | sed 's/k$/ KiB/; s/m$/ MiB/')
        echo "| korvane-upgrade-cli upgrade --yes, $name | $(calc %.2f "$(median "cli_upgrade_${label}_ms") / 1000") s | dfu-util download + read-back $(calc %.2f "$(median "cli_bare_tool_${label}_ms") / 1000") s | $(calc %.3f "$(median "cli_upgrade_${label}_ratio")") × | ≤ 1.05 × | $(check "$(median "cli_upgrade_${label}_ratio")" 1.05 "cli upgrade $label") |"
    done
    echo "| 5 units at once (\`korvane-upgrade-cli upgrade --all --yes\`, $first_label image) | $(calc %.2f "$(median cli_all5_ms) / 1000") s | one unit $(calc %.2f "$(median cli_one_ms) / 1000") s; 5 bare dfu-util runs in sequence $(calc %.2f "$(median bare_seq5_ms) / 1000") s | $(calc %.2f "$(median cli_all5_ratio)") × one unit | ≤ 1.5 × | $(check "$(median cli_all5_ratio)" 1.5 "parallel units") |"
    echo "| Shutdown: Q to process exit (unit attached) | $(calc %.2f "$sd / 1000") s | — | — | worker stop + shutdown wait ≤ 3 s | $(check "$sd" 3000 shutdown) |"
    echo
    echo "Where the start-up time goes (medians, ms; each step ends with the log line that closes it, the last with the first painted frame;"
    echo "damaged frames before it, median: korvane-upgrade $(median startup_unpainted_frames), bare window $(median bare_unpainted_frames), with one label $(median bare_label_unpainted_frames)):"
    echo
    echo "| Program | to QApplication | fonts | log window | extraction | tool self-test | settings + window | to B1 (event loop) | to first painted frame |"
    echo "|---|---|---|---|---|---|---|---|---|"
    echo "| korvane-upgrade | $(calc %.0f "$(median startup_step_qapp_ms)") | $(calc %.0f "$(median startup_step_fonts_ms)") | $(calc %.0f "$(median startup_step_log_window_ms)") | $(calc %.0f "$(median startup_step_extraction_ms)") | $(calc %.0f "$(median startup_step_self_test_ms)") | $(calc %.0f "$(median startup_step_window_ms)") | $(calc %.0f "$(median startup_step_to_b1_ms)") | $(calc %.0f "$(median startup_step_frame_ms)") |"
    echo "| bare window | $(calc %.0f "$(median bare_qapp_ms)") | — | — | — | — | $(calc %.0f "$(median bare_loop_ms)") (window and event loop) | | $(calc %.0f "$(median bare_frame_ms)") |"
    echo "| bare window with one label | $(calc %.0f "$(median bare_label_qapp_ms)") | — | — | — | — | $(calc %.0f "$(median bare_label_loop_ms)") (window and event loop) | | $(calc %.0f "$(median bare_label_frame_ms)") |"
    echo
    echo "Where the upgrade time goes (medians, ms):"
    echo
    echo "| Image | click → download starts | download (program / bare) | download end → B4 (new pass, re-read) | B4 → read-back starts | read-back + compare (program / bare) |"
    echo "|---|---|---|---|---|---|"
    for entry in "${sizes[@]}"; do
        label=${entry%%:*}
        echo "| $label | $(calc %.0f "$(median "upgrade_${label}_to_download_ms")") | $(calc %.0f "$(median "upgrade_${label}_download_ms")") / $(calc %.0f "$(median "bare_download_${label}_ms")") | $(calc %.0f "$(median "upgrade_${label}_reread_ms")") | $(calc %.0f "$(median "upgrade_${label}_to_upload_ms")") | $(calc %.0f "$(median "upgrade_${label}_upload_ms")") / $(calc %.0f "$(median "bare_upload_${label}_ms")") |"
    done
} >"$results/table.md"
cat "$results/table.md"
log "samples in $samples, table in $results/table.md"
if [ "$quick" -eq 1 ] && [ -s "$failures" ]; then
    log "smoke test failed:"
    sed 's/^/[bench]   /' "$failures" >&2
    exit 1
fi
