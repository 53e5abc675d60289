#!/usr/bin/env bash
# The refusal on a utf8 line to a caller whose first name begins with CP437 80h (see utf8_refusal.py).
set -u
source "$(dirname "$0")/caller_lib.bash"
WORK=$(mktemp -d /tmp/vorasin-utf8-e2e.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
python3 "$HERE/utf8_refusal.py" "$PROG" "$WORK" "$HERE/fixtures/make_pcboard.py"
