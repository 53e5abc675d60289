#!/usr/bin/env bash
# The sysop's terminal end to end: keyecho on a real terminal (a private tmux server), keys typed as a
# sysop types them, the page as the terminal shows it, the errorlevel, the screen dump, and the terminal
# given back both when the program ends and when it is killed.
set -u

BUILD=${1:?usage: console_tty.sh BUILD_DIR SOURCE_DIR}
PROG="$BUILD/programs/keyecho"

NAME=console
source "$(dirname "$0")/tmux_lib.bash"
pane() { t display-message -p "$1"; }

# A terminal mode is on when stty -a lists it without a minus.
mode_on() { tr ' ' '\n' <"$1" | grep -qx -- "$2"; }
check_terminal_given_back() {
    local stty=$1 when=$2
    for mode in icanon echo isig icrnl opost; do
        mode_on "$stty" "$mode" || fail "$when: the terminal was left with -$mode: $(cat "$stty")"
    done
    [ "$(pane '#{alternate_on}')" = 0 ] || fail "$when: the terminal was left on the alternate screen"
    [ "$(pane '#{cursor_flag}')" = 1 ] || fail "$when: the cursor was left hidden"
    [ "$(pane '#{keypad_cursor_flag}')" = 0 ] || fail "$when: the keypad was left in application mode"
}

# The shell scripts run in the terminal: sh does not repair the terminal after its children, so what
# stty sees is what keyecho left.
cat >"$WORK/ends.sh" <<EOF
VPC_SCREEN_DUMP="$WORK/dump.txt" "$PROG"
echo "EXIT=\$?" >"$WORK/exit1"
stty -a >"$WORK/stty1"
EOF
cat >"$WORK/killed.sh" <<EOF
sh -c 'echo \$\$ >"\$1/pid"; exec "\$2"' sh "$WORK" "$PROG"
echo "EXIT=\$?" >"$WORK/exit2"
stty -a >"$WORK/stty2"
EOF

start_shell

# --- Keys as the sysop types them.
t send-keys -l "sh $WORK/ends.sh"
t send-keys Enter
BAR=$'\xe2\x94\x80\xe2\x94\x80' # CP437 C4h C4h as the terminal shows them
within 5 shows "$BAR keyecho $BAR" || fail "keyecho's banner with its box characters did not appear"
[ "$(pane '#{alternate_on}')" = 1 ] || fail "keyecho did not take the terminal over"

banner=$(t capture-pane -p -e | grep -F keyecho)
case "$banner" in
*'[44m'* | *';44m'* | *'[44;'*) ;;
*) fail "the banner is not on a blue background: $(printf '%q' "$banner")" ;;
esac
case "$banner" in
*'[93m'* | *';93m'* | *'[93;'* | *'[1m'*'33m'*) ;;
*) fail "the banner is not bright yellow: $(printf '%q' "$banner")" ;;
esac

# One key at a time, each awaited: a Ctrl-C waiting in the buffer while DOS writes would be DOS's
# Ctrl-C check's, not keyecho's.
type_key() {
    local key=$1 ax=$2
    t send-keys "$key"
    within 5 shows "key $ax" || fail "$key did not reach the BIOS as $ax"
}
type_key F1 3B00
type_key M-x 2D00
type_key Up 4800
type_key Enter 1C0D
type_key a 1E61
type_key C-c 2E03
type_key F10 4400
type_key BSpace 0E08

t send-keys Escape
within 5 has "$WORK/exit1" EXIT= || fail "keyecho did not end on Esc"
[ "$(cat "$WORK/exit1")" = EXIT=3 ] || fail "keyecho ended with $(cat "$WORK/exit1"), expected errorlevel 3"
within 5 has "$WORK/stty1" icanon || fail "stty did not run after keyecho"
check_terminal_given_back "$WORK/stty1" "after Esc"
within 5 shows 'ready>' || fail "the shell's prompt did not come back"

lines=$(wc -l <"$WORK/dump.txt")
[ "$lines" = 25 ] || fail "the screen dump has $lines lines, expected 25"
[ "$(head -n 1 "$WORK/dump.txt")" = "$BAR keyecho $BAR" ] || fail "the dump's first line is $(head -n 1 "$WORK/dump.txt")"
grep -qx 'key 3B00' "$WORK/dump.txt" || fail "the dump lacks the F1 line"
grep -qx 'key 011B' "$WORK/dump.txt" || fail "the dump lacks the Esc line"
if grep -q ' $' "$WORK/dump.txt"; then fail "the dump keeps trailing blanks"; fi

# --- A terminal whose description asks for delays (vt100's "$<5>" after a cursor move): none of them
# shows as text on the page, and the page's rows stand where they belong. The screen is cleared first:
# the last page of the run above is still on it.
t send-keys -l "clear; TERM=vt100 $PROG; echo EXIT=\$? >$WORK/exit3"
t send-keys Enter
within 5 shows "$BAR keyecho $BAR" || fail "keyecho's banner did not appear on a vt100"
t send-keys z
within 5 shows "key 2C7A" || fail "z did not reach the BIOS on a vt100"
page=$(t capture-pane -p)
case "$page" in
*'$<'*) fail "a delay of the terminal's description was written as text: $(printf '%q' "$page")" ;;
esac
[ "$(sed -n 1p <<<"$page")" = "$BAR keyecho $BAR" ] || fail "the vt100's first row is not the banner: $page"
[ "$(sed -n 2p <<<"$page")" = "key 2C7A" ] || fail "the vt100's second row is not the key's line: $page"
t send-keys Escape
within 5 has "$WORK/exit3" EXIT= || fail "keyecho did not end on Esc on a vt100"

# --- Killed while it holds the terminal.
t send-keys -l "sh $WORK/killed.sh"
t send-keys Enter
within 5 has "$WORK/pid" '[0-9]' || fail "keyecho did not start a second time"
t send-keys F2
within 5 shows "key 3C00" || fail "the second keyecho did not take keys"
kill -TERM "$(cat "$WORK/pid")"
within 5 has "$WORK/exit2" EXIT= || fail "keyecho did not end on SIGTERM"
[ "$(cat "$WORK/exit2")" = EXIT=143 ] || fail "SIGTERM ended keyecho with $(cat "$WORK/exit2"), expected 143"
within 5 has "$WORK/stty2" icanon || fail "stty did not run after keyecho was killed"
check_terminal_given_back "$WORK/stty2" "after SIGTERM"

echo "PASS: console_tty"
