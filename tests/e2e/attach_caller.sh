#!/usr/bin/env bash
# A headless node with a caller: the lock program's COM1 listens on a loopback port and a TCP caller is
# refused; the node's console is lent on a socket, and the sysop attaches with vpc-attach, sees the
# refusal and the caller's status line, and presses Enter for the caller: the caller gets the erase and
# the farewell byte for byte, and the door ends with errorlevel 1.
set -u

BUILD=${1:?usage: attach_caller.sh BUILD_DIR SOURCE_DIR}
SOURCE=$(cd "${2:?usage: attach_caller.sh BUILD_DIR SOURCE_DIR}" && pwd)
BUILD=$(cd "$BUILD" && pwd)
PROG="$BUILD/vorasin"
HERE="$SOURCE/tests/e2e"
command -v python3 >/dev/null || { echo "FAIL: python3 is needed for this test and is not installed"; exit 1; }
NAME=attach-caller
source "$HERE/attach_lib.bash"
FAIL_DUMP="$WORK/dump.txt"

NODE="$WORK/node"
mkdir -p "$NODE"
python3 "$HERE/fixtures/make_pcboard.py" "$NODE/PCBOARD.SYS" && : >"$NODE/VORASIN.DAT" ||
    fail "the node folder could not be made"

# The caller starts the door (as the BBS would, with the caller already there) and checks every byte.
python3 "$HERE/serial_call.py" sysop-enter "$PROG" "$NODE" VPC_CONSOLE="socket:$CONSOLE" \
    VPC_SCREEN_DUMP="$WORK/dump.txt" >"$WORK/caller.out" 2>&1 &
CALLER_PID=$!
trap 'cleanup; kill "$CALLER_PID" 2>/dev/null' EXIT
within 10 socket_there || fail "the door did not lend its console: $(cat "$WORK/caller.out")"

start_shell
attach
within 5 shows " Sorry, JANE, this door is in use on another node," || fail "the attached page lacks the refusal"
within 5 shows " Press (Enter) to continue:" || fail "the attached page lacks the Enter prompt"
status=$(t capture-pane -p | sed -n 24p)
case "$status" in
*JANE*) ;;
*) fail "row 24 is not the caller's status line: $status" ;;
esac

t send-keys Enter
wait "$CALLER_PID"
result=$?
[ "$result" = 0 ] || fail "the caller: $(cat "$WORK/caller.out")"
detached "the door's end"
socket_there && fail "the console socket outlived the door"
if grep -qF "Press (Enter)" "$WORK/dump.txt"; then fail "the Enter prompt was not erased on the local page"; fi

echo "PASS: attach_caller"
