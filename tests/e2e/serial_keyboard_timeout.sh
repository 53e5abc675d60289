#!/usr/bin/env bash
# A remote caller on a listening COM1 is refused and then types nothing, on the virtual clock: the bell
# reaches the caller at idle minutes 2, 3 and 4, and at minute 5 the door ends the call with the
# keyboard-timeout farewell and errorlevel 1, all within moments of real time. The caller just stays on
# the line and reads.
set -u

source "$(dirname "$0")/caller_lib.bash"

WORK=$(mktemp -d /tmp/vorasin-idle-e2e.XXXXXX)
NODE="$WORK/node"
CALLER_PID=
cleanup() {
    [ -n "$CALLER_PID" ] && kill "$CALLER_PID" 2>/dev/null && wait "$CALLER_PID" 2>/dev/null
    [ -f "$NODE/.door-pid" ] && kill "$(cat "$NODE/.door-pid")" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
    echo "FAIL: $*"
    [ -s "$NODE/dump.txt" ] && { echo "--- the local page:"; cat "$NODE/dump.txt"; }
    exit 1
}

mkdir -p "$NODE"
python3 "$HERE/fixtures/make_pcboard.py" "$NODE/PCBOARD.SYS" || fail "the drop file could not be made"
: >"$NODE/VORASIN.DAT"

start=$(date +%s%N)
# The caller checks every byte after the prompt: three bells, the prompt's erase, the farewell.
python3 "$HERE/serial_call.py" idle "$PROG" "$NODE" VPC_SCREEN_DUMP="$NODE/dump.txt" \
    VPC_CLOCK=virtual:1994-07-15T10:00:00 &
CALLER_PID=$!
wait "$CALLER_PID" || fail "the idle caller"
CALLER_PID=
took_ms=$((($(date +%s%N) - start) / 1000000))
# Five idle minutes pass on the virtual clock; the real clock sees a few moments at most.
[ "$took_ms" -lt 10000 ] || fail "five idle minutes took $took_ms ms of real time"

grep -qxF "Automatic disconnect, Keyboard Timeout!" "$NODE/dump.txt" ||
    fail "the keyboard-timeout farewell is not on the local page"
if grep -qF "Press (Enter)" "$NODE/dump.txt"; then fail "the Enter prompt was not erased"; fi
problems=$(python3 "$HERE/fixtures/make_pcboard.py" --written-back "$NODE/PCBOARD.SYS") || fail "$problems"

echo "PASS: serial_keyboard_timeout ($took_ms ms)"
