#!/usr/bin/env bash
# The sysop's shell (F5) on both consoles, as a sysop uses it: it works on the console's terminal even
# when the door's standard error goes to a log; keys typed at once after F5, a whole line of them, are
# the shell's (and none is left for the door afterwards); it holds no descriptor of the door's; a
# background job it started is gone when it ends; when vpc-attach is killed during the shell, the shell
# goes and the door stays; the shell's terminal has the sysop's size and follows a resize; and when the
# door is killed (SIGKILL) during the shell, nothing of the shell's is left soon after.
set -u

BUILD=${1:?usage: sysop_shell_session.sh BUILD_DIR SOURCE_DIR}
SOURCE=$(cd "${2:?usage: sysop_shell_session.sh BUILD_DIR SOURCE_DIR}" && pwd)
BUILD=$(cd "$BUILD" && pwd)
PROG="$BUILD/vorasin"
NAME=sysop-shell-session
source "$(dirname "$0")/attach_lib.bash"
FAIL_DUMP="$WORK/dump.txt"

NODE="$WORK/node"
mkdir -p "$NODE"
cp "$SOURCE/examples/local/DOOR.SYS" "$NODE/DOOR.SYS" || fail "the bundled example drop file is missing"
export COMSPEC=/bin/sh

# The living processes of session $1: a process killed after its parent is a zombie until init reaps it.
living() { ps -e -o sid=,stat=,pid=,comm= | awk -v s="$1" '$1 == s && $2 !~ /^Z/'; }
alive() { ps -o stat=,pid=,comm= -p "$1" | grep -v '^Z'; }
session_gone() { [ -z "$(living "$1")" ]; }
prompt_gone() { ! t capture-pane -p | grep -q "^sysop-shell> *\$"; }

# F5 with a 60-character command typed straight after it, in one burst as a paste comes (more keys than
# the BIOS buffer holds); $1 says where.
f5_typing() {
    t send-keys F5 \; send-keys -l 'echo typed-at-once-$((6*9))-the-quick-brown-fox-jumps-over-it' \; send-keys Enter
    within 10 eval 't capture-pane -p | grep -qE "^($SHELL_PS1)?typed-at-once-54-the-quick-brown-fox-jumps-over-it$"' ||
        fail "the command typed at once after F5 did not reach the shell whole ($1)"
    shell_prompt "$1"
}
# The shell's terminal is as large as the sysop's, and is resized with it.
shell_has_the_terminals_size() {
    local size
    for size in 80x30 100x40; do
        t resize-window -x "${size%x*}" -y "${size#*x}"
        within 10 eval "[ \"\$(pane '#{pane_width}x#{pane_height}')\" = $size ]" || fail "tmux did not resize to $size"
        t send-keys -l "echo size-\$(stty size | awk '{ print \$2 \"x\" \$1 }')"
        t send-keys Enter
        within 5 eval 't capture-pane -p | grep -qx "size-$size"' || fail "the shell's terminal is not $size ($1)"
    done
    t resize-window -x 80 -y 30
}
# The shell is a terminal session with job control: Ctrl-C ends the command it runs (the shell and the
# door stay), Ctrl-Z stops a command, which the shell then lists as a job and fg brings back running.
# Each step waits for what it looks for; the bound is wide for a loaded machine and a sanitizer build,
# through whose relay every key goes.
stopped() { ps -o stat= -p "$1" | grep -q '^T'; }
ctrl_c_and_job_control() {
    t send-keys -l "echo \$\$ >$WORK/sh.pid"
    t send-keys Enter
    within 15 has "$WORK/sh.pid" '[0-9]' || fail "the shell did not say who it is ($1)"
    local sh job
    sh=$(cat "$WORK/sh.pid")
    t send-keys -l "sleep 300"
    t send-keys Enter
    within 15 eval 'job=$(pgrep -P "$sh" -x sleep)' || fail "the shell did not run the command ($1)"
    t send-keys C-c
    within 15 eval '! kill -0 "$job" 2>/dev/null' || fail "Ctrl-C did not end the running command ($1)"
    t send-keys -l 'echo status-$?'
    t send-keys Enter
    within 15 shows "status-130" || fail "the command ended by Ctrl-C is not seen so by the shell ($1)"
    t send-keys -l "sleep 301"
    t send-keys Enter
    within 15 eval 'job=$(pgrep -P "$sh" -x sleep)' || fail "the shell did not run the second command ($1)"
    t send-keys C-z
    within 15 stopped "$job" || fail "Ctrl-Z did not stop the running command ($1)"
    t send-keys -l 'jobs >'"$WORK/jobs.txt"
    t send-keys Enter
    within 15 has "$WORK/jobs.txt" 'sleep 301' || fail "the stopped command is not among the shell's jobs ($1)"
    t send-keys -l fg
    t send-keys Enter
    within 15 eval '! stopped "$job"' || fail "fg did not let the stopped command go on ($1)"
    t send-keys C-c
    within 15 eval '! kill -0 "$job" 2>/dev/null' || fail "Ctrl-C did not end the command brought back by fg ($1)"
    kill -0 "$door" 2>/dev/null || fail "the door ended with the shell's Ctrl-C ($1)"
    shell_prompt "$1"
}
# A job left in the background when the shell exits is hung up on with it.
background_job_ends_with_shell() {
    t send-keys -l "sleep 300 & echo \$! >$WORK/bg.pid"
    t send-keys Enter
    within 5 has "$WORK/bg.pid" '[0-9]' || fail "the background job did not start ($1)"
    local bg
    bg=$(cat "$WORK/bg.pid")
    t send-keys -l exit
    t send-keys Enter
    within 5 shows "Sysop has returned. Thanks for waiting, JANE." || fail "the door did not come back ($1)"
    within 2 eval '[ -z "$(alive "$bg")" ]' || fail "the background job outlived the shell ($1): $(alive "$bg")"
}
# SIGKILL of the door while the shell runs a command and a background job: nothing of the session left.
killed_in_shell() {
    local door=$1
    rm -f "$WORK/job.pid"
    t send-keys F5
    shell_prompt "$2"
    t send-keys -l "sleep 300 & echo \$! >$WORK/job.pid; sleep 301"
    t send-keys Enter
    within 5 has "$WORK/job.pid" '[0-9]' || fail "the shell did not start its jobs ($2)"
    local job sid
    job=$(cat "$WORK/job.pid")
    sid=$(ps -o sid= -p "$job" | tr -d ' ')
    [ -n "$sid" ] || fail "the background job is not running ($2)"
    kill -KILL "$door"
    wait "$door" 2>/dev/null
    within 5 session_gone "$sid" || fail "the shell's session outlived the door's SIGKILL ($2): $(living "$sid")"
}

