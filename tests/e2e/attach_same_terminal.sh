#!/usr/bin/env bash
# A sysop who starts a node in the background of their own terminal and attaches to it there: the shell
# that F5 runs reads and writes that terminal even though the node is a background job of it, and the
# node comes back from the shell and takes Enter.
set -u

BUILD=${1:?usage: attach_same_terminal.sh BUILD_DIR SOURCE_DIR}
SOURCE=$(cd "${2:?usage: attach_same_terminal.sh BUILD_DIR SOURCE_DIR}" && pwd)
BUILD=$(cd "$BUILD" && pwd)
PROG="$BUILD/vorasin"
NAME=attach-same
source "$(dirname "$0")/attach_lib.bash"
FAIL_DUMP="$WORK/dump.txt"

NODE="$WORK/node"
mkdir -p "$NODE"
cp "$SOURCE/examples/local/DOOR.SYS" "$NODE/DOOR.SYS" || fail "the bundled example drop file is missing"
: >"$NODE/VORASIN.DAT"

start_shell
# A background job of the terminal's shell (which has job control), as a sysop would start it.
t send-keys -l "cd $NODE && COMSPEC=/bin/sh VPC_CONSOLE=socket:$CONSOLE VPC_SCREEN_DUMP=$WORK/dump.txt $PROG DOOR.SYS </dev/null >/dev/null 2>&1 & echo \$! >$WORK/door.pid"
t send-keys Enter
within 5 has "$WORK/door.pid" '[0-9]' || fail "the node did not start"
DOOR_PID=$(cat "$WORK/door.pid")
within 5 socket_there || fail "the node did not lend its console"

attach
within 5 shows " Press (Enter) to continue:" || fail "the attached page lacks the Enter prompt"
t send-keys F5
within 5 eval '[ "$(pane "#{alternate_on}")" = 0 ]' || fail "F5 did not give the terminal to the shell"
t send-keys -l "echo shell-\$((6*7))"
t send-keys Enter
within 5 shows "shell-42" || fail "the shell could not use the terminal its node is a background job of"
t send-keys -l exit
t send-keys Enter
within 5 shows "Sysop has returned. Thanks for waiting, JANE." || fail "the node did not come back from the shell"
t send-keys Enter
within 5 eval '! door_running' || fail "Enter did not end the node"
DOOR_PID=
detached "the node's end"

echo "PASS: attach_same_terminal"
