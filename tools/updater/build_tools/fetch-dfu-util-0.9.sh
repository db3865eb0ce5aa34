#!/bin/sh
# Fetches dfu-util release 0.9 from Debian 11 with apt, using private state and
# cache folders so the system's apt set-up is left untouched, and bundles it
# with the system's libusb. Usage: fetch-dfu-util-0.9.sh OUTDIR
set -eu
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mirror=$("$here/debian-mirror.sh")
[ -n "$mirror" ] || { echo "no Debian mirror found in the apt configuration" >&2; exit 1; }

work="$out/apt"
mkdir -p "$work/etc/sources.list.d" "$work/etc/preferences.d" "$work/state/lists/partial" \
    "$work/cache/archives/partial" "$work/extract"
echo "deb $mirror bullseye main" >"$work/etc/sources.list"
apt_opts="-o Dir::Etc::sourcelist=$work/etc/sources.list -o Dir::Etc::sourceparts=$work/etc/sources.list.d
 -o Dir::Etc::preferencesparts=$work/etc/preferences.d -o Dir::State=$work/state
 -o Dir::Cache=$work/cache -o Debug::NoLocking=1 -o APT::Sandbox::User=root"
# shellcheck disable=SC2086
apt-get $apt_opts -qq update
cd "$work"
# shellcheck disable=SC2086
apt-get $apt_opts -qq download dfu-util=0.9-1+b1
dpkg-deb -x dfu-util_0.9-1+b1_*.deb extract
cp extract/usr/bin/dfu-util "$out/dfu-util"
chmod 755 "$out/dfu-util"
# RUNPATH, not RPATH, so LD_LIBRARY_PATH still wins (tests rely on it).
patchelf --set-rpath '$ORIGIN' "$out/dfu-util"
lib=$(ldconfig -p | awk '/libusb-1\.0\.so\.0 .*x86-64|libusb-1\.0\.so\.0 \(libc6,/ { print $NF; exit }')
[ -n "$lib" ] || lib=/lib/x86_64-linux-gnu/libusb-1.0.so.0
cp "$(readlink -f "$lib")" "$out/libusb-1.0.so.0"
echo "bundled $("$out/dfu-util" -V | head -n 1) with $(readlink -f "$lib")"
