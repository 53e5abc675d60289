#!/usr/bin/env bash
# The recipes of docs/bbs.md (stdio on a pty, a socket handle, DOOR32.SYS with no settings) run as they
# stand there with examples/guarded-door.sh: see guard_launch.py.
set -u
BUILD=${1:?usage: bbs_recipes.sh BUILD_DIR SOURCE_DIR}
command -v python3 >/dev/null || { echo "FAIL: python3 is needed for this test and is not installed"; exit 1; }
[ -x "$BUILD/vorasin" ] || { echo "FAIL: $BUILD/vorasin has not been built"; exit 1; }
exec python3 "$(dirname "$0")/guard_launch.py" recipes "$(cd "$BUILD" && pwd)/vorasin"
