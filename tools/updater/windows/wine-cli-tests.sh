#!/bin/bash
# The Windows command-line program under Wine, its bundle carrying the Windows
# dfu-util 0.9 and the virtual unit as libusb-1.0.dll: version, usage error,
# image, no unit, list, an upgrade with --json until the unit holds the image,
# and an interrupt during the write, which finishes first. Shares the helpers
# of the Linux end-to-end tests.
# Usage: BASE_WINEPREFIX=DIR wine-cli-tests.sh CLI.EXE VIRTUAL-UNIT.EXE FIRMWARE WINE_RUN VERSION
set -uo pipefail
lib="$(dirname "$0")/../tests/end_to_end/end_to_end_lib.sh"
# shellcheck source=SCRIPTDIR/../tests/end_to_end/end_to_end_lib.sh
. "$lib"
# shellcheck source=SCRIPTDIR/wine-start.sh
. "$(dirname "$0")/wine-start.sh"
# shellcheck disable=SC2034 # firmware is read by the shared helpers
cli=$1 helper=$2 firmware=$3 wine_run=$4 version=$5

e2e_work=$(mktemp -d "${TMPDIR:-/tmp}/wine_cli.XXXXXX")
trap 'WINEPREFIX="$UPDATER_WINEPREFIX" wineserver -k 2>/dev/null; e2e_cleanup' EXIT
trap 'exit 1' TERM INT HUP
mkdir "$e2e_work/units"
export UPDATER_WINEPREFIX="$e2e_work/prefix"
wine_copy_prefix "$BASE_WINEPREFIX" "$UPDATER_WINEPREFIX"
export VIRTUAL_UNIT_DIR="Z:$e2e_work/units" VIRTUAL_UNIT_TRACE="Z:$e2e_work/trace"
: >"$e2e_work/trace"
out="$e2e_work/out" err="$e2e_work/err"

unit() {
    "$wine_run" "$helper" "$@" >"$e2e_work/unit.out" 2>&1 ||
        fail "virtual-unit $*: $(cat "$e2e_work/unit.out")"
    tr -d '\r' <"$e2e_work/unit.out"
}

# run_cli STATUS ARGS...: the program's output in $out and $err (line ends as on
# Linux), its exit status must be STATUS.
run_cli() {
    local expected=$1 status=0
    shift
    "$wine_run" "$cli" "$@" >"$out.raw" 2>"$err.raw" || status=$?
    tr -d '\r' <"$out.raw" >"$out"
    tr -d '\r' <"$err.raw" >"$err"
    [ "$status" = "$expected" ] ||
        fail "$* ended with $status, not $expected: $(cat "$out" "$err")"
}

# The JSON result line names the verdict and the exit status.
expect_result() { # RESULT STATUS
    grep -F '"event":"result"' "$out" | tail -n 1 | grep -F "\"result\":\"$1\"" |
        grep -qF "\"exit_status\":$2" || fail "no result $1 ($2) in: $(cat "$out")"
}

run_cli 0 --version
grep -qx "korvane-upgrade-cli $version" "$out" || fail "--version printed: $(cat "$out")"
run_cli 2 --json frobnicate
run_cli 0 --json info
grep -F '"event":"image"' "$out" | grep -qF '"dfu_util":"dfu-util 0.9"' ||
    fail "info names no bundled dfu-util 0.9: $(cat "$out")"
run_cli 3 --json upgrade --yes
expect_result no_unit 3
echo "PASS: version, usage error, image and no unit, with the exit statuses of Linux"

create_old_unit "$serial" >/dev/null
run_cli 0 --json list
grep -F '"event":"unit"' "$out" | grep -qF "\"serial\":\"$serial\"" ||
    fail "list shows no unit $serial: $(cat "$out")"
unit set "$serial" after_leave=return return_delay_ms=500 >/dev/null
run_cli 0 --json upgrade --yes
expect_result "done" 0
flash_equals_image "$serial"
echo "PASS: upgrade --yes --json of a virtual unit, flash equal to the image"

# Wine turns SIGINT to the program's process into the console's Ctrl+C event.
second=3276368A3037
create_old_unit "$second" >/dev/null
unit remove "$serial" >/dev/null
unit set "$second" timing=1 after_leave=return return_delay_ms=500 >/dev/null
: >"$e2e_work/trace"
"$wine_run" "$cli" --json upgrade --yes >"$out.raw" 2>"$err.raw" &
runner=$!
for _ in $(seq 600); do grep -qF "$erase" "$e2e_work/trace" && break; sleep 0.1; done
grep -qF "$erase" "$e2e_work/trace" || fail "no erase reached the unit within 60 s"
program_pid=$(pgrep -P "$runner" | head -n 1)
[ -n "$program_pid" ] || fail "no process of the program under $runner"
kill -INT "$program_pid"
status=0
wait "$runner" || status=$?
tr -d '\r' <"$out.raw" >"$out"
[ "$status" = 10 ] || fail "interrupted upgrade ended with $status, not 10: $(cat "$out" "$err.raw")"
grep -qF '"phase":"written"' "$out" || fail "the write was not finished: $(cat "$out")"
expect_result interrupted 10
flash_equals_image "$second"
echo "PASS: Ctrl+C during the write: the write finishes, then exit 10"
