#!/bin/sh
# Cross-builds qtbase (only what the program needs) and Qt StateMachine for
# x86_64-w64-mingw32 into PREFIX, with Debian's host Qt tools.
# Usage: build-qt.sh QTBASE_SOURCE_DIR QTSCXML_TARBALL TOOLCHAIN_FILE PREFIX JOBS
set -eu
qtbase=$1 qtscxml=$2 toolchain=$3 prefix=$4 jobs=$5
work="$prefix.build"
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix/lib/cmake"
# Qt's own toolchain file names the one it was built with: keep that one in the
# prefix, so the cache does not depend on the checkout that filled it.
cp "$toolchain" "$prefix/lib/cmake/mingw-w64-x86_64.cmake"
toolchain="$prefix/lib/cmake/mingw-w64-x86_64.cmake"

host="-DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake"
# HarfBuzz's font subsetter serves only its own API, which Qt never calls: a
# twentieth of the compile time, left out.
sed -i '/src\/hb-subset/d' "$qtbase/src/3rdparty/harfbuzz-ng/CMakeLists.txt"
# -O2 for every module, GCC's usual release level: Qt's own -O3 for Core and Gui
# costs compile time. No debug information.
# shellcheck disable=SC2086,SC2046
cmake -S "$qtbase" -B "$work/qtbase" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" $host \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_USE_DEFAULT_CMAKE_OPTIMIZATION_FLAGS=ON \
    "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    $(cat "$(dirname "$0")/qtbase-features.txt") >"$work/qtbase-configure.log" 2>&1 ||
    { tail -n 40 "$work/qtbase-configure.log" >&2; exit 1; }
cmake --build "$work/qtbase" -j "$jobs" >"$work/qtbase-build.log" 2>&1 ||
    { grep -B2 -A8 -m3 "error\|FAILED" "$work/qtbase-build.log" >&2; exit 1; }
cmake --install "$work/qtbase" >/dev/null

mkdir -p "$work/qtscxml-src"
tar -xf "$qtscxml" -C "$work/qtscxml-src" --strip-components=1
"$prefix/bin/qt-cmake" -S "$work/qtscxml-src" -B "$work/qtscxml" -G Ninja -Wno-dev \
    -DCMAKE_BUILD_TYPE=Release -DQT_BUILD_SINGLE_REPO_TARGET_SET=qtstatemachine \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF >"$work/qtscxml-configure.log" 2>&1 ||
    { tail -n 40 "$work/qtscxml-configure.log" >&2; exit 1; }
cmake --build "$work/qtscxml" -j "$jobs" >"$work/qtscxml-build.log" 2>&1 ||
    { grep -B2 -A8 -m3 "error\|FAILED" "$work/qtscxml-build.log" >&2; exit 1; }
cmake --install "$work/qtscxml" >/dev/null
rm -rf "$work"
