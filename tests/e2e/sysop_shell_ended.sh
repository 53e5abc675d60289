#!/usr/bin/env bash
# BBS software ends the door (SIGTERM) while the sysop is in the shell (F5) with a command running there:
# the shell and its command are hung up on, the door ends the call in order at once (errorlevel 1, the
# sysop's farewell on the page) and the terminal is the sysop's again. First on the door's own terminal,
# where the shell's job control puts the command in the foreground, then on a vpc-attach terminal.
set -u

BUILD=${1:?usage: sysop_shell_ended.sh BUILD_DIR SOURCE_DIR}
SOURCE=$(cd "${2:?usage: sysop_shell_ended.sh BUILD_DIR SOURCE_DIR}" && pwd)
BUILD=$(cd "$BUILD" && pwd)
PROG="$BUILD/vorasin"
NAME=sysop-shell-ended
source "$(dirname "$0")/attach_lib.bash"
FAIL_DUMP="$WORK/dump.txt"

NODE="$WORK/node"
mkdir -p "$NODE"
cp "$SOURCE/examples/local/DOOR.SYS" "$NODE/DOOR.SYS" || fail "the bundled example drop file is missing"
: >"$NODE/VORASIN.DAT" # a caller is inside: the door refuses and waits for Enter

export COMSPEC=/bin/sh
start_shell

# The living processes of session $1, and process $1 if it lives: a process killed after its parent is a
# zombie until init reaps it, and not every init reaps soon.
living() { ps -e -o sid=,stat=,pid=,comm= | awk -v g="$1" '$1 == g && $2 !~ /^Z/'; }
alive() { ps -o stat=,pid=,comm= -p "$1" | grep -v '^Z'; }

# F5, then command $1 typed in the shell, which writes its pid to file $2 first; $3 says where.
in_shell() {
    t send-keys F5
    within 5 eval '[ "$(pane "#{alternate_on}")" = 0 ]' || fail "F5 did not give the terminal to the shell ($3)"
    shell_prompt "$3"
    t send-keys -l "$1"
    t send-keys Enter
    within 5 has "$2" '[0-9]' || fail "the shell did not run the command ($3)"
}

# --- The door's own terminal.
t send-keys -l "cd $NODE && PS1='$SHELL_PS1' VPC_SCREEN_DUMP=$WORK/tty-dump.txt $PROG DOOR.SYS; echo TTY=\$? >$WORK/tty.rc; cd -"
t send-keys Enter
within 5 shows " Press (Enter) to continue:" || fail "the Enter prompt is not on the door's terminal"
door=$(pgrep -x vorasin -s "$(pane '#{pane_pid}')")
[ -n "$door" ] || fail "the door is not running in the terminal"
in_shell "sh -c 'echo \$\$ >$WORK/job.pid; exec sleep 60'" "$WORK/job.pid" "on the door's own terminal"
job=$(cat "$WORK/job.pid")
kill -TERM "$door"
within 5 has "$WORK/tty.rc" TTY= || fail "the door did not end on its own terminal"
[ "$(cat "$WORK/tty.rc")" = TTY=1 ] || fail "the door ended with $(cat "$WORK/tty.rc") on its own terminal"
within 5 eval '[ -z "$(alive "$job")" ]' || fail "the shell's command outlived the door: $(alive "$job")"
grep -qF "Sysop has requested your return to the board..." "$WORK/tty-dump.txt" ||
    fail "the page at the end lacks the sysop's farewell on the door's terminal"
t send-keys -l 'echo back-$((6*7))'
t send-keys Enter
within 5 shows "back-42" || fail "the terminal's shell did not get the terminal back"

# --- A headless node, the sysop on a vpc-attach terminal.
: >"$NODE/VORASIN.DAT"
start_headless "$NODE" DOOR.SYS
attach
within 5 shows " Press (Enter) to continue:" || fail "the Enter prompt is not on the attached page"

in_shell "echo \$\$ >$WORK/shell.pid; sleep 60" "$WORK/shell.pid" "on the attached terminal"
shell=$(cat "$WORK/shell.pid")
within 5 pgrep -x sleep -s "$shell" >/dev/null || fail "the shell's command did not start"

kill -TERM "$DOOR_PID"
door_ended_with 1
within 5 eval '[ -z "$(living "$shell")" ]' || fail "the shell or its command outlived the door: $(living "$shell")"
detached "the door's end"
within 5 said "vpc-attach: the program on $CONSOLE has ended" || fail "vpc-attach did not say the door ended"
grep -qF "Sysop has requested your return to the board..." "$WORK/dump.txt" ||
    fail "the page at the end lacks the sysop's farewell"
grep -q "did not end" "$WORK/door.err" && fail "the door had to be stopped: $(cat "$WORK/door.err")"

echo "PASS: sysop_shell_ended"
