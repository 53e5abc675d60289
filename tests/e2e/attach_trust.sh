#!/usr/bin/env bash
# vpc-attach and the node trust no other account: see attach_trust.py. Needs root, to be another account.
set -u
BUILD=$(cd "${1:?usage: attach_trust.sh BUILD_DIR SOURCE_DIR}" && pwd)
command -v python3 >/dev/null || { echo "FAIL: python3 is needed for this test and is not installed"; exit 1; }
[ "$(id -u)" = 0 ] || { echo "FAIL: attach_trust needs root, to run a node and vpc-attach as another account"; exit 1; }
exec python3 "$(dirname "$0")/attach_trust.py" "$BUILD/vorasin" "$BUILD/vpc-attach"
