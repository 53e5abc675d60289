#!/usr/bin/env bash
# Guards killed while their doors run on (deaf to SIGHUP, saving on it, a child keeping the line):
# never two doors at once, every lock replaced once its door ended. See guard_faults.py.
GUARD_SCRIPT=guard_faults.py exec bash "$(dirname "$0")/guard_run.bash" orphans "$@"
