#!/usr/bin/env bash
# The sysop's hot keys on the node's own terminal, with a caller on a listening COM1 (see
# sysop_console.py): the status line and its pages, the toggles, the display switch, a chat, a shell and
# the sysop's return, each checked on the terminal and byte for byte on the caller's line.
set -u

BUILD=${1:?usage: sysop_console.sh BUILD_DIR SOURCE_DIR}
SOURCE=$(cd "${2:?usage: sysop_console.sh BUILD_DIR SOURCE_DIR}" && pwd)
PROG="$(cd "$BUILD" && pwd)/vorasin"
HERE="$SOURCE/tests/e2e"

for tool in tmux python3 bash; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is needed for this test and is not installed"; exit 1; }
done
[ -x "$PROG" ] || { echo "FAIL: $PROG has not been built"; exit 1; }

WORK=$(mktemp -d /tmp/vorasin-sysop-e2e.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
python3 "$HERE/sysop_console.py" "$PROG" "$WORK" "$HERE/fixtures/make_pcboard.py"
status=$?
if [ $status -ne 0 ] && [ -s "$WORK/dump.txt" ]; then
    echo "--- the local page at the end:"
    cat "$WORK/dump.txt"
fi
exit $status
