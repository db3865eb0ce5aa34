#!/bin/bash
# Builds the Debian package, installs it, starts the installed program in
# simulator mode, and removes the package again.
#
#   scripts/package-test.sh [--libusb-source] [--dfu-util-source TARBALL] [BUILD_DIR]
#
# BUILD_DIR defaults to build-package in the repo. --libusb-source fetches the
# Debian source package of the carried libusb-1.0 and --dfu-util-source takes
# dfu-util 0.9's release tarball; both are then shipped beside the .deb.
# Prints one PASS or FAIL line per check and exits non-zero when one failed.
# Needs root or sudo (apt-get). KEEP_PACKAGE=1 leaves the package installed.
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
title="Korvane Firmware Upgrade Tool"
self_test_ok="Result of execution test: status was ok and output: as expected"
# The state's name is logged as one quoted string; the quotes may also sit around the name alone.
first_state='SM_B: entered "?B1: No \(DFU-SE\) dev\. conn\.'
offered_state='SM_B: entered "?B2: Conn\. to \(DFU-SE\) dev\. with diff\. FW rev\.'

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
checks=0
failed=0
installed_by_us=0
tmp=$(mktemp -d "${TMPDIR:-/tmp}/package-test.XXXXXX")
xvfb_pid=""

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
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    if [ "$installed_by_us" = 1 ] && [ "${KEEP_PACKAGE:-0}" != 1 ]; then
        installed_by_us=0
        remove_package
    fi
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

is_installed() {
    dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed"
}

remove_package() {
    if $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 remove -y -qq "$name" >"$tmp/remove.log" 2>&1; then
        pass "apt-get remove $name"
    else
        fail "apt-get remove $name"
        show_log "$tmp/remove.log"
    fi
    check "package no longer installed" sh -c "! dpkg-query -W -f='\${Status}' $name 2>/dev/null | grep -q 'install ok installed'"
    for f in "$program" /usr/lib/udev/rules.d/70-$name.rules "$desktop" "$metainfo" \
        /usr/share/$name/simulator/dfu-util_simulator.sh $doc/copyright /usr/share/man/man1/$name.1.gz; do
        check "removed: $f" test ! -e "$f"
    done
    # remove keeps the maintainer scripts until a purge
    if $sudo dpkg --purge "$name" >>"$tmp/remove.log" 2>&1; then
        pass "dpkg --purge $name"
    else
        fail "dpkg --purge $name"
        show_log "$tmp/remove.log"
    fi
}

# Waits up to $3 seconds until file $1 holds a line matching the extended
# regular expression $2, or process $4 has ended.
wait_for_line() {
    i=0
    while [ "$i" -lt $(($3 * 5)) ]; do
        grep -Eq "$2" "$1" 2>/dev/null && return 0
        kill -0 "$4" 2>/dev/null || break
        sleep 0.2
        i=$((i + 1))
    done
    grep -Eq "$2" "$1" 2>/dev/null
}

# Waits up to $2 seconds for process $1 to end; its exit status is in $status.
wait_for_exit() {
    i=0
    while kill -0 "$1" 2>/dev/null && [ "$i" -lt $(($2 * 5)) ]; do
        sleep 0.2
        i=$((i + 1))
    done
    if kill -0 "$1" 2>/dev/null; then
        kill -KILL "$1" 2>/dev/null
        wait "$1" 2>/dev/null
        status=timeout
        return 1
    fi
    wait "$1"
    status=$?
    return 0
}

# Starts the installed program in simulator mode with its own state and
# temporary folders under $1; the process id is in $pid.
start_program() { # folder, then env's options and VAR=value settings
    dir=$1
    shift
    mkdir -p "$dir/state" "$dir/tmp"
    env "$@" DFU_SIMULATOR_STATE_DIR="$dir/state" TMPDIR="$dir/tmp" \
        QT_LOGGING_RULES="default.debug=true" "$program" -s >"$dir/stdout" 2>"$dir/stderr" &
    pid=$!
}

