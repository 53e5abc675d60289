#!/usr/bin/env bash
# Two machines sharing a lock folder: a long call is never taken, a crashed machine's lock is replaced
# after the lease: see guard_operate.py.
exec bash "$(dirname "$0")/guard_operate.bash" lease "$@"
