#!/usr/bin/env bash
# No write kills the program: see bbs_broken_writes.py.
set -u
BUILD=$(cd "${1:?usage: bbs_broken_writes.sh BUILD_DIR SOURCE_DIR}" && pwd)
SOURCE=$(cd "${2:?usage: bbs_broken_writes.sh BUILD_DIR SOURCE_DIR}" && pwd)
command -v python3 >/dev/null || { echo "FAIL: python3 is needed for this test and is not installed"; exit 1; }
[ -x "$BUILD/vorasin" ] || { echo "FAIL: $BUILD/vorasin has not been built"; exit 1; }
exec python3 "$(dirname "$0")/bbs_broken_writes.py" "$BUILD/vorasin" "$SOURCE"
