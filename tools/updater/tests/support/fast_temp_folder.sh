# shellcheck shell=bash
# Where the virtual units' files go: every dfu-util call rewrites a unit's state file a dozen
# times, which costs on a disk and nothing in memory. Prints $XDG_RUNTIME_DIR or /dev/shm when
# one is a writable tmpfs, else $TMPDIR or /tmp; says on standard error which it took.
fast_temp_folder() {
    local dir
    for dir in ${XDG_RUNTIME_DIR:+"$XDG_RUNTIME_DIR"} /dev/shm; do
        if [ -d "$dir" ] && [ -w "$dir" ] && [ "$(stat -f -c %T "$dir" 2>/dev/null)" = tmpfs ]; then
            echo "virtual units kept in $dir (tmpfs)" >&2
            echo "$dir"
            return 0
        fi
    done
    echo "virtual units kept in ${TMPDIR:-/tmp} (no tmpfs found)" >&2
    echo "${TMPDIR:-/tmp}"
}
