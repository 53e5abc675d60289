#!/usr/bin/env bash
# Every signal that can end the lock program: its end, the console socket and the terminal afterwards.
# See bbs_every_signal.py.
set -u
source "$(dirname "$0")/caller_lib.bash"
exec python3 "$HERE/bbs_every_signal.py" "$PROG" "$SOURCE"
