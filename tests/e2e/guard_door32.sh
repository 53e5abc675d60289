#!/usr/bin/env bash
# DOOR32.SYS with no settings: comm types 0, 1 and 2 on a socket pair, a closed handle, a file of another
# kind: see guard_launch.py.
exec bash "$(dirname "$0")/guard_run.bash" door32 "$@"
