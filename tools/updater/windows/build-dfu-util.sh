#!/bin/sh
# Cross-builds libusb-1.0 as libusb-1.0.dll and dfu-util 0.9 as dfu-util.exe
# against it, the compiler's runtime linked statically, into OUTDIR, with
# libusb.h in OUTDIR/include/libusb-1.0.
# The import of libusb is the only one beyond Windows itself.
# Usage: build-dfu-util.sh LIBUSB_SOURCE_DIR DFU_UTIL_TARBALL OUTDIR
set -eu
libusb_src=$1 dfu_tarball=$2 out=$3
host=x86_64-w64-mingw32
work="$out.build"
rm -rf "$work" "$out"
mkdir -p "$work/libusb" "$work/dfu-util" "$out"
export CC="$host-gcc-posix" LDFLAGS="-static-libgcc"

cp -a "$libusb_src/." "$work/libusb"
(cd "$work/libusb" && ./configure --host=$host --prefix="$work/prefix" --enable-shared \
    --disable-static --disable-udev >configure.log 2>&1 && make -j4 >build.log 2>&1 &&
    make install >/dev/null) || { tail -n 30 "$work"/libusb/*.log >&2; exit 1; }

# The same tarball and steps as the Linux bundle's dfu-util.
sh "$(dirname "$0")/../build_tools/build-dfu-util-0.9.sh" "$dfu_tarball" "$work/dfu-util" \
    --host=$host LDFLAGS=-static USB_CFLAGS="-I$work/prefix/include/libusb-1.0" \
    USB_LIBS="$work/prefix/lib/libusb-1.0.dll.a"

cp "$work/prefix/bin/libusb-1.0.dll" "$work/dfu-util/src/dfu-util.exe" "$out/"
# The header too: the test build's virtual unit is a libusb of the same API.
mkdir -p "$out/include/libusb-1.0"
cp "$work/prefix/include/libusb-1.0/libusb.h" "$out/include/libusb-1.0/"
$host-strip --strip-unneeded "$out/libusb-1.0.dll" "$out/dfu-util.exe"
rm -rf "$work"
