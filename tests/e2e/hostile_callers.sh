#!/usr/bin/env bash
# Callers that misbehave, each on a node of its own whose COM1 listens on a loopback port, with the door
# locked: one that never reads (a tiny receive window), one flooding telnet NOPs, one pasting as fast as
# its socket takes bytes for ten seconds, one opening a telnet subnegotiation that never ends. Each call
# ends by the door's own rules (Enter, or the keyboard timeout on the virtual clock) within bounded
# time and CPU, with errorlevel 1 and PCBOARD.SYS written back. The four run side by side.
set -u

source "$(dirname "$0")/caller_lib.bash"
SCENARIOS=(never-reads nop-flood paste endless-sub)
# Under the sanitizers every instruction costs several times as much: the CPU limits scale with it. The
# door then needs more than a character time for each byte at 38400, so a paste at the line's full rate
# fills its receive ring, and its flow control (XOFF, arriving bytes dropped, the Enter among them)
# decides the call rather than the host's buffering: that scenario needs a normal build.
cpu_scale=1
if grep -q '^VORASIN_SANITIZE:BOOL=ON' "$BUILD/CMakeCache.txt" 2>/dev/null; then
    cpu_scale=4
    SCENARIOS=(never-reads nop-flood endless-sub)
    echo "SKIP: paste: the door is slower than the line under the sanitizers"
fi

WORK=$(mktemp -d /tmp/vorasin-hostile-e2e.XXXXXX)
PIDS=()
cleanup() {
    local pid pidfile
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
    for pidfile in "$WORK"/*/.door-pid; do
        [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null
    done
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

VIRTUAL=VPC_CLOCK=virtual:1994-07-15T10:00:00
declare -A CLOCK=([never-reads]=$VIRTUAL [endless-sub]=$VIRTUAL [nop-flood]=VPC_CLOCK=real [paste]=VPC_CLOCK=real)

for s in "${SCENARIOS[@]}"; do
    mkdir -p "$WORK/$s"
    python3 "$HERE/fixtures/make_pcboard.py" "$WORK/$s/PCBOARD.SYS" || { echo "FAIL: no drop file"; exit 1; }
    : >"$WORK/$s/VORASIN.DAT"
    HOSTILE_CPU_SCALE=$cpu_scale python3 "$HERE/hostile_call.py" "$s" "$PROG" "$WORK/$s" \
        VPC_SCREEN_DUMP="$WORK/$s/dump.txt" "${CLOCK[$s]}" >"$WORK/$s/result.txt" 2>&1 &
    PIDS+=($!)
done

failed=0
for i in "${!SCENARIOS[@]}"; do
    s=${SCENARIOS[$i]}
    if ! wait "${PIDS[$i]}"; then
        failed=1
        echo "FAIL: $s: $(cat "$WORK/$s/result.txt")"
        [ -s "$WORK/$s/dump.txt" ] && { echo "--- the local page:"; cat "$WORK/$s/dump.txt"; }
        continue
    fi
    problems=$(python3 "$HERE/fixtures/make_pcboard.py" --written-back "$WORK/$s/PCBOARD.SYS") ||
        { failed=1; echo "FAIL: $s: $problems"; continue; }
    echo "$s: $(cat "$WORK/$s/result.txt")"
done
PIDS=()
[ $failed -eq 0 ] || exit 1
echo "PASS: hostile_callers"
