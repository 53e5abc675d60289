#!/usr/bin/env bash
# A headless node's console through vpc-attach: the lock program runs with no terminal and lends its
# console on a socket; a sysop attaches in a terminal (a private tmux server) and sees the whole page,
# detaches with Ctrl-] while the door goes on, attaches again, is the only one (a second vpc-attach is
# refused), and answers the door's Enter prompt from the attached console.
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

# --- A second sysop is refused, in a terminal of their own, and the first keeps the console.
t new-window -d "$ATTACH $CONSOLE 2>$WORK/second.err; echo \$? >$WORK/second.rc"
within 5 has "$WORK/second.rc" '[0-9]' || fail "the second vpc-attach did not end"
[ "$(cat "$WORK/second.rc")" != 0 ] || fail "the second vpc-attach ended with status 0"
grep -qxF "vpc-attach: $CONSOLE: refused: another sysop is attached to this console" "$WORK/second.err" ||
    fail "the second vpc-attach said: $(cat "$WORK/second.err")"
shows " Press (Enter) to continue:" || fail "the first sysop lost the page"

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
t send-keys Enter
door_ended_with 1
detached "the door's end"
within 5 said "vpc-attach: the program on $CONSOLE has ended" || fail "vpc-attach did not say the door ended"
socket_there && fail "the console socket outlived the door"
grep -qF "Sorry, JANE" "$WORK/dump.txt" || fail "the page at the end lacks the refusal"
if grep -qF "Press (Enter)" "$WORK/dump.txt"; then fail "the Enter prompt was not erased"; fi
[ -s "$WORK/door.err" ] && fail "the door complained: $(cat "$WORK/door.err")"

echo "PASS: attach_headless"
