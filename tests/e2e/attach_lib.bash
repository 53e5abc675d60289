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
    (cd "$dir" && exec env VPC_CONSOLE="socket:$CONSOLE" VPC_SCREEN_DUMP="$WORK/dump.txt" \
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
