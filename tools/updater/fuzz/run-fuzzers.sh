#!/bin/sh
# Builds the parser fuzz targets with clang's libFuzzer, ASan and UBSan straight
# from the sources (independent of the CMake build), replays the kept regression
# inputs, then fuzzes every target in parallel for the given number of seconds.
#
#   run-fuzzers.sh [seconds]     default 60; 0 only builds and replays
#
# Environment: CXX (default clang++-14), FUZZ_BUILD_DIR (default <repo>/build-fuzz).
set -eu

seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
software=$(cd "$here/../software" && pwd)
repo=$(cd "$here/../../.." && pwd)
build=${FUZZ_BUILD_DIR:-$repo/build-fuzz}
cxx=${CXX:-clang++-14}

qt_cflags=$(pkg-config --cflags Qt6Core)
qt_libs=$(pkg-config --libs Qt6Core)
flags="-std=c++17 -g -O1 -fPIC -Wall -Wextra -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"

mkdir -p "$build"

device_sources="$software/device/products.cpp $software/device/product_info.cpp"

build_target() {
    name=$1
    shift
    echo "== building $name"
    # shellcheck disable=SC2086
    $cxx $flags $qt_cflags -I"$software" -I"$here" "$here/$name.cpp" "$@" $qt_libs \
        -o "$build/$name"
}

build_target fuzz_fw_info $device_sources "$software/device/fw_info.cpp"
build_target fuzz_otp_info $device_sources "$software/device/otp_info.cpp"
build_target fuzz_dfu_listing "$software/dfu/dfu_util_parser.cpp"

targets="fuzz_fw_info fuzz_otp_info fuzz_dfu_listing"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

for t in $targets; do
    regressions="$here/regression/$t"
    if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
        echo "== replaying regression inputs of $t"
        "$build/$t" -runs=0 "$regressions" > "$build/$t.replay.log" 2>&1 ||
            { cat "$build/$t.replay.log"; echo "$t: regression input fails"; exit 1; }
    fi
done

[ "$seconds" -gt 0 ] || exit 0

pids=""
for t in $targets; do
    # New inputs go to the build folder; the kept seeds stay as they are.
    work="$build/corpus/$t"
    mkdir -p "$work" "$build/crashes/$t"
    seeds=""
    for d in "$here/corpus/$t" "$here/regression/$t"; do
        [ -d "$d" ] && seeds="$seeds $d"
    done
    echo "== fuzzing $t for ${seconds}s (log: $build/$t.log)"
    # shellcheck disable=SC2086
    "$build/$t" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$build/crashes/$t/" "$work" $seeds > "$build/$t.log" 2>&1 &
    pids="$pids $!"
done

status=0
for p in $pids; do
    wait "$p" || status=1
done

for t in $targets; do
    echo "== $t"
    grep -E 'stat::number_of_executed_units|stat::new_units_added|ERROR|SUMMARY' \
        "$build/$t.log" | grep -v '^$' || true
    ls "$build/crashes/$t" 2>/dev/null | sed 's/^/   artifact: /'
done
exit $status
