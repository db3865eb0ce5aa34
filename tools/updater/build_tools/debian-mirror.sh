#!/bin/sh
# Prints the Debian archive URI that this machine's apt configuration uses
# (the one serving the main suite, not security or updates), or
# $UPDATER_DEBIAN_MIRROR when that is set.
if [ -n "${UPDATER_DEBIAN_MIRROR:-}" ]; then
    echo "$UPDATER_DEBIAN_MIRROR"
    exit 0
fi
apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE) $(TARGET_OF)' 2>/dev/null |
    awk '$3 == "deb" && $2 !~ /-/ { print $1; exit }'
