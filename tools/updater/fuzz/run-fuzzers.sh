#!/bin/sh
# Builds the parser fuzz targets (CMake's updater_fuzzers: libFuzzer, ASan and UBSan, clang)
# into their own build folder, replays the kept regression inputs, then fuzzes every target
# in parallel for the given number of seconds.
#
#   run-fuzzers.sh [seconds]     default 60; 0 only builds and replays
#
# Environment: CC and CXX (default clang-14, clang++-14), FUZZ_BUILD_DIR (default
# <repo>/build-fuzz).
set -eu

seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)
build=${FUZZ_BUILD_DIR:-$repo/build-fuzz}

mkdir -p "$build"
echo "== configuring and building the fuzz targets in $build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER="${CC:-clang-14}" -DCMAKE_CXX_COMPILER="${CXX:-clang++-14}" \
    -DUPDATER_FUZZ=ON -DUPDATER_BUILD_TESTS=OFF >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; exit 1; }
cmake --build "$build" --target updater_fuzzers -j4

# One target name per line; its inputs lie in corpus/<name> and regression/<name>.
targets=$(cat "$build/fuzz/targets.txt")

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

for t in $targets; do
    regressions="$here/regression/$t"
    if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
        echo "== replaying regression inputs of $t"
        "$build/fuzz/$t" -runs=0 "$regressions" > "$build/$t.replay.log" 2>&1 ||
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
    "$build/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 \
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
