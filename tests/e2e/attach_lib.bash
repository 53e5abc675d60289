# What the vpc-attach end-to-end scripts share, on top of tmux_lib.bash: a program started headless with
# its console on a socket, and vpc-attach run in the tmux terminal. Source it after setting NAME and
# PROG, with BUILD the build folder.

ATTACH="$BUILD/vpc-attach"
[ -x "$ATTACH" ] || { echo "FAIL: $ATTACH has not been built"; exit 1; }
source "$(dirname "${BASH_SOURCE[0]}")/tmux_lib.bash"
CONSOLE="$WORK/node1.console"
DOOR_PID=
trap 'cleanup; [ -n "$DOOR_PID" ] && kill "$DOOR_PID" 2>/dev/null' EXIT

pane() { t display-message -p "$1"; }
socket_there() { [ -S "$CONSOLE" ]; }
door_running() { kill -0 "$DOOR_PID" 2>/dev/null; }
# What vpc-attach says after it gave the terminal back, on lines the terminal may have wrapped.
said() { t capture-pane -p -J | grep -qF -- "$1"; }

# Starts PROG with its arguments in folder $1 as a BBS starts a node: no terminal anywhere near it, the
# console on the socket, the page dumped at the end.
start_headless() {
    local dir=$1
    shift
    (cd "$dir" && exec env PS1="$SHELL_PS1" VPC_CONSOLE="socket:$CONSOLE" VPC_SCREEN_DUMP="$WORK/dump.txt" \
        "$PROG" "$@" </dev/null >"$WORK/door.out" 2>"$WORK/door.err") &
    DOOR_PID=$!
    within 5 socket_there || fail "the program did not make its console socket: $(cat "$WORK/door.err")"
}

# The door's end: its exit status is $1.
door_ended_with() {
    within 5 eval '! door_running' || fail "the program did not end"
    wait "$DOOR_PID"
    local status=$?
    DOOR_PID=
    [ "$status" = "$1" ] || fail "the program ended with $status, expected $1"
}

# vpc-attach in the tmux terminal; its exit status goes to attach.rc.
attach() {
    rm -f "$WORK/attach.rc"
    t send-keys -l "$ATTACH $CONSOLE; echo ATTACH=\$? >$WORK/attach.rc"
    t send-keys Enter
}
# vpc-attach ended with status 0 and gave the terminal back; $1 says on what.
detached() {
    within 5 has "$WORK/attach.rc" ATTACH= || fail "vpc-attach did not end on $1"
    [ "$(cat "$WORK/attach.rc")" = ATTACH=0 ] || fail "vpc-attach ended with $(cat "$WORK/attach.rc") on $1"
    [ "$(pane '#{alternate_on}')" = 0 ] || fail "the terminal was left on the alternate screen after $1"
}

# The prompt of the sysop's shell (COMSPEC=/bin/sh takes PS1 from the environment). Keys typed before the
# shell reads its terminal may be lost, so the shell helpers wait for the prompt alone at a line's start
# (a command line that sets it shows it after other text).
SHELL_PS1='sysop-shell> '
shell_prompt() {
    within 10 eval 't capture-pane -p | grep -q "^sysop-shell> *\$"' || fail "the shell gave no prompt ($1)"
}

# F5 on the attached console: the shell (COMSPEC=/bin/sh) gets the terminal in its normal modes, runs a
# command there, shrugs off a Ctrl-C (its business, not vpc-attach's), and exits; the door comes back and
# vpc-attach takes the terminal again. $1 says where the shell runs, for the failure report.
shell_round_trip() {
    t send-keys F5
    within 5 eval '[ "$(pane "#{alternate_on}")" = 0 ]' || fail "F5 did not give the terminal to the shell ($1)"
    shell_prompt "$1"
    t send-keys -l "stty -a >$WORK/shell.stty; echo shell-\$((6*7))"
    t send-keys Enter
    within 5 shows "shell-42" || fail "the shell did not run the command ($1)"
    local mode
    for mode in icanon echo icrnl opost; do
        tr ' ' '\n' <"$WORK/shell.stty" | grep -qx -- "$mode" || fail "the shell got the terminal with -$mode ($1)"
    done
    t send-keys C-c
    t send-keys -l exit
    t send-keys Enter
    within 5 shows "Sysop has returned. Thanks for waiting, JANE." || fail "the door did not come back from the shell ($1)"
    [ "$(pane '#{alternate_on}')" = 1 ] || fail "vpc-attach did not take the terminal back after the shell ($1)"
    [ -e "$WORK/attach.rc" ] && fail "vpc-attach ended while the shell ran: $(cat "$WORK/attach.rc") ($1)"
}

# A listing of /proc/self/fd made by ls in file $1 holds 0, 1 and 2 alone besides ls's own 3 (the
# folder it reads; 1 is the listing), with 0 and 2 on what $2 starts with; $3 says where, for the report.
listed_only_standard_fds() {
    local fds
    fds=$(awk '/->/ { print $(NF - 2) }' "$1" | sort -n | tr '\n' ' ')
    [ "$fds" = "0 1 2 3 " ] || fail "the program holds descriptors $fds($3): $(cat "$1")"
    grep -E " (0|2) -> $2" "$1" | wc -l | grep -qx 2 ||
        fail "the program's input and error are not on $2 ($3): $(cat "$1")"
}

# The sysop's shell holds the terminal's 0, 1 and 2 and nothing else.
only_standard_fds() {
    rm -f "$WORK/fds"
    t send-keys -l "ls -l /proc/self/fd >$WORK/fds; echo listed"
    t send-keys Enter
    within 5 has "$WORK/fds" ' 0 ->' || fail "the shell did not list its descriptors ($1)"
    listed_only_standard_fds "$WORK/fds" /dev/pts/ "$1"
}
