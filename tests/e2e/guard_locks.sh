#!/usr/bin/env bash
# The guard's lock: signals passed on, a killed guard's lock replaced, locks no guard made kept, 50 nodes
# on a stale lock, an unwritable folder: see guard_launch.py.
set -u
BUILD=${1:?usage: guard_locks.sh BUILD_DIR SOURCE_DIR}
for tool in python3 socat; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is needed for this test and is not installed"; exit 1; }
done
[ -x "$BUILD/vorasin" ] || { echo "FAIL: $BUILD/vorasin has not been built"; exit 1; }
exec python3 "$(dirname "$0")/guard_launch.py" locks "$BUILD/vorasin"
