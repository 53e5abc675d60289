#!/usr/bin/env bash
# Nothing of the door's own reaches the sysop's shell (F5), whatever line the caller is on and whichever
# console the sysop uses: the shell holds its terminal's 0, 1 and 2 and nothing else, not the caller's
# socket or pseudo-terminal, not the console socket. A program that a door runs with sysop_run holds no
# more either.
set -u

BUILD=${1:?usage: sysop_shell_lines.sh BUILD_DIR SOURCE_DIR}
SOURCE=$(cd "${2:?usage: sysop_shell_lines.sh BUILD_DIR SOURCE_DIR}" && pwd)
BUILD=$(cd "$BUILD" && pwd)
PROG="$BUILD/vorasin"
NAME=sysop-shell-lines
source "$(dirname "$0")/attach_lib.bash"
FAIL_DUMP="$WORK/dump.txt"
command -v socat >/dev/null || fail "socat is needed for this test and is not installed"
command -v python3 >/dev/null || fail "python3 is needed for this test and is not installed"
# The interpreter itself: a wrapper script in between may drop the environment's PS1.
PYTHON=$(python3 -c 'import sys; print(sys.executable)')
RUNSYSOP="$BUILD/programs/runsysop"
[ -x "$RUNSYSOP" ] || fail "$RUNSYSOP has not been built"

NODE="$WORK/node"
mkdir -p "$NODE"
# A remote caller on COM1, so that the door takes the line over.
drop_file() { python3 "$SOURCE/tests/e2e/fixtures/make_pcboard.py" "$NODE/PCBOARD.SYS" || fail "no drop file"; }
export COMSPEC=/bin/sh
CALLER=
trap 'cleanup; [ -n "$DOOR_PID" ] && kill "$DOOR_PID" 2>/dev/null; [ -n "$CALLER" ] && kill "$CALLER" 2>/dev/null' EXIT

free_port() { python3 "$(dirname "$0")/free_port.py"; }
listening() { ss -Hltn "sport = :$1" | grep -q .; }

# Runs PROGRAM ARGS with the caller on one end of a socket pair as descriptor 3 (pair), or on a
# pseudo-terminal as standard input and output (pty), as a BBS hands a door its caller. The caller's end
# is read, until the door lets go of it, by a process that is no child of the door's.
WITH_CALLER='
import os, pty, socket, sys
kind, argv = sys.argv[1], sys.argv[2:]
if kind == "pair":
    door_end, caller_end = (s.detach() for s in socket.socketpair())
else:
    caller_end, door_end = pty.openpty()
if os.fork() == 0:
    if os.fork() == 0:
        os.close(door_end)
        try:
            while os.read(caller_end, 4096):
                pass
        except OSError:
            pass
    os._exit(0)
os.wait()
os.close(caller_end)
targets = [3] if kind == "pair" else [0, 1]
for fd in targets:
    if fd != door_end:
        os.dup2(door_end, fd)
    os.set_inheritable(fd, True)
if door_end not in targets:
    os.close(door_end)
os.execv(argv[0], argv)
'

# The caller for each kind of line, started before the door (which makes its console once the caller is
# in); $1 is the line, $2 the port where there is one.
caller_for() {
    case $1 in
    listen:*) socat -u "TCP:127.0.0.1:$2,retry=100,interval=0.05" /dev/null & ;;
    connect:*)
        socat -u "TCP-LISTEN:$2,bind=127.0.0.1,reuseaddr" /dev/null &
        CALLER=$!
        within 5 listening "$2" || fail "the caller did not listen on $2"
        return
        ;;
    tty:*)
        # A serial device: the far end of a pseudo-terminal pair plays the modem.
        socat -u "PTY,link=${1#tty:},raw,echo=0" /dev/null &
        CALLER=$!
        within 5 test -e "${1#tty:}" || fail "the caller's serial device did not appear"
        return
        ;;
    pty)
        # The door says which pseudo-terminal is the caller's.
        (within 10 has "$WORK/door.err" "caller pty /dev/" &&
            exec socat -u "$(sed -n 's/.*caller pty //p' "$WORK/door.err"),noctty,raw,echo=0" /dev/null) &
        ;;
    *) return ;;
    esac
    CALLER=$!
}

# F5 on the console in the tmux terminal, the shell's descriptors listed, and back to the door.
shell_holds_only_its_terminal() {
    within 5 shows " Press (Enter) to continue:" || fail "the Enter prompt is not on the console ($1)"
    t send-keys F5
    shell_prompt "$1"
    only_standard_fds "$1"
    t send-keys -l exit
    t send-keys Enter
    within 5 shows "Sysop has returned. Thanks for waiting, JANE." || fail "the door did not come back ($1)"
}

