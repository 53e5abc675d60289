#!/usr/bin/env bash
# The lock program in every launch mode of Linux BBS software under the BBS's hang-up schedule
# (close, SIGHUP, SIGTERM 5 s later, SIGKILL 5 s after that): see bbs_launch.py.
set -u
BUILD=${1:?usage: bbs_hangup.sh BUILD_DIR SOURCE_DIR}
for tool in python3 socat; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is needed for this test and is not installed"; exit 1; }
done
[ -x "$BUILD/vorasin" ] || { echo "FAIL: $BUILD/vorasin has not been built"; exit 1; }
exec python3 "$(dirname "$0")/bbs_launch.py" hangup "$BUILD/vorasin"
