#!/usr/bin/env bash
# A headless node's console through vpc-attach: the lock program runs with no terminal and lends its
# console on a socket; a sysop attaches in a terminal (a private tmux server) and sees the whole page with
# the status line, is the only one (a second vpc-attach is refused), pages through the key help with
# Alt-H, detaches with Ctrl-] while the door goes on, attaches again, blanks and restores the screen with
# F9, runs a command in a shell on the attached terminal with F5 and comes back, and answers the door's
# Enter prompt from the attached console.
set -u

BUILD=${1:?usage: attach_headless.sh BUILD_DIR SOURCE_DIR}
SOURCE=$(cd "${2:?usage: attach_headless.sh BUILD_DIR SOURCE_DIR}" && pwd)
BUILD=$(cd "$BUILD" && pwd)
PROG="$BUILD/vorasin"
NAME=attach
source "$(dirname "$0")/attach_lib.bash"
FAIL_DUMP="$WORK/dump.txt"

NODE="$WORK/node"
mkdir -p "$NODE"
cp "$SOURCE/examples/local/DOOR.SYS" "$NODE/DOOR.SYS" || fail "the bundled example drop file is missing"
: >"$NODE/VORASIN.DAT" # a caller is inside: the door refuses and waits for Enter

export COMSPEC=/bin/sh # the sysop's shell for F5
start_headless "$NODE" DOOR.SYS
[ "$(stat -c %a "$CONSOLE")" = 600 ] || fail "the console socket has mode $(stat -c %a "$CONSOLE"), expected 600"
start_shell

# --- Attach: the page the door drew before anyone looked, drawn at once.
attach
within 5 shows "Sorry, JANE, this door is in use on another node," || fail "the attached page lacks the refusal"
shows " or has been locked for maintenance." || fail "the refusal's second line is missing"
within 5 shows " Press (Enter) to continue:" || fail "the Enter prompt is not on the attached page"
refusal=$(t capture-pane -p -e | grep -F "Sorry,")
case "$refusal" in
*'[92m'* | *';92m'* | *'[1m'*'32m'*) ;;
*) fail "the refusal is not bright green on the attached console: $(printf '%q' "$refusal")" ;;
esac
# The status line of a local call, on the last two rows of the page.
row() { t capture-pane -p | sed -n "$1p"; }
row_is() { [ "$(row "$1")" = "$2" ]; }
within 5 eval 'row 24 | grep -q "^1 (Local) SYSOP - ANYTOWN, USA  "' || fail "row 24 is not the status line: $(row 24)"
case "$(row 25)" in
*"ALT-H=Help"*"Vorasin v1.0") ;;
*) fail "row 25 is not the status line: $(row 25)" ;;
esac

# --- A second sysop is refused, in a terminal of their own, and the first keeps the console.
t new-window -d "$ATTACH $CONSOLE 2>$WORK/second.err; echo \$? >$WORK/second.rc"
within 5 has "$WORK/second.rc" '[0-9]' || fail "the second vpc-attach did not end"
[ "$(cat "$WORK/second.rc")" != 0 ] || fail "the second vpc-attach ended with status 0"
grep -qxF "vpc-attach: $CONSOLE: refused: another sysop is attached to this console" "$WORK/second.err" ||
    fail "the second vpc-attach said: $(cat "$WORK/second.err")"
shows " Press (Enter) to continue:" || fail "the first sysop lost the page"

# --- Alt-H through the key help and the port page, and back to the status line.
t send-keys M-h
within 5 eval 'row 25 | grep -qF "F5=Shell F7=CallAlarm F8=Exit Door F9=Screen F10=Chat"' ||
    fail "Alt-H did not show the key help: $(row 25)"
t send-keys M-h
within 5 eval 'row 25 | grep -qF "Carrier : Local"' || fail "Alt-H did not show the port page: $(row 25)"
t send-keys M-h
within 5 eval 'row 25 | grep -qF "ALT-H=Help"' || fail "Alt-H did not come back to the status line: $(row 25)"

# --- Ctrl-] detaches: the terminal comes back and the door waits on, untouched.
t send-keys C-]
detached "Ctrl-]"
within 5 said "vpc-attach: detached from $CONSOLE" || fail "vpc-attach did not say it detached"
door_running || fail "the door ended when the sysop detached"
socket_there || fail "the console socket went away when the sysop detached"

# --- Attach again: the same page; Enter from the attached console answers the door's prompt.
t send-keys -l clear
t send-keys Enter
attach
within 5 shows " Press (Enter) to continue:" || fail "the page was not drawn on the second attach"
t send-keys x
sleep 0.3
door_running || fail "a key other than Enter ended the prompt"

# --- F9 blanks the screen, F9 again brings it back.
t send-keys F9
within 5 eval '! shows "Press (Enter)"' || fail "F9 did not blank the screen"
t send-keys F9
within 5 shows "<Screen Display On>" || fail "the second F9 did not turn the screen back on"

# --- F5: a shell on the attached terminal, in its normal modes; Ctrl-C there is the shell's business.
shell_round_trip "on the attached terminal"
t send-keys Enter
door_ended_with 1
detached "the door's end"
within 5 said "vpc-attach: the program on $CONSOLE has ended" || fail "vpc-attach did not say the door ended"
socket_there && fail "the console socket outlived the door"
grep -qF "Sysop has returned. Thanks for waiting, JANE." "$WORK/dump.txt" || fail "the page at the end is not the last one seen"
if grep -qF "Press (Enter)" "$WORK/dump.txt"; then fail "the Enter prompt was not erased"; fi
[ -s "$WORK/door.err" ] && fail "the door complained: $(cat "$WORK/door.err")"

echo "PASS: attach_headless"
