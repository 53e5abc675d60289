#!/usr/bin/env bash
# The guard (vorasin DROPFILE -- COMMAND) in every launch mode under the BBS's hang-up schedule at
# random moments, 200 runs: see guard_launch.py.
exec bash "$(dirname "$0")/guard_run.bash" kill "$@"
