#!/usr/bin/env bash
# A GENERIC.SYS caller at the local keyboard with no minutes left, on the virtual clock, types nothing at
# the name prompt: the time runs out at the next minute, the door is locked for this caller, the
# time-expired farewell shows and the errorlevel is 0, all within moments of real time.
set -u

BUILD=${1:?usage: lock_time_expired.sh BUILD_DIR SOURCE_DIR}
PROG="$(cd "$BUILD" && pwd)/vorasin"

if ! command -v tmux >/dev/null; then
    echo "FAIL: tmux is needed for this test and is not installed"
    exit 1
fi
if [ ! -x "$PROG" ]; then
    echo "FAIL: $PROG has not been built"
    exit 1
fi

WORK=$(mktemp -d /tmp/vorasin-expiry-e2e.XXXXXX)
SOCKET="vorasin-expiry-$$-$RANDOM"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset TMUX

t() { tmux -u -L "$SOCKET" "$@"; }
cleanup() {
    t kill-server >/dev/null 2>&1
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    echo "--- the terminal showed:"
    t capture-pane -p 2>/dev/null
    [ -s "$WORK/dump.txt" ] && { echo "--- the local page:"; cat "$WORK/dump.txt"; }
    exit 1
}

within() {
    local seconds=$1
    shift
    local tries=$((seconds * 20))
    for ((i = 0; i < tries; i++)); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}
shows() { t capture-pane -p | grep -qF -- "$1"; }
has() { [ -s "$1" ] && grep -q -- "$2" "$1"; }

NODE="$WORK/node"
mkdir -p "$NODE"
printf 'SYSOP\r\nCOM0:\r\n0\r\n' >"$NODE/GENERIC.SYS"
cat >"$WORK/run.sh" <<EOS
cd "$NODE"
VPC_CLOCK=virtual:2026-03-14T21:59:30 VPC_SCREEN_DUMP="$WORK/dump.txt" "$PROG" GENERIC.SYS
echo "EXIT=\$?" >"$WORK/exit"
EOS

t -f /dev/null new-session -d -x 80 -y 30 "env PS1='ready> ' bash --norc --noprofile" ||
    fail "tmux did not start"
within 5 shows 'ready>' || fail "the shell did not start"

start=$(date +%s)
t send-keys -l "sh $WORK/run.sh"
t send-keys Enter
# Half a minute of the caller's time passes on the virtual clock in a moment.
within 10 has "$WORK/exit" EXIT= || fail "the time did not run out"
took=$(($(date +%s) - start))
[ "$took" -le 10 ] || fail "the run took $took seconds of real time"
[ "$(cat "$WORK/exit")" = EXIT=0 ] || fail "the run ended with $(cat "$WORK/exit"), expected errorlevel 0"
[ -f "$NODE/VORASIN.DAT" ] || fail "the lock file was not made"
grep -qxF " Returning to system, time Expired!" "$WORK/dump.txt" || fail "the time-expired farewell is not on the page"
if grep -qF "Please enter first and last name" "$WORK/dump.txt"; then fail "the name prompt was not erased"; fi

echo "PASS: lock_time_expired"
