#!/bin/sh
# Downloads one Debian source package (its .dsc and the files it names) with
# apt, using private state and cache folders so the system's apt set-up is left
# untouched, and checks every file against the SHA-256 sums of the .dsc (apt
# has checked the .dsc against the archive's signed index).
#
#   fetch-debian-source.sh PACKAGE VERSION OUTDIR
set -eu
package=$1
version=$2
out=$3
here=$(cd "$(dirname "$0")" && pwd)
mirror=$("$here/../tools/updater/build_tools/debian-mirror.sh")
[ -n "$mirror" ] || { echo "no Debian mirror found in the apt configuration" >&2; exit 1; }
# shellcheck disable=SC1091
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$suite" ] || { echo "no release code name in /etc/os-release" >&2; exit 1; }

# shellcheck source=../tools/updater/build_tools/private-apt.sh
. "$here/../tools/updater/build_tools/private-apt.sh"
work="$out/.apt"
private_apt "$work" "deb-src $mirror $suite main"
cd "$out"
# shellcheck disable=SC2086
apt-get $apt_opts -qq source --download-only "$package=$version"

upstream=${version#*:}
set -- ./"${package}_${upstream}".dsc
[ -f "$1" ] || { echo "apt-get source left no $1" >&2; exit 1; }
# The Checksums-Sha256 field: one " SUM SIZE NAME" line per file.
sums=$(awk '/^Checksums-Sha256:/ { on = 1; next } on && /^ / { print $1 "  " $3; next } { on = 0 }' "$1")
[ -n "$sums" ] || { echo "$1 has no Checksums-Sha256 field" >&2; exit 1; }
echo "$sums" | sha256sum -c --quiet - || { echo "a file of $1 does not match its SHA-256" >&2; exit 1; }
rm -rf "$work"
echo "$1"
echo "$sums" | awk '{ print "./" $2 }'
