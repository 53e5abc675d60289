#!/usr/bin/env bash
# A node run by hand on the sysop's terminal: a start-up failure leaves its page on the terminal after the
# program has given the terminal back, as a PC's screen keeps what the program left there.
set -u

BUILD=${1:?usage: bbs_console.sh BUILD_DIR SOURCE_DIR}
PROG="$(cd "$BUILD" && pwd)/vorasin"
NAME=bbs-console
source "$(dirname "$0")/tmux_lib.bash"

start_shell
# Standard error goes elsewhere: what stays on the terminal is the page.
t send-keys -l "cd $WORK && VPC_CONSOLE=tty $PROG nothere.sys 2>$WORK/err; echo EXIT=\$? >$WORK/exit"
t send-keys Enter
within 5 has "$WORK/exit" EXIT= || fail "the door did not end"
[ "$(cat "$WORK/exit")" = EXIT=1 ] || fail "the door ended with $(cat "$WORK/exit"), expected errorlevel 1"
[ "$(t display-message -p '#{alternate_on}')" = 0 ] || fail "the terminal was left on the alternate screen"
within 5 shows "ERROR: Unable to open: nothere.sys (no such file)" || fail "the page's message is not on the terminal after the exit"
grep -qxF "vorasin: ERROR: Unable to open: nothere.sys (no such file)" "$WORK/err" || fail "the message is not on standard error"

echo "PASS: bbs_console"
