# shellcheck shell=bash
# A private X server and the program's window for scripts that drive it like a user.
#
#   . tools/updater/tests/support/x11.sh
#   x11_start_xvfb "$work" || fail "..."      # Xvfb on a free display; sets DISPLAY, QT_QPA_PLATFORM
#   x11_start_xvfb "$work" -screen 0 1920x1080x24 -dpi 144   # Xvfb options in place of the default
#   window=$(x11_find_window "$title" 60 "$app_pid") || fail "..."
#   x11_click_install "$window" || fail "..."
#   x11_press_key "$window" q || fail "..."   # focus the window, then a key (xdotool's names)
#   x11_stop_xvfb                             # also fine from an EXIT trap
#   x11_write_layout "$header" "$file"        # for builds without tests, which write no layout
#
# The install button's place comes from the program's own layout (gui/window_layout.h), which
# the build writes as shell assignments to the file UPDATER_WINDOW_LAYOUT names; it is scaled by
# the window's width against its layout width, so the click lands at any screen scale. Every
# function returns non-zero with a message on standard error instead of exiting.

x11_xvfb_pid=""

# Starts Xvfb with -displayfd, its files in $1 and any further arguments as its options (default:
# one 1280x1024 screen); waits up to 30 s for it to take a display. An Xvfb that ends before it
# has one (another server took the display it picked) is started again, at most three times.
x11_start_xvfb() {
    local dir=$1 attempt
    shift
    [ $# -gt 0 ] || set -- -screen 0 1280x1024x24
    for attempt in 1 2 3; do
        rm -f "$dir/display"
        Xvfb -displayfd 3 "$@" -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
        x11_xvfb_pid=$!
        local deadline=$((SECONDS + 30))
        until [ -s "$dir/display" ]; do
            if ! kill -0 "$x11_xvfb_pid" 2>/dev/null; then
                echo "Xvfb ended (attempt $attempt of 3): $(cat "$dir/xvfb.log")" >&2
                x11_xvfb_pid=""
                break
            fi
            if [ $SECONDS -ge $deadline ]; then
                echo "Xvfb took no display within 30 s" >&2
                return 1
            fi
            sleep 0.05
        done
        [ -z "$x11_xvfb_pid" ] || break
    done
    [ -n "$x11_xvfb_pid" ] || return 1
    DISPLAY=":$(cat "$dir/display")"
    export DISPLAY QT_QPA_PLATFORM=xcb
}

x11_stop_xvfb() {
    [ -n "$x11_xvfb_pid" ] && kill "$x11_xvfb_pid" 2>/dev/null
    x11_xvfb_pid=""
    return 0
}

# Prints the id of the visible window titled exactly $1, waiting up to $2 s (default 60);
# gives up early when process $3, if given, has ended.
x11_find_window() {
    local title=$1 deadline=$((SECONDS + ${2:-60})) pid=${3:-} id
    while :; do
        id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1)
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
            echo "process $pid ended before window '$title' showed" >&2
            return 1
        fi
        if [ $SECONDS -ge $deadline ]; then
            echo "window '$title' not shown within ${2:-60} s" >&2
            return 1
        fi
        sleep 0.1
    done
}

# Runs "$@" (an xdotool command) with a 30 s limit; one that the X server refuses is tried
# again, at most three times, each refusal on standard error.
x11_retry() {
    local attempt
    for attempt in 1 2 3; do
        timeout 30 "$@" && return 0
        echo "'$*' failed (attempt $attempt of 3)" >&2
        [ "$attempt" -eq 3 ] || sleep 0.2
    done
    return 1
}

# Gives window $1 the keyboard focus, waiting until it has it.
x11_focus() {
    x11_retry xdotool windowfocus --sync "$1"
}

# Presses key $1 in the window that has the focus.
x11_key() {
    timeout 30 xdotool key "$1"
}

# Presses key $2 in window $1, as a user would: the focus first.
x11_press_key() {
    x11_focus "$1" && x11_key "$2"
}

# Writes the layout file from gui/window_layout.h $1 into $2, as the build does.
x11_write_layout() {
    sed -nE 's/.*constexpr int ([a-z_]+) = ([0-9]+);.*/layout_\1=\2/p' "$1" >"$2" || return 1
    if ! grep -q '^layout_button_x=' "$2"; then
        echo "no button position found in $1" >&2
        return 1
    fi
}

# Prints "X Y": the screen point at the middle of the install button of window $1.
# shellcheck disable=SC2034,SC2154 # set by xdotool's and the layout's assignments
x11_install_button_center() {
    local layout=${UPDATER_WINDOW_LAYOUT:-}
    if [ ! -r "$layout" ]; then
        echo "no window layout: UPDATER_WINDOW_LAYOUT='$layout'" >&2
        return 1
    fi
    local X Y WIDTH HEIGHT SCREEN WINDOW geometry
    geometry=$(xdotool getwindowgeometry --shell "$1") || return 1
    eval "$geometry"
    # shellcheck source=/dev/null
    . "$layout"
    awk -v x="$X" -v y="$Y" -v w="$WIDTH" -v lw="$layout_window_width" \
        -v bx="$layout_button_x" -v by="$layout_button_y" \
        -v bw="$layout_button_width" -v bh="$layout_button_height" \
        'BEGIN { s = w / lw; printf "%d %d\n", x + (bx + bw / 2) * s, y + (by + bh / 2) * s }'
}

# Clicks the install button of window $1 where a user would. No --sync: it waits 15 s when the
# pointer is already there, and the server keeps the motion and the click in order anyway.
x11_click_install() {
    local point
    point=$(x11_install_button_center "$1") || return 1
    # shellcheck disable=SC2086 # two numbers
    timeout 30 xdotool mousemove $point click 1
}
