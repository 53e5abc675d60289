#!/usr/bin/env bash
# The lock program in every launch mode of Linux BBS software, ended by SIGTERM, SIGINT or SIGHUP with a
# caller at the Enter prompt (or, with MODE hangup, under the BBS's hang-up schedule): see bbs_launch.py.
set -u
BUILD=${1:?usage: bbs_signals.sh BUILD_DIR SOURCE_DIR [MODE]}
for tool in python3 socat; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is needed for this test and is not installed"; exit 1; }
done
[ -x "$BUILD/vorasin" ] || { echo "FAIL: $BUILD/vorasin has not been built"; exit 1; }
exec python3 "$(dirname "$0")/bbs_launch.py" "${3:-signals}" "$BUILD/vorasin"
