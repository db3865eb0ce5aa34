#!/bin/sh
# Sets up the machine, builds everything and runs every test.
set -eu
cd "$(dirname "$0")/.."
./scripts/bootstrap.sh
cmake --preset default >/dev/null
cmake --build --preset default
ctest --preset default
