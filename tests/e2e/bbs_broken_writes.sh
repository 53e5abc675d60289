#!/usr/bin/env bash
# No write kills the program: see bbs_broken_writes.py.
set -u
source "$(dirname "$0")/caller_lib.bash"
exec python3 "$HERE/bbs_broken_writes.py" "$PROG" "$SOURCE"
