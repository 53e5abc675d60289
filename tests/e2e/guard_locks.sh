#!/usr/bin/env bash
# The guard's lock: signals passed on, a killed guard's lock replaced, locks no guard made kept, 50 nodes
# on a stale lock, an unwritable folder: see guard_launch.py.
exec bash "$(dirname "$0")/guard_run.bash" locks "$@"