# --- The door's own terminal, its standard error a log.
start_shell
: >"$NODE/VORASIN.DAT" # a caller is inside: the door refuses and waits for Enter
t send-keys -l "cd $NODE && PS1='$SHELL_PS1' $PROG DOOR.SYS 2>$WORK/tty.log; echo TTY=\$? >$WORK/tty.rc; cd -"
t send-keys Enter
within 5 shows " Press (Enter) to continue:" || fail "the Enter prompt is not on the door's terminal"
door=$(pgrep -x vorasin -s "$(pane '#{pane_pid}')")
[ -n "$door" ] || fail "the door is not running in the terminal"
f5_typing "on the door's own terminal"
ctrl_c_and_job_control "on the door's own terminal"
shell_has_the_terminals_size "on the door's own terminal"
t send-keys -l "no-such-command-here"
t send-keys Enter
within 5 shows "no-such-command-here: not found" || fail "the failed command's message is not on the terminal"
only_standard_fds "on the door's own terminal"
background_job_ends_with_shell "on the door's own terminal"
sleep 0.3
[ -e "$WORK/tty.rc" ] && fail "a key typed for the shell ended the door: $(cat "$WORK/tty.rc")"
[ -s "$WORK/tty.log" ] && fail "the shell wrote into the door's log: $(cat "$WORK/tty.log")"
killed_in_shell "$door" "on the door's own terminal"
within 5 has "$WORK/tty.rc" TTY= || fail "the terminal's shell did not get the terminal back"
t send-keys -l 'stty -a >'"$WORK/after.stty"'; echo back-$((6*7))'
t send-keys Enter
within 5 shows "back-42" || fail "the terminal's shell did not get the terminal back"
tr ' ' '\n' <"$WORK/after.stty" | grep -qx icanon || fail "the terminal was left without its normal modes"
t kill-server
SOCKET="$SOCKET-attached" # a server of its own: the last may still be on its way out

# --- A headless node, the sysop on a vpc-attach terminal, with a line inherited as descriptor 3 (unused by
# this local call) that must not reach the shell either.
start_shell
: >"$NODE/VORASIN.DAT"
mkfifo "$WORK/line"
exec 3<>"$WORK/line"
VPC_COM1=fd:3 start_headless "$NODE" DOOR.SYS
exec 3>&-
attach
within 5 shows " Press (Enter) to continue:" || fail "the Enter prompt is not on the attached page"
f5_typing "on the attached terminal"
door=$DOOR_PID
ctrl_c_and_job_control "on the attached terminal"
shell_has_the_terminals_size "on the attached terminal"
only_standard_fds "on the attached terminal"
background_job_ends_with_shell "on the attached terminal"

# vpc-attach killed while the shell runs: the shell and its jobs are hung up, the terminal is its own
# shell's again, and the door goes on.
t send-keys F5
shell_prompt "before vpc-attach is killed"
rm -f "$WORK/job.pid"
t send-keys -l "sleep 300 & echo \$! >$WORK/job.pid; sleep 301"
t send-keys Enter
within 5 has "$WORK/job.pid" '[0-9]' || fail "the shell did not start its jobs (before vpc-attach is killed)"
sid=$(ps -o sid= -p "$(cat "$WORK/job.pid")" | tr -d ' ')
pkill -KILL -x vpc-attach -s "$(pane '#{pane_pid}')"
within 2 eval '[ -z "$(living "$sid")" ]' || fail "the shell outlived vpc-attach: $(living "$sid")"
door_running || fail "the door ended with vpc-attach"
t send-keys -l 'echo back-$((6*7))'
t send-keys Enter
within 5 shows "back-42" || fail "the terminal's own shell did not get the terminal back"
attach
within 5 shows "Sysop has returned. Thanks for waiting, JANE." || fail "the door did not come back from the shell"
killed_in_shell "$DOOR_PID" "on the attached terminal"
DOOR_PID=
within 5 has "$WORK/attach.rc" ATTACH= || fail "vpc-attach did not end with the door"

echo "PASS: sysop_shell_session"
