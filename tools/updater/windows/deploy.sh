#!/bin/sh
# Makes the program's folder: the programs, the Qt plugins they load, and every
# DLL that anything in the folder imports, found by reading the import tables
# recursively. Fails when a DLL is neither found nor part of Windows.
# Usage: deploy.sh QT_PREFIX OUTDIR PROGRAM.EXE...
set -eu
qt=$1 out=$2
shift 2
host=x86_64-w64-mingw32
gcc_dir=$(dirname "$($host-g++-posix -print-file-name=libstdc++-6.dll)")
search="$qt/bin $gcc_dir /usr/$host/lib"

rm -rf "$out"
mkdir -p "$out/platforms" "$out/imageformats" "$out/styles"
cp "$@" "$out/"
cp "$qt/plugins/platforms/qwindows.dll" "$out/platforms/"
cp "$qt/plugins/imageformats/qjpeg.dll" "$out/imageformats/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$out/styles/"

imports() { $host-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'; }
# Windows' own DLLs are those the toolchain has an import library for.
is_system() {
    lower=$(printf '%s' "$1" | tr 'A-Z' 'a-z')
    [ -f "/usr/$host/lib/lib${lower%.dll}.a" ] || case $lower in api-ms-win-*) true ;; *) false ;; esac
}

missing=""
pending=$(find "$out" -name '*.exe' -o -name '*.dll')
while [ -n "$pending" ]; do
    next=""
    for file in $pending; do
        for dll in $(imports "$file"); do
            [ -f "$out/$dll" ] && continue
            is_system "$dll" && continue
            found=""
            for dir in $search; do
                [ -f "$dir/$dll" ] && { found="$dir/$dll"; break; }
            done
            if [ -z "$found" ]; then
                missing="$missing $dll (imported by $(basename "$file"))"
                continue
            fi
            cp "$found" "$out/$dll"
            next="$next $out/$dll"
        done
    done
    pending=$next
done
[ -z "$missing" ] || { echo "deploy: DLLs not found:$missing" >&2; exit 1; }

find "$out" \( -name '*.exe' -o -name '*.dll' \) -exec $host-strip --strip-unneeded {} +
