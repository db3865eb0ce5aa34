# shellcheck shell=sh
# Starting Windows programs under Wine without flaky steps (sourced). A new Wine
# session waits until the previous wineserver has ended; a start that Wine itself
# refuses (its loader, before the program runs) is retried a second later, and
# each retry logged.
# A program that did start is never started again.

# What Wine says when it could not start the program for a passing reason (its
# server going away); a missing program or DLL is no reason to try again.
wine_refusal='ShellExecuteEx failed: Internal error|wine client error|^wine: could not load kernel32'
wine_tries=3

# Ends the session's programs and waits until its wineserver is gone.
wine_end_session() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
}

# wine_copy_prefix BASE COPY: a copy of the prefix BASE once its server, which
# writes the registry files as it ends, is gone.
wine_copy_prefix() {
    WINEPREFIX="$1" wineserver -w 2>/dev/null || true
    rm -rf "$2"
    cp -a "$1" "$2"
}

# wine_refused ERRFILE: true when ERRFILE holds Wine's refusal to start.
wine_refused() { grep -Eq "$wine_refusal" "$1" 2>/dev/null; }

wine_log_retry() { # ERRFILE TRY WHAT
    echo "wine: start $2 of $3 refused ($(grep -Em1 "$wine_refusal" "$1")); trying again" >&2
}

# wine_retrying CMD...: runs CMD in the foreground, Wine's own standard error
# passed on at the end; starts refused by Wine are tried again. CMD's status.
wine_retrying() {
    wine_err=$(mktemp "${TMPDIR:-/tmp}/wine-start.XXXXXX")
    wine_try=1
    while :; do
        wine_status=0
        "$@" 2>"$wine_err" || wine_status=$?
        if [ "$wine_status" = 0 ] || [ "$wine_try" -ge "$wine_tries" ] || ! wine_refused "$wine_err"; then
            break
        fi
        wine_log_retry "$wine_err" "$wine_try" "$1"
        wine_try=$((wine_try + 1))
        sleep 1
    done
    cat "$wine_err" >&2
    rm -f "$wine_err"
    return "$wine_status"
}

# wine_start_background ERRFILE STARTED CMD...: starts CMD in the background,
# Wine's own standard error into ERRFILE, its process id in wine_pid. Waits up
# to 60 s until the file STARTED is not empty (the program runs), the process
# ends, or Wine refuses the start, which is tried again.
wine_start_background() {
    wine_err=$1 wine_started=$2
    shift 2
    wine_try=1
    while :; do
        "$@" 2>"$wine_err" &
        wine_pid=$!
        wine_i=0
        while [ "$wine_i" -lt 600 ] && [ ! -s "$wine_started" ] && ! wine_refused "$wine_err" &&
            kill -0 "$wine_pid" 2>/dev/null; do
            sleep 0.1
            wine_i=$((wine_i + 1))
        done
        if [ "$wine_try" -ge "$wine_tries" ] || [ -s "$wine_started" ] || ! wine_refused "$wine_err"; then
            return 0
        fi
        wait "$wine_pid" 2>/dev/null || true
        wine_log_retry "$wine_err" "$wine_try" "$1"
        wine_try=$((wine_try + 1))
        sleep 1
    done
}
