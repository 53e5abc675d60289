#!/usr/bin/env bash
# Callers who stop reading, on the real clock (see stalled_caller.py): a door's long output reaches a
# caller who stalls and then reads slowly, whole and in order; a caller who stops reading during a chat
# is held back with CTS low and little in the kernel, and F8 ends the program within seconds.
set -u
source "$(dirname "$0")/caller_lib.bash"
BUILD=$(cd "$BUILD" && pwd)

for tool in tmux ss; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is needed for this test and is not installed"; exit 1; }
done
for prog in vpc-attach programs/showlines; do
    [ -x "$BUILD/$prog" ] || { echo "FAIL: $BUILD/$prog has not been built"; exit 1; }
done

WORK=$(mktemp -d /tmp/vorasin-stalled-e2e.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
python3 "$HERE/stalled_caller.py" "$BUILD" "$WORK" "$HERE/fixtures/make_pcboard.py"
