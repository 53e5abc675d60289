#!/usr/bin/env bash
# The guard (vorasin DROPFILE -- COMMAND) in every launch mode under the BBS's hang-up schedule at
# random moments, 200 runs: see guard_launch.py.
set -u
BUILD=${1:?usage: guard_kill.sh BUILD_DIR SOURCE_DIR}
for tool in python3 socat; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is needed for this test and is not installed"; exit 1; }
done
[ -x "$BUILD/vorasin" ] || { echo "FAIL: $BUILD/vorasin has not been built"; exit 1; }
exec python3 "$(dirname "$0")/guard_launch.py" kill "$BUILD/vorasin"
