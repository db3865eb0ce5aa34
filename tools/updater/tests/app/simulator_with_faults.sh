#!/bin/bash
# Stands in for the simulator script in the window's outcome tests; runs it unless told:
# - "$DFU_SIMULATOR_STATE_DIR/fault.COMMAND" makes COMMAND print the file on its error output
#   and fail as dfu-util 0.9 does (a listing lists nothing and exits 0);
# - "$DFU_SIMULATOR_STATE_DIR/progress" holds progress updates a download prints first, in
#   place as dfu-util does; the N-th waits for the file "go.N" before the next.
# - "$DFU_SIMULATOR_STATE_DIR/hold.read_back" holds the read-back of the whole image (not the
#   2048-byte read of its information block): it writes "held.read_back" and waits, at most
#   60 s, until the hold goes.
# - "$DFU_SIMULATOR_STATE_DIR/drop_leave": a download writes the whole image, then fails on the
#   leave request as dfu-util 0.9 does when the boot loader drops it (exit 74).
# Every run appends its command's name to "$DFU_SIMULATOR_STATE_DIR/runs".
set -u
state=$DFU_SIMULATOR_STATE_DIR
command=${2-}
printf '%s\n' "$command" >>"$state/runs"
if [[ ${1-} == --dfu-util-command && -r $state/fault.$command ]]; then
    printf 'dfu-util 0.9\n\n'
    cat "$state/fault.$command" >&2
    [[ $command == list ]] && exit 0
    exit 74
fi
if [[ $command == download_FW && -r $state/progress ]]; then
    n=0
    while IFS= read -r update; do
        printf '\r%b' "$update"
        n=$((n + 1))
        for _ in {1..1000}; do
            [[ -e $state/go.$n ]] && break
            sleep 0.01
        done
    done <"$state/progress"
    printf '\n'
fi
if [[ $command == upload_FW && $* != *:2048* && -e $state/hold.read_back ]]; then
    : >"$state/held.read_back"
    for _ in {1..6000}; do
        [[ -e $state/hold.read_back ]] || break
        sleep 0.01
    done
fi
if [[ $command == download_FW && -e $state/drop_leave ]]; then
    "$SIMULATOR_SCRIPT" "$@" || exit
    printf 'dfu-util: Error during download get_status\n' >&2
    exit 74
fi
exec "$SIMULATOR_SCRIPT" "$@"
