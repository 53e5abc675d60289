#!/usr/bin/env bash
# DOOR32.SYS with no settings: comm types 0, 1 and 2 on a socket pair, a closed handle, a file of another
# kind: see guard_launch.py.
set -u
BUILD=${1:?usage: guard_door32.sh BUILD_DIR SOURCE_DIR}
for tool in python3 socat; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is needed for this test and is not installed"; exit 1; }
done
[ -x "$BUILD/vorasin" ] || { echo "FAIL: $BUILD/vorasin has not been built"; exit 1; }
exec python3 "$(dirname "$0")/guard_launch.py" door32 "$BUILD/vorasin"
