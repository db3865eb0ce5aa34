#!/bin/bash
# Builds the Debian package, checks what it holds, then installs it in a fresh
# Debian 12 root (mmdebstrap), checks the installed programs there and purges it.
#
#   scripts/package-test.sh [--libusb-source] [--dfu-util-source TARBALL] [BUILD_DIR]
#
# BUILD_DIR defaults to build-package in the repo. --dfu-util-source names
# dfu-util 0.9's release tarball (default: ../shared/third_party beside the
# repo), from which the carried dfu-util is built and which is shipped beside
# the .deb; --libusb-source fetches the Debian source package of the carried
# libusb-1.0 and ships it there too.
# Prints one PASS or FAIL line per check and exits non-zero when one failed.
# Needs root or sudo for the build tools; the root is made as root or, for
# another user, in a user namespace. UPDATER_PACKAGE_TEST_CACHE names the folder
# that keeps the root's packages between runs.
# shellcheck disable=SC2317 # helpers are called through check()
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
libusb_source=OFF
dfu_util_source=""
while [ $# -gt 0 ]; do
    case $1 in
    --libusb-source) libusb_source=ON ;;
    --dfu-util-source)
        [ $# -ge 2 ] || { echo "--dfu-util-source needs a file" >&2; exit 2; }
        dfu_util_source=$(cd "$(dirname "$2")" && pwd)/$(basename "$2") ||
            { echo "no such file: $2" >&2; exit 2; }
        shift
        ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
    shift
done
build=${1:-$root/build-package}
case $build in /*) ;; *) build=$(pwd)/$build ;; esac

name=korvane-upgrade
program=/usr/bin/$name
desktop=/usr/share/applications/example.korvane.upgrade.desktop
metainfo=/usr/share/metainfo/example.korvane.upgrade.metainfo.xml
doc=/usr/share/doc/$name

checks=0
failed=0
tmp=$(mktemp -d "${TMPDIR:-/tmp}/package-test.XXXXXX")

pass() {
    checks=$((checks + 1))
    echo "PASS: $*"
}
fail() {
    checks=$((checks + 1))
    failed=$((failed + 1))
    echo "FAIL: $*"
}
check() { # description, command...
    what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
note() { echo "      $*"; }
show_log() { # file: its last lines, indented
    [ -s "$1" ] && tail -n "${2:-15}" "$1" | sed 's/^/      | /'
}

finish() {
    rm -rf "$tmp"
    echo
    if [ "$failed" -eq 0 ]; then
        echo "PASS: all $checks checks"
        exit 0
    fi
    echo "FAIL: $failed of $checks checks"
    exit 1
}
abort() {
    fail "$*"
    finish
}
trap 'abort "interrupted"' INT TERM

# --- tools ----------------------------------------------------------------------
UPDATER_EXTRA_PACKAGES="dpkg-dev desktop-file-utils librsvg2-bin scdoc appstream mmdebstrap ${UPDATER_EXTRA_PACKAGES:-}" \
    "$root/scripts/bootstrap.sh" >"$tmp/bootstrap.log" 2>&1 ||
    { show_log "$tmp/bootstrap.log"; abort "installing the build tools"; }

# --- dfu-util 0.9 from its tarball, offline; no other without being asked ------
# The configure and the tool's build run without network (a network namespace
# of their own where unshare can make one); a missing tarball stops the
# configure, and only UPDATER_ALLOW_SYSTEM_DFU_UTIL takes the system's.
no_network=""
unshare -rn true 2>/dev/null && no_network="unshare -rn"
offline() { # build folder, cmake options...
    dir=$1
    shift
    UPDATER_DEBIAN_MIRROR=http://127.0.0.1:9/debian $no_network cmake -S "$root" -B "$dir" \
        -DUPDATER_BUILD_TESTS=OFF "$@" >"$dir.log" 2>&1
}
tarball_option=""
[ -n "$dfu_util_source" ] && tarball_option="-DUPDATER_DFU_UTIL_SOURCE=$dfu_util_source"
if offline "$tmp/offline" ${tarball_option:+"$tarball_option"} &&
    UPDATER_DEBIAN_MIRROR=http://127.0.0.1:9/debian $no_network \
        cmake --build "$tmp/offline" --target updater_dfu_util >>"$tmp/offline.log" 2>&1; then
    pass "dfu-util 0.9 configures and builds from its tarball${no_network:+ without network}"
    check "  with its banner checked and \$ORIGIN as its run path" sh -c \
        "grep -qF 'Bundled dfu-util 0.9, built from' '$tmp/offline.log' &&
        readelf -d '$tmp/offline/tools/updater/software/resources/dfu-util-0.9/dfu-util' |
            grep -qF 'runpath: [\$ORIGIN]'"
else
    fail "dfu-util 0.9 configures and builds from its tarball${no_network:+ without network}"
    show_log "$tmp/offline.log" 20
fi
if offline "$tmp/missing" -DUPDATER_DFU_UTIL_SOURCE="$tmp/none/dfu-util-0.9.tar.xz"; then
    fail "a configure without the tarball fails"
else
    pass "a configure without the tarball fails"
    check "  and says how to provide dfu-util 0.9" sh -c "grep -qF 'The program must carry dfu-util 0.9' '$tmp/missing.log' &&
        grep -qF 'UPDATER_DFU_UTIL_SOURCE' '$tmp/missing.log'"
fi
if offline "$tmp/missing-allowed" -DUPDATER_DFU_UTIL_SOURCE="$tmp/none/dfu-util-0.9.tar.xz" \
    -DUPDATER_ALLOW_SYSTEM_DFU_UTIL=ON; then
    check "UPDATER_ALLOW_SYSTEM_DFU_UTIL=ON takes the system's, and the summary says so" \
        grep -qF 'NOT the expected release' "$tmp/missing-allowed.log"
else
    fail "UPDATER_ALLOW_SYSTEM_DFU_UTIL=ON configures without the tarball"
    show_log "$tmp/missing-allowed.log" 20
fi
rm -rf "$tmp/offline" "$tmp/missing" "$tmp/missing-allowed"

# --- build and package -------------------------------------------------------------
generator=""
command -v ninja >/dev/null 2>&1 && [ ! -f "$build/CMakeCache.txt" ] && generator="-G Ninja"
# shellcheck disable=SC2086
if cmake -S "$root" -B "$build" $generator -DUPDATER_INSTALLED_LAYOUT=ON -DCMAKE_INSTALL_PREFIX=/usr \
    -DUPDATER_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release -DUPDATER_DEBIAN_BUILDFLAGS=ON \
    -DUPDATER_LIBUSB_SOURCE=$libusb_source -DUPDATER_DFU_UTIL_SOURCE="$dfu_util_source" \
    >"$tmp/configure.log" 2>&1; then
    pass "configure $build"
else
    show_log "$tmp/configure.log" 30
    abort "configure $build"
fi
grep -q '^UPDATER_INSTALLED_LAYOUT:BOOL=ON' "$build/CMakeCache.txt" ||
    abort "UPDATER_INSTALLED_LAYOUT is not set: the top-level CMakeLists.txt does not include cmake/Packaging.cmake"
sed -n '/^-- Korvane Firmware Upgrade Tool/,/^-- Configuring done/p' "$tmp/configure.log" | sed 's/^/      /'

if cmake --build "$build" >"$tmp/build.log" 2>&1; then
    pass "build"
else
    show_log "$tmp/build.log" 30
    abort "build"
fi
grep -E '^Embedded firmware ' "$tmp/build.log" | sed 's/^/      /'

rm -rf "$build/package"
if cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build/package" >"$tmp/cpack.log" 2>&1; then
    pass "cpack -G DEB"
else
    show_log "$tmp/cpack.log" 30
    abort "cpack -G DEB"
fi
set -- "$build/package/${name}_"*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    abort "exactly one package in $build/package (found: $*)"
fi
deb=$1
note "package: $deb"

# --- what the package holds -----------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
check "package name is $name" test "$(field Package)" = "$name"
check "section electronics" test "$(field Section)" = "electronics"
check "maintainer Korvane <support@korvane.example>" \
    test "$(field Maintainer)" = "Korvane <support@korvane.example>"
depends=$(field Depends)
note "Depends: $depends"
for dep in libqt6core6 libqt6gui6 libqt6widgets6 libqt6statemachine6 libusb-1.0-0 libc6; do
    check "depends on $dep" sh -c "echo '$depends' | tr ',' '\n' | grep -Eq '^ *$dep( |\$)'"
done

dpkg-deb -c "$deb" >"$tmp/contents"
sed 's/^/      | /' "$tmp/contents"
has_file() { # mode prefix, path
    grep -Eq "^$1 .* \./${2#/}\$" "$tmp/contents"
}
check "holds the program (executable)" has_file '-rwxr-xr-x' "$program"
check "holds the desktop entry" has_file '-rw-r--r--' "$desktop"
check "holds the AppStream metainfo" has_file '-rw-r--r--' "$metainfo"
check "holds the copyright file" has_file '-rw-r--r--' $doc/copyright
check "holds the changelog" has_file '-rw-r--r--' $doc/changelog.gz
check "holds the command-line upgrader (executable)" has_file '-rwxr-xr-x' "$program-cli"
check "holds the man pages" sh -c "grep -q ' ./usr/share/man/man1/$name.1.gz\$' '$tmp/contents' &&
    grep -q ' ./usr/share/man/man1/$name-cli.1.gz\$' '$tmp/contents'"
check "holds the users' README, not the engineers' one" sh -c \
    "grep -q ' ./usr/share/doc/$name/README\$' '$tmp/contents' && ! grep -q 'README.md' '$tmp/contents'"
for size in 16 32 48 64 128 256; do
    check "holds the ${size}x$size icon" has_file '-rw-r--r--' \
        /usr/share/icons/hicolor/${size}x$size/apps/$name.png
done
check "holds the scalable icon" has_file '-rw-r--r--' /usr/share/icons/hicolor/scalable/apps/$name.svg
check "holds the simulator script (executable)" has_file '-rwxr-xr-x' \
    /usr/share/$name/simulator/dfu-util_simulator.sh
check "holds the udev rule" has_file '-rw-r--r--' /usr/lib/udev/rules.d/70-$name.rules
check "holds the lock folder's tmpfiles entry" has_file '-rw-r--r--' /usr/lib/tmpfiles.d/$name.conf
check "nothing outside /usr" sh -c "! awk '{ print \$NF }' '$tmp/contents' | grep -Ev '^\./(usr/.*)?\$' | grep -q ."
dpkg-deb -I "$deb" >"$tmp/info"
check "has postinst and postrm" sh -c "grep -Eq '^ +[0-9]+ bytes, +[0-9]+ lines +\\* +postinst ' '$tmp/info' &&
    grep -Eq '^ +[0-9]+ bytes, +[0-9]+ lines +\\* +postrm ' '$tmp/info'"
dpkg-deb -x "$deb" "$tmp/extract"
holds_text() { # file, text in 8-bit or UTF-16 form
    LC_ALL=C grep -aqF "$2" "$1" || strings -a -el "$1" | grep -qF "$2"
}
check "the program looks for the simulator where the package puts it" \
    holds_text "$tmp/extract$program" "/usr/share/$name/simulator"
check "the program has no .comment section" sh -c "! LC_ALL=C readelf -S '$tmp/extract$program' | grep -q '\.comment'"
check "the program binds immediately (BIND_NOW)" sh -c "LC_ALL=C readelf -d '$tmp/extract$program' | grep -Eq 'BIND_NOW|FLAGS_1.*NOW'"
copyright=$tmp/extract$doc/copyright
for part in "Files: resources/dfu-util" "License: GPL-2+" "Files: resources/libusb-1.0.so.0" \
    "License: LGPL-2.1+" "License: OFL-1.1" "Written offer"; do
    check "copyright: $part" grep -qF "$part" "$copyright"
done
check "changelog names release $(field Version)" sh -c \
    "gzip -dc '$tmp/extract$doc/changelog.gz' | head -n 1 | grep -qF '$name ($(field Version))'"
check "metainfo: the boot loader's modalias" grep -qF '<modalias>usb:v0483pDF11d2200*</modalias>' \
    "$tmp/extract$metainfo"
check "metainfo: provides both programs" sh -c "grep -qF '<binary>$name</binary>' '$tmp/extract$metainfo' &&
    grep -qF '<binary>$name-cli</binary>' '$tmp/extract$metainfo'"
check "metainfo: release $(field Version)" grep -qF "<release version=\"$(field Version)\"" "$tmp/extract$metainfo"
if command -v appstreamcli >/dev/null 2>&1; then
    if appstreamcli validate --pedantic --no-net "$tmp/extract$metainfo" >"$tmp/appstream.log" 2>&1; then
        pass "appstreamcli validate --pedantic"
    else
        fail "appstreamcli validate --pedantic"
        show_log "$tmp/appstream.log"
    fi
fi
if [ "$libusb_source" = ON ]; then
    check "libusb-1.0's source package beside the .deb" sh -c "ls '$build/package/'libusb-1.0_*.dsc >/dev/null 2>&1"
fi
check "dfu-util 0.9's source, the tarball its build used, beside the .deb" \
    test -f "$build/package/dfu-util-0.9.tar.xz"

# --- install, run and purge it in a fresh Debian 12 root -------------------------
# mmdebstrap builds the root from the mirror of this machine's apt configuration,
# with the package's dependencies and the tools the checks need; the downloaded
# packages are kept in a cache folder, so later runs fetch only what changed.
# The checks inside the root are scripts/package-test-in-root.sh.
cache=${UPDATER_PACKAGE_TEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane-upgrade/package-test-debs}
mirror=$("$root/tools/updater/build_tools/debian-mirror.sh")
if [ -z "$mirror" ]; then
    fail "a Debian mirror in this machine's apt configuration"
    finish
fi
depends=$(field Depends | tr ',' '\n' | sed 's/(.*)//; s/|.*//; s/ //g' | grep . | paste -sd, -)
tools="xvfb,xauth,man-db,libc-bin,python3,udev"
mkdir -p "$cache"
started=$(date +%s)
# shellcheck disable=SC2016 # the hooks' $1 is the root, expanded by mmdebstrap
if mmdebstrap --variant=apt --mode=auto --format=directory --skip=essential/unlink \
    --include="$depends,$tools" \
    --setup-hook='mkdir -p "$1"/var/cache/apt/archives/' \
    --setup-hook="sync-in '$cache' /var/cache/apt/archives/" \
    --customize-hook="sync-out /var/cache/apt/archives '$cache'" \
    --customize-hook="copy-in '$deb' '$root/scripts/package-test-in-root.sh' '$root/tools/updater/tests/support/x11.sh' /tmp" \
    --customize-hook="chroot \"\$1\" bash /tmp/package-test-in-root.sh /tmp/$(basename "$deb") /tmp/x11.sh >'$tmp/root.log' 2>&1; echo \$? >'$tmp/root.status'" \
    bookworm "$tmp/root" "deb $mirror bookworm main" >"$tmp/mmdebstrap.log" 2>&1; then
    pass "a fresh Debian 12 root from $mirror ($(($(date +%s) - started)) s, packages cached in $cache)"
else
    fail "a fresh Debian 12 root from $mirror"
    show_log "$tmp/mmdebstrap.log" 30
fi
if [ -f "$tmp/root.log" ]; then
    grep -E '^(PASS|FAIL): ' "$tmp/root.log"
    checks=$((checks + $(grep -Ec '^(PASS|FAIL): ' "$tmp/root.log")))
    failed=$((failed + $(grep -Ec '^FAIL: ' "$tmp/root.log")))
    grep -vE '^(PASS|FAIL): ' "$tmp/root.log" | sed 's/^/      /' | tail -n 40
    check "the checks in the fresh root ran to their end" test "$(cat "$tmp/root.status" 2>/dev/null)" != ""
fi
rm -rf "$tmp/root"
finish
