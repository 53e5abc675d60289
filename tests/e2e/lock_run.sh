#!/usr/bin/env bash
# The lock program run as a sysop runs it, in a terminal (a private tmux server), in a node folder with a
# local-call drop file: the first run makes VORASIN.DAT and ends with errorlevel 0; the second shows the
# refusal, takes Enter and ends with errorlevel 1; a drop file that cannot be read shows its message and
# ends with errorlevel 1.
set -u

BUILD=${1:?usage: lock_run.sh BUILD_DIR SOURCE_DIR}
SOURCE=$(cd "${2:?usage: lock_run.sh BUILD_DIR SOURCE_DIR}" && pwd)
PROG="$(cd "$BUILD" && pwd)/vorasin"

NAME=lock
source "$(dirname "$0")/tmux_lib.bash"

NODE="$WORK/node"
mkdir -p "$NODE/broken"
cp "$SOURCE/examples/local/DOOR.SYS" "$NODE/DOOR.SYS" || fail "the bundled example drop file is missing"
: >"$NODE/broken/DOOR.SYS" # an empty drop file cannot be read

# Each run records its errorlevel; the local page is dumped when the program ends.
run_script() {
    local n=$1 drop=$2
    cat >"$WORK/run$n.sh" <<EOS
cd "$NODE"
VPC_SCREEN_DUMP="$WORK/dump$n.txt" "$PROG" $drop
echo "EXIT=\$?" >"$WORK/exit$n"
EOS
}
run_script 1 DOOR.SYS
run_script 2 DOOR.SYS
run_script 3 broken/door.sys

start_shell

# --- First caller: the door is free.
t send-keys -l "sh $WORK/run1.sh"
t send-keys Enter
within 10 has "$WORK/exit1" EXIT= || fail "the first run did not end"
[ "$(cat "$WORK/exit1")" = EXIT=0 ] || fail "the first run ended with $(cat "$WORK/exit1"), expected errorlevel 0"
expected=$(printf 'This door has been locked using Vorasin v1.0\r\r\nCopyright (C) 2026 The Vorasin developers' | od -An -c)
actual=$(od -An -c "$NODE/VORASIN.DAT" 2>/dev/null)
[ "$actual" = "$expected" ] || fail "VORASIN.DAT holds $actual"

# --- Second caller: refused by first name, until Enter.
t send-keys -l "sh $WORK/run2.sh"
t send-keys Enter
within 10 shows "Sorry, JANE, this door is in use on another node," || fail "the refusal did not appear"
shows " or has been locked for maintenance." || fail "the refusal's second line is missing"
shows " Please try again later!" || fail "the refusal's last line is missing"
within 5 shows " Press (Enter) to continue:" || fail "the Enter prompt did not appear"
refusal=$(t capture-pane -p -e | grep -F "Sorry,")
case "$refusal" in
*'[92m'* | *';92m'* | *'[1m'*'32m'*) ;;
*) fail "the refusal is not bright green: $(printf '%q' "$refusal")" ;;
esac
t send-keys x
sleep 0.3
[ -e "$WORK/exit2" ] && fail "a key other than Enter ended the prompt"
t send-keys Enter
within 10 has "$WORK/exit2" EXIT= || fail "the second run did not end after Enter"
[ "$(cat "$WORK/exit2")" = EXIT=1 ] || fail "the second run ended with $(cat "$WORK/exit2"), expected errorlevel 1"
grep -qF "Sorry, JANE" "$WORK/dump2.txt" || fail "the dump of the second run lacks the refusal"
if grep -qF "Press (Enter)" "$WORK/dump2.txt"; then fail "the Enter prompt was not erased"; fi

# --- A drop file that cannot be read.
t send-keys -l "sh $WORK/run3.sh"
t send-keys Enter
within 10 has "$WORK/exit3" EXIT= || fail "the run with an empty drop file did not end"
[ "$(cat "$WORK/exit3")" = EXIT=1 ] || fail "the run with an empty drop file ended with $(cat "$WORK/exit3")"
grep -qxF "Error reading: broken/door.sys" "$WORK/dump3.txt" ||
    fail "the message for the empty drop file is missing: $(cat "$WORK/dump3.txt")"

echo "PASS: lock_run"
