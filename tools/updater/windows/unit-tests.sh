# shellcheck shell=sh disable=SC2154
# The unit tests that run under Wine, cross-built and run through the emulator
# (CMAKE_CROSSCOMPILING_EMULATOR). Sourced by scripts/build-windows.sh after
# build-program.sh. The others start POSIX shell scripts as a stand-in tool,
# read a child's standard error, or use POSIX calls; README.md lists them.
# Then the end-to-end upgrades of a virtual unit under Wine, by the window and by
# the command-line program.
wine_unit_tests="test_device_products test_device_otp_info test_device_fw_info
 test_gui_settings test_gui_progress_bar test_gui_circle test_gui_fonts test_gui_fonts_no_regular
 test_cli_interrupts"
# Every test is registered, so the virtual unit's targets must exist; only the
# tests below are built.
configure "$out/build-tests" ON -DVIRTUAL_UNIT_LIBUSB_INCLUDE_DIR="$tools/include/libusb-1.0"
# shellcheck disable=SC2086
cmake --build "$out/build-tests" -j "$jobs" --target $wine_unit_tests virtual_unit_libusb \
    virtual_unit_helper >"$out/build-tests.log" 2>&1 ||
    { grep -A12 -m3 "FAILED\|error" "$out/build-tests.log" >&2; die "test build failed"; }
# A prefix of their own: the tests leave folders in its Temp.
export UPDATER_WINEPREFIX="$out/wine-unit-tests"
# shellcheck source=wine-start.sh
. "$win/wine-start.sh"
wine_copy_prefix "$cache/wine-prefix" "$UPDATER_WINEPREFIX"
ctest --test-dir "$out/build-tests" --output-on-failure --timeout 300 \
    -R "^($(echo $wine_unit_tests | tr ' ' '|'))\$" || die "unit tests under Wine failed"

step "End to end under Wine: the virtual unit as libusb-1.0.dll"
configure "$out/build-e2e" OFF -DUPDATER_LIBUSB="$out/build-tests/virtual_unit/lib/libusb-1.0.dll"
cmake --build "$out/build-e2e" -j "$jobs" --target updater_main updater_cli_main \
    >"$out/build-e2e.log" 2>&1 ||
    { grep -A12 -m3 "FAILED\|error" "$out/build-e2e.log" >&2; die "end-to-end build failed"; }
firmware=$(sed -n 's/^UPDATER_EMBEDDED_FIRMWARE:INTERNAL=//p' "$out/build-e2e/CMakeCache.txt")
BASE_WINEPREFIX="$cache/wine-prefix" UPDATER_WINDOW_LAYOUT="$out/build-tests/window_layout.sh" \
    bash "$win/wine-end-to-end.sh" \
    "$out/build-e2e/bin/korvane-upgrade.exe" "$out/build-tests/virtual_unit/bin/virtual-unit.exe" \
    "$firmware" "$out/wine-run" || die "end to end under Wine failed"

step "End to end under Wine: the command-line program"
BASE_WINEPREFIX="$cache/wine-prefix" bash "$win/wine-cli-tests.sh" \
    "$out/build-e2e/bin/korvane-upgrade-cli.exe" "$out/build-tests/virtual_unit/bin/virtual-unit.exe" \
    "$firmware" "$out/wine-run" "$version" || die "command-line program under Wine failed"
