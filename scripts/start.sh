#!/bin/sh
# Sets up the machine, builds both programs (the window and the command-line
# upgrader, build/bin/korvane-upgrade-cli) and starts the window; arguments go
# to it (e.g. -s for the simulator, -l for the log window).
set -eu
cd "$(dirname "$0")/.."
./scripts/bootstrap.sh
cmake --preset default >/dev/null
cmake --build --preset default --target updater_main updater_cli_main
exec ./build/bin/korvane-upgrade "$@"
