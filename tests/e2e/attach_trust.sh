#!/usr/bin/env bash
# vpc-attach and the node trust no other account: see attach_trust.py. Needs root, to be another account.
set -u
source "$(dirname "$0")/caller_lib.bash"
[ "$(id -u)" = 0 ] || { echo "FAIL: attach_trust needs root, to run a node and vpc-attach as another account"; exit 1; }
exec python3 "$HERE/attach_trust.py" "$PROG" "$(dirname "$PROG")/vpc-attach"
