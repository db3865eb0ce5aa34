#!/bin/sh
# Sets up the machine, builds the program and starts it; arguments go to the
# program (e.g. -s for the simulator, -l for the log window).
set -eu
cd "$(dirname "$0")/.."
./scripts/bootstrap.sh
cmake --preset default >/dev/null
cmake --build --preset default --target updater_main
exec ./build/bin/korvane-upgrade "$@"
