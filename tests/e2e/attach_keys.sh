#!/usr/bin/env bash
# The sysop's keys through vpc-attach reach the BIOS exactly as on the program's own terminal: keyecho
# runs headless with its console on a socket, a sysop attaches in a terminal (a private tmux server) and
# types the keys the terminal console's test types; each key's BIOS code, as keyecho prints it, is seen
# on the attached page with the page's colours, and Esc ends keyecho with its errorlevel.
set -u

BUILD=${1:?usage: attach_keys.sh BUILD_DIR SOURCE_DIR}
BUILD=$(cd "$BUILD" && pwd)
PROG="$BUILD/programs/keyecho"
NAME=attach-keys
source "$(dirname "$0")/attach_lib.bash"
FAIL_DUMP="$WORK/dump.txt"

start_headless "$WORK"
start_shell
attach
BAR=$'\xe2\x94\x80\xe2\x94\x80' # CP437 C4h C4h as the terminal shows them
within 5 shows "$BAR keyecho $BAR" || fail "keyecho's banner did not appear on the attached console"
[ "$(pane '#{alternate_on}')" = 1 ] || fail "vpc-attach did not take the terminal over"
banner=$(t capture-pane -p -e | grep -F keyecho)
case "$banner" in
*'[44m'* | *';44m'* | *'[44;'*) ;;
*) fail "the banner is not on a blue background: $(printf '%q' "$banner")" ;;
esac

# One key at a time, each awaited (as on the terminal console: a Ctrl-C waiting in the buffer while DOS
# writes would be DOS's Ctrl-C check's).
type_key() {
    local key=$1 ax=$2
    t send-keys "$key"
    within 5 shows "key $ax" || fail "$key did not reach the BIOS as $ax"
}
type_key F1 3B00
type_key F5 3F00
type_key F9 4300
type_key M-h 2300
type_key M-x 2D00
type_key Up 4800
type_key Enter 1C0D
type_key a 1E61
type_key C-c 2E03
type_key F10 4400
type_key BSpace 0E08

t send-keys Escape
door_ended_with 3
detached "keyecho's end"
grep -qx 'key 011B' "$WORK/dump.txt" || fail "the page at the end lacks the Esc line"

echo "PASS: attach_keys"
