#!/usr/bin/env bash
# A SIGTERM in a run's last moments leaves the decided errorlevel: see bbs_late_signal.py.
set -u
source "$(dirname "$0")/caller_lib.bash"
exec python3 "$HERE/bbs_late_signal.py" "$PROG" "$SOURCE"
