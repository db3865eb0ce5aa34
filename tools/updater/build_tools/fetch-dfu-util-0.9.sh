#!/bin/sh
# Fetches dfu-util release 0.9 from Debian 11 with apt, using private state and
# cache folders so the system's apt set-up is left untouched, and bundles it
# with the system's libusb.
#
#   fetch-dfu-util-0.9.sh OUTDIR [CACHE_DIR]
#
# With CACHE_DIR, a package already there is used without a download (offline
# builds), and a downloaded one is kept there. Either way its SHA-256 is checked.
set -eu
out=$1
cache=${2:-}
deb_name=dfu-util_0.9-1+b1_amd64.deb
deb_sha256=49c097490680bafdfba5fd47c8d6675c04bc1b053dced0eed832d53e82733583
here=$(cd "$(dirname "$0")" && pwd)

work="$out/apt"
mkdir -p "$work/extract"
deb=""
if [ -n "$cache" ] && [ -f "$cache/$deb_name" ]; then
    deb="$cache/$deb_name"
    echo "using $deb"
else
    mirror=$("$here/debian-mirror.sh")
    [ -n "$mirror" ] || { echo "no Debian mirror found in the apt configuration" >&2; exit 1; }
    # shellcheck source=private-apt.sh
    . "$here/private-apt.sh"
    private_apt "$work" "deb $mirror bullseye main"
    cd "$work"
    # shellcheck disable=SC2086
    apt-get $apt_opts -qq download dfu-util=0.9-1+b1
    deb="$work/$deb_name"
fi
echo "$deb_sha256  $deb" | sha256sum -c --quiet - ||
    { echo "$deb does not have the expected SHA-256 $deb_sha256" >&2; exit 1; }
if [ -n "$cache" ] && [ "$deb" != "$cache/$deb_name" ]; then
    mkdir -p "$cache"
    cp "$deb" "$cache/$deb_name"
fi

dpkg-deb -x "$deb" "$work/extract"
cp "$work/extract/usr/bin/dfu-util" "$out/dfu-util"
chmod 755 "$out/dfu-util"
# RUNPATH, not RPATH, so LD_LIBRARY_PATH still wins (tests rely on it).
patchelf --set-rpath '$ORIGIN' "$out/dfu-util"
lib=$(ldconfig -p | awk '/libusb-1\.0\.so\.0 .*x86-64|libusb-1\.0\.so\.0 \(libc6,/ { print $NF; exit }')
[ -n "$lib" ] || lib=/lib/x86_64-linux-gnu/libusb-1.0.so.0
cp "$(readlink -f "$lib")" "$out/libusb-1.0.so.0"
# The private apt lists and the unpacked package are not needed any more.
rm -rf "$work"
echo "bundled $("$out/dfu-util" -V | head -n 1) with $(readlink -f "$lib")"
