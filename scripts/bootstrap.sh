#!/bin/sh
# Installs every build and test dependency from Debian's packages. Quiet and
# quick when everything is present; uses sudo when not run as root.
set -eu
packages="cmake ninja-build g++ pkg-config git qt6-base-dev qt6-base-dev-tools qt6-scxml-dev
 libgl-dev patchelf autoconf automake make fonts-inter dfu-util python3 libusb-1.0-0 libusb-1.0-0-dev ccache
 xvfb xauth xdotool libx11-dev x11-apps x11-utils imagemagick librsvg2-bin"
[ -n "${UPDATER_EXTRA_PACKAGES:-}" ] && packages="$packages $UPDATER_EXTRA_PACKAGES"

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
        missing="$missing $p"
done
[ -z "$missing" ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing:$missing"
$sudo apt-get update -qq
# Another apt run (unattended upgrades, a second build) holds the lock for a while: wait for it.
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends $missing >/dev/null
