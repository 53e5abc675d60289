#!/usr/bin/env bash
# The lock program on a node whose COM1 listens on a loopback port, with a remote caller's PCBOARD.SYS
# and the door locked: a caller on a TCP connection gets the refusal byte for byte and leaves with Enter;
# a caller who hangs up at the prompt ends the door with the carrier-lost farewell on the local screen;
# telnet callers, with and without binary mode, get the same refusal and their Enter works; so does a
# caller the door calls out to by host name. Every run
# writes PCBOARD.SYS back unchanged in length and ends with errorlevel 1.
set -u

source "$(dirname "$0")/caller_lib.bash"

WORK=$(mktemp -d /tmp/vorasin-serial-e2e.XXXXXX)
CALLER_PID=
cleanup() {
    # The caller takes its door with it; should the caller be gone already, the door is ended here.
    [ -n "$CALLER_PID" ] && kill "$CALLER_PID" 2>/dev/null && wait "$CALLER_PID" 2>/dev/null
    local pidfile door
    for pidfile in "$WORK"/*/.door-pid; do
        [ -f "$pidfile" ] || continue
        door=$(cat "$pidfile")
        kill "$door" 2>/dev/null
    done
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
    echo "FAIL: $*"
    local dump
    for dump in "$WORK"/*/dump.txt; do
        [ -s "$dump" ] && { echo "--- the local page ($dump):"; cat "$dump"; }
    done
    exit 1
}

# A node folder with the remote caller's drop file and the lock file of a caller already inside.
node() {
    local dir="$WORK/$1"
    mkdir -p "$dir" && python3 "$HERE/fixtures/make_pcboard.py" "$dir/PCBOARD.SYS" && : >"$dir/VORASIN.DAT"
    echo "$dir"
}

# Plays a scenario as the caller (in the background, so that the clean-up can end it).
call() {
    local scenario=$1 dir=$2
    shift 2
    [ -f "$dir/PCBOARD.SYS" ] || fail "the node folder $dir could not be made"
    python3 "$HERE/serial_call.py" "$scenario" "$PROG" "$dir" VPC_SCREEN_DUMP="$dir/dump.txt" "$@" &
    CALLER_PID=$!
    wait "$CALLER_PID"
    local status=$?
    CALLER_PID=
    return $status
}

# What every run leaves behind: the drop file written back as read, the lock file untouched.
after_call() {
    local dir=$1 problems
    problems=$(python3 "$HERE/fixtures/make_pcboard.py" --written-back "$dir/PCBOARD.SYS") || fail "$problems"
    [ -f "$dir/VORASIN.DAT" ] && [ ! -s "$dir/VORASIN.DAT" ] || fail "VORASIN.DAT was removed or written"
    grep -qF " Sorry, JANE, this door is in use on another node," "$dir/dump.txt" ||
        fail "the refusal is not on the local page"
    if grep -qF "Press (Enter)" "$dir/dump.txt"; then fail "the Enter prompt was not erased on the local page"; fi
}

# --- a) The caller reads the refusal and presses Enter.
dir=$(node enter)
call enter "$dir" || fail "the caller who pressed Enter"
after_call "$dir"

# --- b) The caller hangs up at the Enter prompt: the carrier goes, the door hangs the modem up.
dir=$(node hangup)
call hangup "$dir" || fail "the caller who hung up"
after_call "$dir"
grep -qxF "CARRIER LOST!!" "$dir/dump.txt" || fail "the carrier-lost farewell is not on the local page"

# --- c) Telnet callers: one that agrees to binary mode and ends Enter with LF, one that refuses every
# option and ends Enter with NUL.
dir=$(node telnet-binary)
call telnet-binary "$dir" || fail "the telnet caller in binary mode"
after_call "$dir"

dir=$(node telnet-plain)
call telnet-plain "$dir" || fail "the telnet caller without binary mode"
after_call "$dir"

# --- d) The door calls the caller, by host name: the same refusal and Enter.
dir=$(node called-out)
call called-out "$dir" || fail "the caller the door called by host name"
after_call "$dir"

echo "PASS: serial_listen"
