# Sourced by the scripts that fetch Debian packages: apt with a state, cache and sources list of
# its own under a folder, so the machine's apt configuration and lists stay untouched.
# private_apt WORK "SOURCES LINE" sets apt_opts for `apt-get $apt_opts ...` and updates the lists.
private_apt() {
    mkdir -p "$1/etc/sources.list.d" "$1/etc/preferences.d" "$1/state/lists/partial" \
        "$1/cache/archives/partial"
    echo "$2" >"$1/etc/sources.list"
    apt_opts="-o Dir::Etc::sourcelist=$1/etc/sources.list -o Dir::Etc::sourceparts=$1/etc/sources.list.d
 -o Dir::Etc::preferencesparts=$1/etc/preferences.d -o Dir::State=$1/state
 -o Dir::Cache=$1/cache -o Debug::NoLocking=1 -o APT::Sandbox::User=root
 -o Acquire::Retries=0"
    # shellcheck disable=SC2086
    apt-get $apt_opts -qq update
}
