#!/usr/bin/env bash
# A paste far longer than the PC's keyboard buffer, into a sysop chat (F10), on the node's own terminal
# and through vpc-attach: every key reaches the chat in order, as the caller on COM1 sees it echoed.
set -u

BUILD=${1:?usage: console_paste.sh BUILD_DIR SOURCE_DIR}
SOURCE=$(cd "${2:?usage: console_paste.sh BUILD_DIR SOURCE_DIR}" && pwd)
BUILD=$(cd "$BUILD" && pwd)
PROG="$BUILD/vorasin"
NAME=paste
command -v python3 >/dev/null || { echo "FAIL: python3 is needed for this test and is not installed"; exit 1; }
source "$(dirname "$0")/attach_lib.bash"
FAIL_DUMP="$WORK/dump.txt"

NODE="$WORK/node"
mkdir -p "$NODE"
python3 "$SOURCE/tests/e2e/fixtures/make_pcboard.py" "$NODE/PCBOARD.SYS" || fail "no PCBOARD.SYS"
PORT=$(python3 "$(dirname "$0")/free_port.py")

# 2,000 keys: numbered words, so that a key lost or out of order shows.
PASTE=$(for i in $(seq 1 400); do printf 'w%03d.' "$i"; done)
[ ${#PASTE} = 2000 ] || fail "the paste is ${#PASTE} keys"
printf '%s' "$PASTE" >"$WORK/paste.txt"

# The caller: everything the door sends, into caller.bin, until it hangs up.
CALLER_PID=
start_caller() {
    : >"$WORK/caller.bin"
    python3 - "$PORT" "$WORK/caller.bin" <<'EOF' &
import socket, sys, time
deadline = time.monotonic() + 60
while True:
    try:
        s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
        break
    except OSError:
        if time.monotonic() > deadline: sys.exit(1)
        time.sleep(0.05)
with open(sys.argv[2], "ab", buffering=0) as out:
    s.settimeout(60)
    while True:
        data = s.recv(65536)
        if not data: break
        out.write(data)
EOF
    CALLER_PID=$!
}
caller_got() { grep -qaF -- "$1" "$WORK/caller.bin"; }
trap 'cleanup; [ -n "$DOOR_PID" ] && kill "$DOOR_PID" 2>/dev/null; [ -n "$CALLER_PID" ] && kill "$CALLER_PID" 2>/dev/null' EXIT

# One round: the door waits at its Enter prompt with the caller on line; F10, the paste, Esc, Enter.
chat_paste() {
    local what=$1
    within 20 caller_got "Press (Enter) to continue:" || fail "$what: the caller did not get the Enter prompt"
    within 10 shows "Press (Enter) to continue:" || fail "$what: the console does not show the door"
    t send-keys F10
    within 10 caller_got "Sysop chat active at" || fail "$what: F10 did not start a chat"
    t load-buffer "$WORK/paste.txt"
    t paste-buffer
    within 30 caller_got "$PASTE" || fail "$what: the paste did not reach the chat whole: $(tr -cd 'w0-9.' <"$WORK/caller.bin" | tail -c 120)"
    t send-keys Escape
    within 10 caller_got "Sysop chat ended at" || fail "$what: Esc did not end the chat"
    t send-keys Enter
}

: >"$NODE/VORASIN.DAT"
start_shell
start_caller
t send-keys -l "cd $NODE && VPC_COM1=listen:127.0.0.1:$PORT VPC_SCREEN_DUMP=$WORK/dump.txt $PROG PCBOARD.SYS; cd /"
t send-keys Enter
chat_paste "the terminal console"
within 10 eval '! kill -0 $CALLER_PID 2>/dev/null' || fail "the terminal console: the door did not hang up"
within 10 eval 't capture-pane -p | grep -q "^ready> *\$"' || fail "the terminal console: the door did not end"

(cd "$NODE" && exec env VPC_COM1="listen:127.0.0.1:$PORT" VPC_CONSOLE="socket:$CONSOLE" \
    VPC_SCREEN_DUMP="$WORK/dump.txt" "$PROG" PCBOARD.SYS </dev/null >"$WORK/door.out" 2>"$WORK/door.err") &
DOOR_PID=$!
start_caller # the door takes its caller before it lends its console
within 20 socket_there || fail "the headless door did not make its console socket: $(cat "$WORK/door.err")"
attach
chat_paste "vpc-attach"
door_ended_with 1

echo "PASS: console_paste"
