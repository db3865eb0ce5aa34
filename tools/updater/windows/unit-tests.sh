# shellcheck shell=sh disable=SC2154
# The unit tests that run under Wine, cross-built and run through the emulator
# (CMAKE_CROSSCOMPILING_EMULATOR). Sourced by scripts/build-windows.sh after
# build-program.sh. The others start POSIX shell scripts as a stand-in tool,
# read a child's standard error, or use POSIX calls; README.md lists them.
wine_unit_tests="test_device_products test_device_otp_info test_device_fw_info
 test_gui_settings test_gui_progress_bar test_gui_circle test_gui_fonts test_gui_fonts_no_regular"
# Every test is registered, so the virtual unit's targets must exist; only the
# tests below are built.
configure "$out/build-tests" ON -DVIRTUAL_UNIT_LIBUSB_INCLUDE_DIR="$tools/include/libusb-1.0"
# shellcheck disable=SC2086
cmake --build "$out/build-tests" -j "$jobs" --target $wine_unit_tests >"$out/build-tests.log" 2>&1 ||
    { grep -A12 -m3 "FAILED\|error" "$out/build-tests.log" >&2; die "test build failed"; }
# A prefix of their own: the tests leave folders in its Temp.
export UPDATER_WINEPREFIX="$out/wine-unit-tests"
rm -rf "$UPDATER_WINEPREFIX" && cp -a "$cache/wine-prefix" "$UPDATER_WINEPREFIX"
ctest --test-dir "$out/build-tests" --output-on-failure --timeout 300 \
    -R "^($(echo $wine_unit_tests | tr ' ' '|'))\$" || die "unit tests under Wine failed"
