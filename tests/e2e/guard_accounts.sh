#!/usr/bin/env bash
# Another account in a shared folder (rewritten and hand-made records, planted names, links), and a
# group folder of two accounts. See guard_faults.py.
GUARD_SCRIPT=guard_faults.py exec bash "$(dirname "$0")/guard_run.bash" accounts "$@"
