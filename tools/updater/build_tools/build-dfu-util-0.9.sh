#!/bin/sh
# Builds dfu-util 0.9 from its release tarball, the one source of every bundled
# dfu-util (Linux and Windows) and of the source shipped beside the package.
#
#   build-dfu-util-0.9.sh TARBALL WORKDIR [CONFIGURE_ARGUMENT...]
#
# Checks the tarball's SHA-256, unpacks it into WORKDIR (emptied first), and
# runs autogen.sh (the tarball is the tag's tree), configure with the given
# arguments and make, all without network. The program is then
# WORKDIR/src/dfu-util (dfu-util.exe for Windows). CC and the usual flags come
# from the environment; MAKE_JOBS sets make's -j (4).
set -eu
[ $# -ge 2 ] || { echo "usage: $0 TARBALL WORKDIR [CONFIGURE_ARGUMENT...]" >&2; exit 2; }
tarball=$1 work=$2
shift 2
# The one place that names the release tarball's checksum.
sha256=$(cut -d' ' -f1 "$(dirname "$0")/dfu-util-0.9.tar.xz.sha256")
[ -f "$tarball" ] || { echo "dfu-util 0.9 source: no such file: $tarball" >&2; exit 1; }
echo "$sha256  $tarball" | sha256sum -c --quiet - >/dev/null 2>&1 ||
    { echo "$tarball is not dfu-util 0.9's release tarball (SHA-256 is not $sha256)" >&2; exit 1; }
for tool in autoreconf aclocal automake make; do
    command -v $tool >/dev/null 2>&1 ||
        { echo "building dfu-util 0.9 needs $tool (Debian: autoconf, automake, make)" >&2; exit 1; }
done

rm -rf "$work"
mkdir -p "$work"
tar -xf "$tarball" -C "$work" --strip-components=1
cd "$work"
if ! { ./autogen.sh >autogen.log 2>&1 && ./configure "$@" >configure.log 2>&1 &&
    make -j"${MAKE_JOBS:-4}" >build.log 2>&1; }; then
    for log in autogen.log configure.log build.log; do
        [ -f "$log" ] && tail -n 30 "$log" >&2
    done
    echo "building dfu-util 0.9 in $work failed" >&2
    exit 1
fi
