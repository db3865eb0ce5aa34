# shellcheck shell=sh disable=SC2154
# Builds, deploys and packs the program for Windows. Sourced by
# scripts/build-windows.sh, which sets repo, win, out, cache, qt, tools, jobs.
host=x86_64-w64-mingw32
gcc_dir=$(dirname "$($host-g++-posix -print-file-name=libstdc++-6.dll)")
version=$(sed -n 's/^project(korvane_upgrade VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")

# Runs Windows programs of the build (build-time checks, tests) under Wine; a
# start that Wine refuses is tried again.
cat >"$out/wine-run" <<WRAPPER
#!/bin/sh
export WINEPREFIX="\${UPDATER_WINEPREFIX:-$cache/wine-prefix}" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" WINEPATH="Z:$qt/bin;Z:$gcc_dir;Z:/usr/$host/lib"
export QT_PLUGIN_PATH="Z:$qt/plugins" QT_FORCE_STDERR_LOGGING=1
. "$win/wine-start.sh"
wine_retrying wine "\$@"
WRAPPER
chmod +x "$out/wine-run"
lock_entry "$cache/wine-prefix"
if [ ! -d "$cache/wine-prefix" ]; then
    step "Wine prefix (once)"
    "$out/wine-run" wineboot -i >/dev/null 2>&1
    WINEPREFIX="$cache/wine-prefix" wineserver -w
fi
unlock_entry

font_dir=/usr/share/fonts/opentype/inter
configure() { # BUILD_DIR TESTS(ON|OFF) [CMAKE_ARGS... (they win)]
    build_dir=$1 tests=$2
    shift 2
    cmake -S "$repo" -B "$build_dir" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_CROSSCOMPILING_EMULATOR="$out/wine-run" \
        -DUPDATER_DFU_UTIL="$tools/dfu-util.exe" -DUPDATER_LIBUSB="$tools/libusb-1.0.dll" \
        -DUPDATER_FONT_REGULAR="$font_dir/Inter-Regular.otf" \
        -DUPDATER_FONT_BOLD="$font_dir/Inter-Bold.otf" \
        -DUPDATER_SIMULATOR_DIR=simulator -DUPDATER_BUILD_TESTS="$tests" \
        -DCMAKE_AUTORCC_OPTIONS=--no-zstd "$@" >"$build_dir.configure.log" 2>&1 ||
        { tail -n 30 "$build_dir.configure.log" >&2; die "configure of $build_dir failed"; }
}
configure "$out/build" OFF
cmake --build "$out/build" -j "$jobs" >"$out/build.log" 2>&1 ||
    { grep -A12 -m3 "FAILED\|error" "$out/build.log" >&2; die "build failed (see $out/build.log)"; }

step "Deploying into $out/KorvaneUpgrade"
app="$out/KorvaneUpgrade"
sh "$win/deploy.sh" "$qt" "$app" "$out/build/bin/korvane-upgrade.exe" \
    "$out/build/bin/korvane-upgrade-cli.exe"
mkdir -p "$app/simulator" "$app/driver"
cp "$repo/tools/updater/simulator/dfu-util_simulator.sh" "$app/simulator/"
cp "$win/korvane-dfu-winusb.inf" "$app/driver/"
cp "$win/README-Windows.txt" "$app/"
cp "$out/build/tools/updater/windows/korvane-upgrade.ico" "$app/"

step "Installer"
# The uninstaller removes exactly what was installed: other files in the folder stay.
uninstall_list="$out/uninstall-files.nsh"
# shellcheck disable=SC2016 # $INSTDIR is NSIS's
{
    (cd "$app" && find . -type f | sort) | sed 's|^\./||; s|/|\\|g; s|.*|Delete "$INSTDIR\\&"|'
    (cd "$app" && find . -mindepth 1 -type d | sort -r) | sed 's|^\./||; s|/|\\|g; s|.*|RMDir "$INSTDIR\\&"|'
} >"$uninstall_list"
makensis -V2 -DVERSION="$version" -DAPP_DIR="$app" -DOUT_FILE="$out/KorvaneUpgradeSetup-$version.exe" \
    -DUNINSTALL_LIST="$uninstall_list" "$win/installer.nsi" >"$out/makensis.log" 2>&1 ||
    { tail -n 20 "$out/makensis.log" >&2; die "makensis failed"; }
step "Made $out/KorvaneUpgradeSetup-$version.exe"
