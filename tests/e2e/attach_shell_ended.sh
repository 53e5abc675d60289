#!/usr/bin/env bash
# BBS software ends a headless node (SIGTERM) while the sysop is in the shell on the attached terminal,
# with a command running there: the shell and its command are hung up on, the door ends the call in order
# at once (errorlevel 1, the sysop's farewell on the page), and vpc-attach gives the terminal back.
set -u

BUILD=${1:?usage: attach_shell_ended.sh BUILD_DIR SOURCE_DIR}
SOURCE=$(cd "${2:?usage: attach_shell_ended.sh BUILD_DIR SOURCE_DIR}" && pwd)
BUILD=$(cd "$BUILD" && pwd)
PROG="$BUILD/vorasin"
NAME=attach-shell-ended
source "$(dirname "$0")/attach_lib.bash"
FAIL_DUMP="$WORK/dump.txt"

NODE="$WORK/node"
mkdir -p "$NODE"
cp "$SOURCE/examples/local/DOOR.SYS" "$NODE/DOOR.SYS" || fail "the bundled example drop file is missing"
: >"$NODE/VORASIN.DAT" # a caller is inside: the door refuses and waits for Enter

export COMSPEC=/bin/sh
start_headless "$NODE" DOOR.SYS
start_shell
attach
within 5 shows " Press (Enter) to continue:" || fail "the Enter prompt is not on the attached page"

t send-keys F5
within 5 eval '[ "$(pane "#{alternate_on}")" = 0 ]' || fail "F5 did not give the terminal to the shell"
t send-keys -l "echo \$\$ >$WORK/shell.pid; sleep 60"
t send-keys Enter
within 5 has "$WORK/shell.pid" '[0-9]' || fail "the shell did not run the command"
shell=$(cat "$WORK/shell.pid")
within 5 pgrep -x sleep -g "$shell" >/dev/null || fail "the shell's command did not start"

kill -TERM "$DOOR_PID"
door_ended_with 1
# A process killed after its parent is a zombie until init reaps it, and not every init reaps soon: only
# the living count.
living() { ps -e -o pgid=,stat=,pid=,comm= | awk -v g="$shell" '$1 == g && $2 !~ /^Z/'; }
within 5 eval '[ -z "$(living)" ]' || fail "the shell or its command outlived the door: $(living)"
detached "the door's end"
within 5 said "vpc-attach: the program on $CONSOLE has ended" || fail "vpc-attach did not say the door ended"
grep -qF "Sysop has requested your return to the board..." "$WORK/dump.txt" ||
    fail "the page at the end lacks the sysop's farewell"
grep -q "did not end" "$WORK/door.err" && fail "the door had to be stopped: $(cat "$WORK/door.err")"

echo "PASS: attach_shell_ended"
