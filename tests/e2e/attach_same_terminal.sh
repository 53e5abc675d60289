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
t send-keys -l "cd $NODE && COMSPEC=/bin/sh PS1='$SHELL_PS1' VPC_CONSOLE=socket:$CONSOLE VPC_SCREEN_DUMP=$WORK/dump.txt $PROG DOOR.SYS </dev/null >/dev/null 2>&1 & echo \$! >$WORK/door.pid"
t send-keys Enter
within 5 has "$WORK/door.pid" '[0-9]' || fail "the node did not start"
DOOR_PID=$(cat "$WORK/door.pid")
within 5 socket_there || fail "the node did not lend its console"

attach
within 5 shows " Press (Enter) to continue:" || fail "the attached page lacks the Enter prompt"
shell_round_trip "on the terminal the node is a background job of"
t send-keys Enter
within 5 eval '! door_running' || fail "Enter did not end the node"
DOOR_PID=
detached "the node's end"

echo "PASS: attach_same_terminal"
