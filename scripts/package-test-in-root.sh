#!/bin/bash
# Run by scripts/package-test.sh as root inside a fresh Debian 12 root, with
# the package at $1 and tools/updater/tests/support/x11.sh at $2: installs the
# package with apt, checks the installed programs, the window under Xvfb, the
# man pages and the udev rule (python3 and udev are in the root for that), then purges it and checks that nothing is left.
# Prints one PASS or FAIL line per check; exits 1 when one failed.
set -u
deb=$1
x11=$2
name=korvane-upgrade
failed=0
work=$(mktemp -d)
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
pass() { echo "PASS: (fresh root) $*"; }
fail() {
    failed=$((failed + 1))
    echo "FAIL: (fresh root) $*"
}
check() {
    what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
show_log() { [ -s "$1" ] && tail -n "${2:-15}" "$1" | sed 's/^/      | /'; }
# Waits up to $3 seconds until file $1 holds a line matching $2, or process $4 ends.
wait_for_line() {
    local i=0
    while [ "$i" -lt $(($3 * 5)) ]; do
        grep -Eq "$2" "$1" 2>/dev/null && return 0
        kill -0 "$4" 2>/dev/null || break
        sleep 0.2
        i=$((i + 1))
    done
    grep -Eq "$2" "$1" 2>/dev/null
}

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

if apt-get install -y -qq "$deb" >"$work/install.log" 2>&1; then
    pass "apt-get install $(basename "$deb")"
else
    fail "apt-get install $(basename "$deb")"
    show_log "$work/install.log" 30
    exit 1
fi
for program in "$name" "$name-cli"; do
    check "$program --version prints its version with no display" sh -c \
        "env -u DISPLAY -u WAYLAND_DISPLAY $program --version | grep -qx '$program [0-9.]*'"
done
for program in $name $name-cli; do
    check "every library of $program is found" sh -c "! ldd /usr/bin/$program | grep -q 'not found'"
    check "man $program reads" sh -c "MANWIDTH=80 man $program 2>/dev/null | grep -q 'EXIT STATUS'"
done

mkdir -p "$work/state" "$work/tmp"
export DFU_SIMULATOR_STATE_DIR="$work/state" TMPDIR="$work/tmp" QT_LOGGING_RULES="default.debug=true"
check "CLI: info names the bundled dfu-util 0.9" sh -c "$name-cli info 2>&1 | grep -q 'dfu-util 0.9'"
$name-cli -s list >"$work/cli.log" 2>&1
status=$?
check "CLI: list against the simulator ends with status 0 (status $status)" test "$status" = 0
check "CLI: list shows the simulated unit's firmware 1.3.2" grep -q '1\.3\.2' "$work/cli.log"
[ "$failed" -eq 0 ] || show_log "$work/cli.log"

# shellcheck source=SCRIPTDIR/../tools/updater/tests/support/x11.sh
. "$x11"
if x11_start_xvfb "$work"; then
    $name -s >"$work/window.log" 2>&1 &
    pid=$!
    check "window: the self-test of the simulated dfu-util passed" \
        wait_for_line "$work/window.log" "Result of execution test: status was ok" 30 "$pid"
    check "window: it runs on Xvfb and offers the upgrade (B2)" \
        wait_for_line "$work/window.log" 'SM_B: entered "?B2' 30 "$pid"
    kill -TERM "$pid" 2>/dev/null
    wait "$pid"
    status=$?
    check "window: ends on SIGTERM (status $status)" test "$status" = 143
    # The clean way out: the window manager's close request.
    $name -s >"$work/close.log" 2>&1 &
    pid=$!
    if wait_for_line "$work/close.log" 'SM_B: entered "?B2' 30 "$pid" &&
        close_window "Korvane Firmware Upgrade Tool" >>"$work/close.log" 2>&1; then
        wait "$pid"
        status=$?
        check "window: exits with status 0 once its window is closed (status $status)" test "$status" = 0
    else
        fail "window: asked to close"
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    fi
    check "window: removed its work directories" sh -c "! ls -d '$work'/tmp/upgrade_* >/dev/null 2>&1"
    [ "$failed" -eq 0 ] || show_log "$work/window.log" 25
    [ "$failed" -eq 0 ] || show_log "$work/close.log" 25
    x11_stop_xvfb
else
    fail "Xvfb started in the fresh root"
fi

rules=/usr/lib/udev/rules.d/70-$name.rules
check "udev rule: seat (uaccess) and group plugdev, mode 0660" sh -c \
    "grep -q 'TAG+=\"uaccess\"' $rules && grep -q 'GROUP=\"plugdev\"' $rules && grep -q 'MODE=\"0660\"' $rules"
check "the group plugdev exists" getent group plugdev
# udev reads every rules file for any device and names a rule it cannot parse.
udevadm test --action=add /sys/class/mem/null >"$work/udev.log" 2>&1
check "udevadm test reads $rules" grep -qF "Reading rules file: $rules" "$work/udev.log"
check "udevadm test: the rule parses" sh -c "! grep -qF '$rules:' '$work/udev.log'"

if apt-get purge -y -qq $name >"$work/purge.log" 2>&1; then
    pass "apt-get purge $name"
else
    fail "apt-get purge $name"
    show_log "$work/purge.log"
fi
check "purged: dpkg knows nothing of it" sh -c "! dpkg-query -W -f='\${Status}' $name 2>/dev/null | grep -q ."
for f in /usr/bin/$name /usr/bin/$name-cli "$rules" /usr/share/$name /usr/share/doc/$name \
    /usr/share/man/man1/$name.1.gz /usr/share/applications/example.korvane.upgrade.desktop; do
    check "purged: $f" test ! -e "$f"
done
rm -rf "$work"
[ "$failed" -eq 0 ]
