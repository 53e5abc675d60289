#!/usr/bin/env bash
# Sets up and builds if needed, then runs the lock program in this terminal on a bundled local-call drop
# file, in the node folder build/example-node. The first run creates VORASIN.DAT and ends with errorlevel 0;
# run it again to see the refusal (press Enter), errorlevel 1. Remove build/example-node/VORASIN.DAT to start over.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
scripts/setup.sh
[ -x build/vorasin ] || scripts/build.sh
mkdir -p build/example-node
cp -n examples/local/* build/example-node/ 2>/dev/null || true
cd build/example-node
drop=$(ls | grep -iv '^vorasin.dat$' | head -n 1)
set +e
"$top/build/vorasin" "$drop"
level=$?
set -e
echo "errorlevel $level"
