#!/usr/bin/env bash
# Files that could hang the guard (a FIFO log, a stalled reader, DOOR32.SYS a FIFO, the gate held), a
# log past ulimit -f, a full file system, job control. See guard_faults.py.
GUARD_SCRIPT=guard_faults.py exec bash "$(dirname "$0")/guard_run.bash" files "$@"