# The terminal ready for the next case: the last one's shell prompts are off it.
clear_terminal() {
    t send-keys -l clear
    t send-keys Enter
    within 5 prompt_gone || fail "the terminal was not cleared"
}
prompt_gone() { ! t capture-pane -p | grep -q "^sysop-shell>"; }

start_shell

# --- A headless node on each kind of line, the sysop on vpc-attach.
LINES=("listen:127.0.0.1:PORT" "listen:127.0.0.1:PORT,telnet" "connect:127.0.0.1:PORT" "fd:3" "stdio" "pty" "tty:$WORK/serial")
for line in "${LINES[@]}"; do
    port=$(free_port)
    line=${line/PORT/$port}
    what="$line line, vpc-attach console"
    drop_file
    : >"$NODE/VORASIN.DAT" # a caller is inside: the door refuses and waits for Enter
    rm -f "$WORK/door.err"
    caller_for "$line" "$port"
    case $line in
    fd:3) PROG=$PYTHON VPC_COM1=$line start_headless "$NODE" -c "$WITH_CALLER" pair "$PROG" PCBOARD.SYS ;;
    stdio) PROG=$PYTHON VPC_COM1=$line start_headless "$NODE" -c "$WITH_CALLER" pty "$PROG" PCBOARD.SYS ;;
    *) VPC_COM1=$line start_headless "$NODE" PCBOARD.SYS ;;
    esac
    attach
    shell_holds_only_its_terminal "$what"
    kill -TERM "$DOOR_PID"
    door_ended_with 1
    detached "the end of the door ($what)"
    kill "$CALLER" 2>/dev/null # a modem's end stays until it is put down
    wait "$CALLER" 2>/dev/null
    CALLER=
    clear_terminal
done

# --- The door's own terminal as the console, the caller on TCP.
port=$(free_port)
drop_file
: >"$NODE/VORASIN.DAT"
caller_for listen: "$port"
t send-keys -l "cd $NODE && VPC_COM1=listen:127.0.0.1:$port PS1='$SHELL_PS1' $PROG PCBOARD.SYS; echo TTY=\$? >$WORK/tty.rc; cd -"
t send-keys Enter
shell_holds_only_its_terminal "listen line, the door's terminal"
door=$(pgrep -x vorasin -s "$(pane '#{pane_pid}')")
[ -n "$door" ] || fail "the door is not running in the terminal"
kill -TERM "$door"
within 5 has "$WORK/tty.rc" TTY=1 || fail "the door on its terminal did not end with errorlevel 1"
wait "$CALLER" 2>/dev/null
CALLER=

# --- A program run with sysop_run, the caller on a socket pair and the console a socket nobody looks in
# on: /dev/null for its input and error, and nothing of the door's. Nor does the process that waits for it
# in the door's stead hold any of the door's (the caller's socket, the console's, the door's files), only
# /dev/null, its pipes to the door and its handle on the program; the door is handed descriptors 5 and 8
# of its own, as a BBS may leave them.
rm -f "$WORK/run.fds" "$WORK/keeper.fds"
drop_file
(cd "$NODE" && exec env VPC_COM1=fd:3 VPC_CONSOLE="socket:$CONSOLE" "$PYTHON" -c "$WITH_CALLER" pair "$RUNSYSOP" \
    PCBOARD.SYS "ls -l /proc/self/fd >../run.fds; ls -l /proc/\$PPID/fd >../keeper.fds" </dev/null \
    >"$WORK/door.out" 2>"$WORK/door.err" 5<"$NODE/PCBOARD.SYS" 8<"$NODE/PCBOARD.SYS")
status=$?
[ "$status" = 0 ] || fail "the door that ran a program with sysop_run ended with $status: $(cat "$WORK/door.err")"
[ -s "$WORK/run.fds" ] || fail "the program run with sysop_run did not list its descriptors: $(cat "$WORK/door.err")"
listed_only_standard_fds "$WORK/run.fds" /dev/null "a program run with sysop_run"
[ -s "$WORK/keeper.fds" ] || fail "the keeper's descriptors were not listed: $(cat "$WORK/door.err")"
held=$(awk '/->/ { print $NF }' "$WORK/keeper.fds" | grep -Ev '^(/dev/null|pipe:\[[0-9]+\]|anon_inode:\[pidfd\])$')
[ -z "$held" ] || fail "the process waiting for the program holds the door's $held: $(cat "$WORK/keeper.fds")"

echo "PASS: sysop_shell_lines"
