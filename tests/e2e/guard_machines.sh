#!/usr/bin/env bash
# Two machines of one name on one folder, as mount namespaces with boot ids of their own: a live lock
# of one refuses the other. See guard_faults.py.
GUARD_SCRIPT=guard_faults.py exec bash "$(dirname "$0")/guard_run.bash" machines "$@"
