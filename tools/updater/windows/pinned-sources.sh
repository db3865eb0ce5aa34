# shellcheck shell=sh disable=SC2034
# The exact inputs of the Windows build (sourced by scripts/build-windows.sh).
DFU_UTIL_SHA256=4ee6e010a7e60497309d9e1de9d20c214848c612abdd06b6cdf5efb790cadbc3
QTSCXML_SHA256=0cbb574ceddead356fd57f19a022d07dbd74bf17826fb546ae2ee69e3efdd516
QTBASE_DEBIAN_VERSION=6.4.2+dfsg-10
LIBUSB_DEBIAN_VERSION=2:1.0.26-1
WINDOWS_PACKAGES="g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 nsis
 dpkg-dev autoconf automake libtool make xvfb xauth x11-apps imagemagick"
