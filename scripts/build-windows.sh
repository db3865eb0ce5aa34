#!/bin/sh
# Cross-builds the program for 64-bit Windows on Debian 12: Qt (cached outside
# the repository), libusb-1.0.dll and dfu-util.exe, the program, its deployed
# folder and the installer; with --test also runs the Wine tests. --prebuild
# stops after the cached parts (Qt, dfu-util.exe and libusb-1.0.dll).
#   scripts/build-windows.sh --dfu-util-source FILE --qtscxml-source FILE [--out DIR]
#                            [--test] [--jobs N] [--prebuild]
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
win="$repo/tools/updater/windows"
# shellcheck source=../tools/updater/windows/pinned-sources.sh
. "$win/pinned-sources.sh"

usage() { sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
dfu_src="" scxml_src="" out="$repo/build-windows" run_tests=0 prebuild=0 jobs=$(($(nproc) < 6 ? $(nproc) : 6))
while [ $# -gt 0 ]; do
    case $1 in
    --dfu-util-source) dfu_src=${2:-}; shift 2 || usage ;;
    --qtscxml-source) scxml_src=${2:-}; shift 2 || usage ;;
    --out) out=${2:-}; shift 2 || usage ;;
    --jobs) jobs=${2:-}; shift 2 || usage ;;
    --test) run_tests=1; shift ;;
    --prebuild) prebuild=1; shift ;;
    *) usage ;;
    esac
done
[ -n "$dfu_src" ] && [ -n "$scxml_src" ] || usage

step() { printf '== %s\n' "$*"; }
die() { printf 'build-windows: %s\n' "$*" >&2; exit 1; }

# Given sources: present and exactly the releases we build.
check_source() { # FILE SHA256 WHAT
    [ -f "$1" ] || die "$3: $1 does not exist (expected SHA-256 $2)"
    sum=$(sha256sum "$1" | cut -d' ' -f1)
    [ "$sum" = "$2" ] || die "$3: $1 has SHA-256 $sum, expected $2"
}
check_source "$dfu_src" "$DFU_UTIL_SHA256" "dfu-util 0.9 source"
check_source "$scxml_src" "$QTSCXML_SHA256" "qtscxml 6.4.2 source"
dfu_src=$(readlink -f "$dfu_src") scxml_src=$(readlink -f "$scxml_src")
mkdir -p "$out" && out=$(cd "$out" && pwd)

step "Debian packages"
UPDATER_EXTRA_PACKAGES="${UPDATER_EXTRA_PACKAGES:-} $WINDOWS_PACKAGES" sh "$repo/scripts/bootstrap.sh"

cache="${XDG_CACHE_HOME:-$HOME/.cache}/korvane-upgrade"
sources="$cache/debian-sources"
mkdir -p "$cache"

# Runs sharing the cache (CI and a developer, two checkouts) build each entry
# once: holding the entry's lock, a second run waits for the first and then
# finds it complete. Unpacked sources are the entry's own.
lock_entry() { # PATH
    exec 9>"$1.lock"
    flock 9
}
unlock_entry() { exec 9>&-; }

# Debian source packages: fetched once into the cache through a private apt
# state; unpacking with dpkg-source applies Debian's patches.
fetch_debian_sources() {
    ls "$sources"/qt6-base_*.dsc "$sources"/libusb-1.0_*.dsc >/dev/null 2>&1 && return 0
    exec 8>"$sources.lock"
    flock 8
    if ls "$sources"/qt6-base_*.dsc "$sources"/libusb-1.0_*.dsc >/dev/null 2>&1; then
        exec 8>&-
        return 0
    fi
    mirror=$("$repo/tools/updater/build_tools/debian-mirror.sh")
    [ -n "$mirror" ] || die "no Debian mirror found in the apt configuration"
    apt="$cache/apt"
    rm -rf "$apt" "$sources.partial"
    mkdir -p "$sources.partial"
    # shellcheck source=../tools/updater/build_tools/private-apt.sh
    . "$repo/tools/updater/build_tools/private-apt.sh"
    private_apt "$apt" "deb-src $mirror bookworm main"
    # shellcheck disable=SC2086
    (cd "$sources.partial" && apt-get $apt_opts -qq source --download-only \
        "qt6-base=$QTBASE_DEBIAN_VERSION" "libusb-1.0=$LIBUSB_DEBIAN_VERSION" >/dev/null) ||
        die "apt-get source qt6-base=$QTBASE_DEBIAN_VERSION libusb-1.0=$LIBUSB_DEBIAN_VERSION failed"
    rm -rf "$apt"
    mv "$sources.partial" "$sources"
    exec 8>&-
}

unpack() { # PACKAGE DIR
    rm -rf "$2"
    dpkg-source -x "$(ls "$sources/$1"_*.dsc)" "$2" >/dev/null 2>&1 ||
        die "dpkg-source could not unpack $1"
}

# Cache keys: the pinned versions and the scripts and settings that build them.
key() { { echo "$1"; shift; cat "$@"; } | sha256sum | cut -c1-16; }

qt_inputs_key=$(key "$QTBASE_DEBIAN_VERSION $QTSCXML_SHA256" "$win/build-qt.sh" \
    "$win/qtbase-features.txt" "$win/mingw-w64-x86_64.cmake")
qt="$cache/windows-qt-$qt_inputs_key"
lock_entry "$qt"
if [ -f "$qt/.complete" ]; then
    step "Qt for Windows: cached in $qt"
else
    step "Qt for Windows: building into $qt (several minutes)"
    fetch_debian_sources
    unpack qt6-base "$qt.src"
    start=$(date +%s)
    sh "$win/build-qt.sh" "$qt.src" "$scxml_src" "$win/mingw-w64-x86_64.cmake" "$qt" "$jobs"
    rm -rf "$qt.src"
    touch "$qt/.complete"
    step "Qt for Windows: built in $(($(date +%s) - start)) s"
fi
unlock_entry

tools_key=$(key "$LIBUSB_DEBIAN_VERSION $DFU_UTIL_SHA256" "$win/build-dfu-util.sh" \
    "$repo/tools/updater/build_tools/build-dfu-util-0.9.sh" \
    "$win/mingw-w64-x86_64.cmake")
tools="$cache/windows-dfu-util-$tools_key"
lock_entry "$tools"
if [ -f "$tools/.complete" ]; then
    step "dfu-util.exe and libusb-1.0.dll: cached in $tools"
else
    step "dfu-util.exe and libusb-1.0.dll"
    fetch_debian_sources
    unpack libusb-1.0 "$tools.src"
    sh "$win/build-dfu-util.sh" "$tools.src" "$dfu_src" "$tools"
    rm -rf "$tools.src"
    touch "$tools/.complete"
fi
unlock_entry
[ "$prebuild" = 0 ] || exit 0

step "The program for Windows"
# The release, test and end-to-end builds compile the same sources with the same
# flags at the same depth: with paths taken relative, ccache compiles each once.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$repo}"
# shellcheck source=../tools/updater/windows/build-program.sh
. "$win/build-program.sh"

if [ "$run_tests" = 1 ]; then
    step "Wine tests of the installed program"
    bash "$win/wine-tests.sh" "$out/KorvaneUpgradeSetup-$version.exe" "$cache/wine-prefix" \
        "$out/wine-tests"
    step "Unit tests cross-built, under Wine"
    # shellcheck source=../tools/updater/windows/unit-tests.sh
    . "$win/unit-tests.sh"
fi
