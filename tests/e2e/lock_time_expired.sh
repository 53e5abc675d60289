#!/usr/bin/env bash
# A GENERIC.SYS caller at the local keyboard with no minutes left, on the virtual clock, types nothing at
# the name prompt: the time runs out at the next minute, the door is locked for this caller, the
# time-expired farewell shows and the errorlevel is 0, all within moments of real time.
set -u

BUILD=${1:?usage: lock_time_expired.sh BUILD_DIR SOURCE_DIR}
PROG="$(cd "$BUILD" && pwd)/vorasin"

NAME=expiry
source "$(dirname "$0")/tmux_lib.bash"
FAIL_DUMP="$WORK/dump.txt"

NODE="$WORK/node"
mkdir -p "$NODE"
printf 'SYSOP\r\nCOM0:\r\n0\r\n' >"$NODE/GENERIC.SYS"
cat >"$WORK/run.sh" <<EOS
cd "$NODE"
VPC_CLOCK=virtual:2026-03-14T21:59:30 VPC_SCREEN_DUMP="$WORK/dump.txt" "$PROG" GENERIC.SYS
echo "EXIT=\$?" >"$WORK/exit"
EOS

start_shell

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
