#!/usr/bin/env bash
# The caller's line handed on to COMMAND on listen: and connect: lines, and on stdio when asked: see
# guard_operate.py.
exec bash "$(dirname "$0")/guard_operate.bash" line "$@"
