#!/usr/bin/env bash
# The page on terminals of other sizes, on the node's own terminal and through vpc-attach: at 80x24 and
# smaller the status line's two rows stay at the bottom (after a note that 80x25 shows all of it) with
# the cursor's row above them; a resize redraws at once; a larger terminal shows the page at the top left;
# at the end the last page stays on the terminal in its colours with the shell's prompt below it.
set -u

BUILD=${1:?usage: console_sizes.sh BUILD_DIR SOURCE_DIR}
SOURCE=$(cd "${2:?usage: console_sizes.sh BUILD_DIR SOURCE_DIR}" && pwd)
BUILD=$(cd "$BUILD" && pwd)
PROG="$BUILD/vorasin"
NAME=sizes
source "$(dirname "$0")/attach_lib.bash"
FAIL_DUMP="$WORK/dump.txt"

row() { t capture-pane -p | sed -n "$1p"; }
rows() { t capture-pane -p | wc -l; }
# The status line as the lock program writes it for the bundled local call (the times masked).
ROW24='1 (Local) SYSOP - ANYTOWN, USA                                      HH:MM HH:MM'
ROW25="$(date +%m/%d/%y)  Sec=110                            ALT-H=Help            Vorasin v1.0"
masked() { sed -E 's/[0-9]{2}:[0-9]{2}/HH:MM/g'; }
# The terminal's last two rows are the status line.
status_at_bottom() {
    local n
    n=$(pane '#{pane_height}')
    [ "$(row $((n - 1)) | masked)" = "$ROW24" ] && [ "$(row "$n")" = "$ROW25" ]
}
resize() {
    t resize-window -x "$1" -y "$2"
    within 10 eval "[ \"\$(pane '#{pane_width}x#{pane_height}')\" = $1x$2 ]" || fail "tmux did not resize to $1x$2"
}

NODE="$WORK/node"
mkdir -p "$NODE"
cp "$SOURCE/examples/local/DOOR.SYS" "$NODE/DOOR.SYS" || fail "the bundled example drop file is missing"

ROUNDS=0
# One round on a console: $1 names it, $2 the command that starts it in the terminal.
round() {
    local what=$1 start=$2
    : >"$NODE/VORASIN.DAT" # the door refuses and waits for Enter
    # A fresh terminal of 80x24 on a server of its own: a client can reach a server that is still going
    # away after kill-server.
    t kill-server >/dev/null 2>&1
    SOCKET="$SOCKET-$((++ROUNDS))"
    t -f /dev/null new-session -d -x 80 -y 24 "env PS1='ready> ' bash --norc --noprofile" || fail "tmux did not start"
    within 10 shows 'ready>' || fail "the shell did not start"
    t send-keys -l "$start; echo DO''NE"
    t send-keys Enter

    # 80x24: a note on the last row first, then the status line's two rows at the bottom.
    within 10 shows "80x25 shows the whole page" || fail "$what: no note about the terminal's size at 80x24"
    within 10 status_at_bottom || fail "$what: at 80x24 the status line is not on the last two rows"
    shows " Press (Enter) to continue:" || fail "$what: at 80x24 the cursor's row is not shown"
    [ "$(row 1)" = " Vorasin - v1.0 - Copyright (C) 2026 The Vorasin developers" ] ||
        fail "$what: at 80x24 the page does not start at the top: $(row 1)"

    # 80x8: what fits of the window, down to the cursor's row, then the status line.
    resize 80 8
    within 10 status_at_bottom || fail "$what: at 80x8 the status line is not on the last two rows"
    within 10 eval '[ "$(row 6)" = " Press (Enter) to continue:" ]' ||
        fail "$what: at 80x8 the cursor's row is not the last of the window: $(row 6)"
    shows "Vorasin - v1.0" && fail "$what: at 80x8 the banner is shown instead of the rows by the cursor"

    # 80x25 and back to 80x24: redrawn at once each time, the note said only once.
    resize 80 25
    within 10 eval '[ "$(row 24 | masked)" = "$ROW24" ] && [ "$(row 25)" = "$ROW25" ]' ||
        fail "$what: at 80x25 rows 24 and 25 are not the status line"
    within 10 eval '[ "$(row 1)" = " Vorasin - v1.0 - Copyright (C) 2026 The Vorasin developers" ]' ||
        fail "$what: at 80x25 the page does not start at the top"
    resize 80 24
    within 10 status_at_bottom || fail "$what: back at 80x24 the status line is not at the bottom"
    shows "80x25 shows the whole page" && fail "$what: the note about the size came a second time"
    resize 80 25
    within 10 eval '[ "$(row 24 | masked)" = "$ROW24" ] && [ "$(row 25)" = "$ROW25" ]' ||
        fail "$what: back at 80x25 rows 24 and 25 are not the status line"

    # 100x30: the page at the top left, nothing below it.
    resize 100 30
    within 10 eval '[ "$(row 24 | masked)" = "$ROW24" ] && [ "$(row 25)" = "$ROW25" ]' ||
        fail "$what: at 100x30 rows 24 and 25 are not the status line"
    [ -z "$(t capture-pane -p | sed -n '26,30p' | tr -d ' \n')" ] || fail "$what: at 100x30 something is drawn below the page"

    # The end: the last page stays, in its colours, and the prompt comes below it.
    t send-keys Enter
    within 10 shows DONE || fail "$what: the door did not end on Enter"
    within 10 eval 't capture-pane -p | grep -q "^ready> *$"' || fail "$what: no prompt after the door"
    local screen prompt
    screen=$(t capture-pane -p)
    prompt=$(printf '%s\n' "$screen" | grep -n '^ready> *$' | tail -n 1 | cut -d: -f1)
    page_end=$(printf '%s\n' "$screen" | grep -n 'ALT-H=Help' | tail -n 1 | cut -d: -f1)
    [ -n "$page_end" ] || fail "$what: the last page is not on the terminal after the end"
    [ "$(printf '%s\n' "$screen" | sed -n "${page_end}p")" = "$ROW25" ] || fail "$what: row 25 of the last page is wrong"
    [ "$(printf '%s\n' "$screen" | sed -n "$((page_end - 24))p")" = " Vorasin - v1.0 - Copyright (C) 2026 The Vorasin developers" ] ||
        fail "$what: the last page is not whole above the prompt"
    [ $((prompt - page_end)) -le 3 ] || fail "$what: the prompt is not right below the last page"
    local colours
    colours=$(t capture-pane -p -e | grep -F "(Local) SYSOP" | tail -n 1)
    case "$colours" in
    *'[30m'*'[47m'* | *'[47m'*'[30m'* | *'[30;47m'* | *'[47;30m'*) ;;
    *) fail "$what: the last page's status line is not black on grey: $(printf '%q' "$colours")" ;;
    esac
}

round "the terminal console" "cd $NODE && VPC_SCREEN_DUMP=$WORK/dump.txt $PROG DOOR.SYS; cd /"

: >"$NODE/VORASIN.DAT"
start_headless "$NODE" DOOR.SYS
round "vpc-attach" "$ATTACH $CONSOLE"
door_ended_with 1

echo "PASS: console_sizes"
