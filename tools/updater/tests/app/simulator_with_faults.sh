#!/bin/bash
# Stands in for the simulator script in the window's outcome tests; runs it unless told:
# - "$DFU_SIMULATOR_STATE_DIR/fault.COMMAND" makes COMMAND print the file on its error output
#   and fail as dfu-util 0.9 does (a listing lists nothing and exits 0);
# - "$DFU_SIMULATOR_STATE_DIR/progress" holds progress updates a download prints first, in
#   place as dfu-util does; the N-th waits for the file "go.N" before the next.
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
exec "$SIMULATOR_SCRIPT" "$@"
