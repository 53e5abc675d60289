#!/usr/bin/env bash
# The recipes of docs/bbs.md (stdio on a pty, a socket handle, DOOR32.SYS with no settings) run as they
# stand there with examples/guarded-door.sh: see guard_launch.py.
exec bash "$(dirname "$0")/guard_run.bash" recipes "$@"