# --- tools ----------------------------------------------------------------------
UPDATER_EXTRA_PACKAGES="dpkg-dev desktop-file-utils librsvg2-bin scdoc appstream udev man-db ${UPDATER_EXTRA_PACKAGES:-}" \
    "$root/scripts/bootstrap.sh" >"$tmp/bootstrap.log" 2>&1 ||
    { show_log "$tmp/bootstrap.log"; abort "installing the build tools"; }

# --- no other dfu-util without being asked ---------------------------------------
# A fresh configure whose download of dfu-util 0.9 fails (no mirror answers)
# must stop, and only UPDATER_ALLOW_SYSTEM_DFU_UTIL takes the system's.
offline() { # build folder, cmake options...
    dir=$1
    shift
    UPDATER_DEBIAN_MIRROR=http://127.0.0.1:9/debian cmake -S "$root" -B "$dir" -DUPDATER_BUILD_TESTS=OFF \
        "$@" >"$dir.log" 2>&1
}
if offline "$tmp/offline"; then
    fail "an offline configure fails"
else
    pass "an offline configure fails"
    check "  and says how to provide dfu-util 0.9" sh -c "grep -qF 'The program must carry dfu-util 0.9' '$tmp/offline.log' &&
        grep -qF 'UPDATER_DFU_UTIL_CACHE' '$tmp/offline.log'"
fi
[ "$failed" -eq 0 ] || show_log "$tmp/offline.log" 20
if offline "$tmp/offline-allowed" -DUPDATER_ALLOW_SYSTEM_DFU_UTIL=ON; then
    check "UPDATER_ALLOW_SYSTEM_DFU_UTIL=ON takes the system's, and the summary says so" \
        grep -qF 'NOT the expected release' "$tmp/offline-allowed.log"
else
    fail "UPDATER_ALLOW_SYSTEM_DFU_UTIL=ON configures offline"
    show_log "$tmp/offline-allowed.log" 20
fi
rm -rf "$tmp/offline" "$tmp/offline-allowed"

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
check "holds the man page" has_file '-rw-r--r--' /usr/share/man/man1/$name.1.gz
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
if [ -n "$dfu_util_source" ]; then
    check "dfu-util 0.9's source beside the .deb" test -f "$build/package/dfu-util-0.9.tar.xz"
fi

# --- install ------------------------------------------------------------------------
if is_installed; then
    note "$name was installed before this test; it is replaced and removed at the end"
fi
if $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq "$deb" >"$tmp/install.log" 2>&1; then
    installed_by_us=1
    pass "apt-get install $(basename "$deb")"
else
    show_log "$tmp/install.log" 30
    is_installed && installed_by_us=1
    abort "apt-get install $(basename "$deb")"
fi
check "installed: $program" test -x "$program"
check "installed: simulator script is executable" test -x /usr/share/$name/simulator/dfu-util_simulator.sh
check "installed: udev rule" test -f /usr/lib/udev/rules.d/70-$name.rules
if desktop-file-validate "$desktop" >"$tmp/validate.log" 2>&1 && [ ! -s "$tmp/validate.log" ]; then
    pass "desktop-file-validate"
else
    fail "desktop-file-validate"
    show_log "$tmp/validate.log"
fi
check "desktop entry: action \"Start with log window\" runs $name -l" sh -c \
    "grep -qx 'Name=Start with log window' '$desktop' && grep -qx 'Exec=$name -l' '$desktop'"
check "installed: man page reads" sh -c "MANWIDTH=80 man -l /usr/share/man/man1/$name.1.gz 2>&1 | grep -q 'EXIT STATUS'"

