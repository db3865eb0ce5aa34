# shellcheck shell=sh disable=SC2034,SC2154
# The exact inputs of the Windows build (sourced by scripts/build-windows.sh, which
# sets $repo); dfu-util's checksum is the one the Linux build checks too.
DFU_UTIL_SHA256=$(cut -d" " -f1 "$repo/tools/updater/build_tools/dfu-util-0.9.tar.xz.sha256")
QTSCXML_SHA256=0cbb574ceddead356fd57f19a022d07dbd74bf17826fb546ae2ee69e3efdd516
QTBASE_DEBIAN_VERSION=6.4.2+dfsg-10
LIBUSB_DEBIAN_VERSION=2:1.0.26-1
WINDOWS_PACKAGES="g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 nsis
 dpkg-dev autoconf automake libtool make xvfb xauth x11-apps imagemagick"
