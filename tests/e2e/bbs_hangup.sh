#!/usr/bin/env bash
# The lock program in every launch mode of Linux BBS software under the BBS's hang-up schedule (close,
# SIGHUP, SIGTERM 5 s later, SIGKILL 5 s after that): a CTest entry of its own, run beside the others.
exec bash "$(dirname "$0")/bbs_signals.sh" "${1:?usage: bbs_hangup.sh BUILD_DIR SOURCE_DIR}" "${2:-}" hangup