# udev reads every rules file for any device; a rule it cannot parse is named
# with its line. Without a USB bus in this machine the match itself is not run.
udev_device=$(for d in /sys/class/net/* /sys/class/mem/*; do [ -e "$d" ] && readlink -f "$d" && break; done)
if command -v udevadm >/dev/null 2>&1 && [ -n "$udev_device" ]; then
    $sudo udevadm test --action=add "$udev_device" >"$tmp/udev.log" 2>&1
    rules=/usr/lib/udev/rules.d/70-$name.rules
    check "udevadm test reads $rules" grep -qF "Reading rules file: $rules" "$tmp/udev.log"
    if grep -F "$rules:" "$tmp/udev.log" >"$tmp/udev-errors.log"; then
        fail "udevadm test: the rule parses"
        show_log "$tmp/udev-errors.log"
    else
        pass "udevadm test: the rule parses"
    fi
else
    note "no udevadm or no device in /sys: the udev rule is not checked"
fi
if command -v ldd >/dev/null 2>&1; then
    check "every library of the program is found" sh -c "! ldd '$program' | grep -q 'not found'"
fi

# --- run it headless -----------------------------------------------------------------
run=$tmp/offscreen
start_program "$run" -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen
check "self-test of the simulated dfu-util passed" wait_for_line "$run/stderr" "$self_test_ok" 30 "$pid"
check "state machine entered B1" wait_for_line "$run/stderr" "$first_state" 30 "$pid"
check "simulated unit read, upgrade offered (B2)" wait_for_line "$run/stderr" "$offered_state" 30 "$pid"
if kill -0 "$pid" 2>/dev/null; then
    pass "still running"
    kill -TERM "$pid"
    wait_for_exit "$pid" 10
    check "ends on SIGTERM (status $status)" test "$status" = 143
else
    wait "$pid"
    fail "still running (it ended with status $?)"
fi
[ "$failed" -eq 0 ] || show_log "$run/stderr" 25

# --- close its window under a virtual X server: the clean way out ------------------
close_window() { # sends WM_DELETE_WINDOW to the top-level window titled $1
    python3 - "$1" <<'EOF'
import ctypes, ctypes.util, sys

x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                         ctypes.POINTER(ctypes.c_uint)]
x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]

class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]

class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

display = x.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
root, parent = ctypes.c_ulong(), ctypes.c_ulong()
children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
x.XQueryTree(display, x.XDefaultRootWindow(display), ctypes.byref(root), ctypes.byref(parent),
             ctypes.byref(children), ctypes.byref(count))
target = None
for i in range(count.value):
    title = ctypes.c_char_p()
    if x.XFetchName(display, children[i], ctypes.byref(title)) and title.value:
        if title.value.decode("latin-1") == sys.argv[1]:
            target = children[i]
if target is None:
    sys.exit("no window titled " + sys.argv[1])
event = XEvent()
event.xclient.type = 33  # ClientMessage
event.xclient.window = target
event.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(display, target, 0, 0, ctypes.byref(event))
x.XFlush(display)
x.XCloseDisplay(display)
EOF
}

if command -v Xvfb >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1; then
    # shellcheck source=SCRIPTDIR/../tools/updater/tests/support/x11.sh
    . "$root/tools/updater/tests/support/x11.sh"
    x11_start_xvfb "$tmp" 2>"$tmp/xvfb-start.log" || fail "Xvfb started: $(cat "$tmp/xvfb-start.log")"
    xvfb_pid=$x11_xvfb_pid
    display=$DISPLAY
    run=$tmp/xcb
    start_program "$run" -u WAYLAND_DISPLAY DISPLAY="$display" QT_QPA_PLATFORM=xcb
    if wait_for_line "$run/stderr" "$first_state" 30 "$pid"; then
        pass "runs on X (xcb platform plugin)"
        if DISPLAY=$display close_window "$title" >"$tmp/close.log" 2>&1; then
            pass "asked the window to close"
        else
            fail "asked the window to close"
            show_log "$tmp/close.log"
        fi
        if wait_for_exit "$pid" 20; then
            check "exits with status 0 after its window closed (status $status)" test "$status" = 0
        else
            fail "exits after its window closed (still running after 20 s)"
        fi
        check "logged the shutdown" grep -Eq 'app\.exec\(\) returns: +0' "$run/stderr"
        check "removed its work directory" sh -c "! ls -d '$run'/tmp/upgrade_* >/dev/null 2>&1"
    else
        fail "runs on X (xcb platform plugin)"
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        show_log "$run/stderr"
    fi
    x11_stop_xvfb
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
else
    note "no Xvfb or python3: the clean exit through the window is not checked"
fi

# --- remove ---------------------------------------------------------------------------
if [ "${KEEP_PACKAGE:-0}" = 1 ]; then
    installed_by_us=0
    note "KEEP_PACKAGE=1: $name stays installed"
fi
finish
