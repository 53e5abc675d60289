#!/usr/bin/env bash
# What a sysop sees when the door cannot serve a caller, with no local console: every start-up failure
# on standard error with errorlevel 1, the lock file that cannot be created, a COM port without a line
# and a line on a port the call does not use, each named with its variable; why a drop file cannot be
# opened; the usage for no arguments; a SIGHUP while the door waits for its caller; --help and --version
# without a drop file.
set -u

BUILD=${1:?usage: bbs_startup.sh BUILD_DIR SOURCE_DIR}
SOURCE=$(cd "${2:?usage: bbs_startup.sh BUILD_DIR SOURCE_DIR}" && pwd)
PROG="$(cd "$BUILD" && pwd)/vorasin"
HERE="$SOURCE/tests/e2e"
command -v python3 >/dev/null || { echo "FAIL: python3 is needed for this test and is not installed"; exit 1; }
[ -x "$PROG" ] || { echo "FAIL: $PROG has not been built"; exit 1; }

WORK=$(mktemp -d /tmp/vorasin-startup-e2e.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
fail() {
    echo "FAIL: $*"
    [ -s "$WORK/err" ] && { echo "--- standard error:"; cat "$WORK/err"; }
    exit 1
}
for v in $(env | grep -o '^VPC_[A-Z0-9_]*'); do unset "$v"; done
export VPC_CONSOLE=none
cd "$WORK" || exit 1
python3 "$HERE/fixtures/make_pcboard.py" PCBOARD.SYS

# Runs the door; expects the exit status, then each further argument as a whole line of standard error.
expect() {
    local want=$1 status
    shift
    "$PROG" "${ARGS[@]}" </dev/null >"$WORK/out" 2>"$WORK/err"
    status=$?
    [ "$status" = "$want" ] || fail "${ARGS[*]}: exit status $status, expected $want"
    local line
    for line in "$@"; do
        grep -qxF -- "$line" "$WORK/err" || fail "${ARGS[*]}: standard error lacks: $line"
    done
}

# --- Start-up failures: the page's message reaches standard error too, and why a drop file cannot be
# opened.
ARGS=(nothere.sys)
expect 1 "vorasin: ERROR: Unable to open: nothere.sys (no such file)" "vorasin: nothere.sys: no such file"
mkdir DIR.SYS
ARGS=(DIR.SYS)
expect 1 "vorasin: DIR.SYS: a directory, not a regular file"
if [ "$(id -u)" != 0 ]; then
    cp PCBOARD.SYS SECRET.SYS && chmod 000 SECRET.SYS
    ARGS=(SECRET.SYS)
    expect 1 "vorasin: SECRET.SYS: permission denied"
fi
# With no arguments at all: the usage, and nothing runs; the record still has the run's line.
VORASIN_LOG="$WORK/record.log" "$PROG" </dev/null >"$WORK/out" 2>"$WORK/err"
[ $? = 1 ] || fail "no arguments: exit status is not 1"
grep -q "^Usage: vorasin DROPFILE" "$WORK/err" || fail "no arguments: no usage on standard error"
[ -s "$WORK/out" ] && fail "no arguments: the usage went to standard output"
grep -q 'outcome="start-up failed: no drop file named" status=1' "$WORK/record.log" ||
    fail "no arguments: the record has no line for the run: $(cat "$WORK/record.log" 2>/dev/null)"
[ "$(grep -c . "$WORK/record.log")" = 1 ] || fail "no arguments: the record has more than one line"
rm -f "$WORK/record.log"

# --- A lower-case path keeps its case: in the program's own command line (what ps and pgrep -f see),
# in what it says, and in the file it opens beside one whose name differs in case only.
mkdir -p node3
printf 'COM0:\r\n2400\r\n8\r\n1\r\n38400\r\nY\r\nN\r\nN\r\nN\r\nlower case\r\n' >node3/door.sys
printf 'COM0:\r\n2400\r\n8\r\n1\r\n38400\r\nY\r\nN\r\nN\r\nN\r\nUPPER CASE\r\n' >node3/DOOR.SYS
: >node3/VORASIN.DAT
(cd node3 && VPC_SCREEN_DUMP="$WORK/page.txt" exec "$PROG" "$WORK/node3/door.sys" </dev/null >"$WORK/out" 2>"$WORK/err") &
door=$!
for _ in $(seq 100); do grep -qs "^SigCgt:.*[1-9a-f]" /proc/$door/status && break; sleep 0.05; done
sleep 0.3
cmdline=$(tr '\0' ' ' </proc/$door/cmdline)
kill -TERM "$door"
wait "$door"
[ "$cmdline" = "$PROG $WORK/node3/door.sys " ] || fail "the command line reads \"$cmdline\""
grep -qF "Sorry, lower," "$WORK/page.txt" || fail "door.sys beside DOOR.SYS: the other one was read: $(cat "$WORK/page.txt")"
ARGS=(node3/nothere.sys)
expect 1 "vorasin: ERROR: Unable to open: node3/nothere.sys (no such file)"
# The guard's "--" with no COMMAND after it is no door entry either.
"$PROG" PCBOARD.SYS -- </dev/null >"$WORK/out" 2>"$WORK/err"
[ $? = 1 ] && grep -q "^Usage: vorasin DROPFILE" "$WORK/err" || fail "-- without COMMAND: no usage, or not status 1"
# A record that cannot be opened is a warning; the run goes on.
ARGS=(PCBOARD.SYS)
VORASIN_LOG="$WORK/no/such/folder/vorasin.log" VPC_CLOCK=virtual expect 0 \
    "vorasin: warning: VORASIN_LOG: cannot open $WORK/no/such/folder/vorasin.log: No such file or directory (the run goes on without a record)"
rm -f VORASIN.DAT
VORASIN_STALE_AFTER=soon expect 2 'vorasin: VORASIN_STALE_AFTER: "soon" is not a number of minutes from 1 to 525600 (or of seconds with s, hours with h)'
[ ! -e VORASIN.DAT ] || fail "a malformed VORASIN_STALE_AFTER still let the door run"
# A file read as DOOR.SYS whose first line names no port is read, with a word naming the file.
printf '25\r\nJOHN SMITH\r\n' >CHAIN.TXT
ARGS=(CHAIN.TXT)
VPC_CLOCK=virtual expect 0 \
    'vorasin: warning: DOOR.SYS layout: line 1 of CHAIN.TXT is "25", not COMn: (the file is read as a DOOR.SYS all the same)'
rm -f VORASIN.DAT
ARGS=(PCBOARD.SYS PORT:3F8)
expect 1 'vorasin: Error in "PORT" usage: PORT:03F8:4'
ARGS=(PCBOARD.SYS)
VPC_MEMORY=1 expect 1 "vorasin: Unable to allocate memory"
[ ! -e VORASIN.DAT ] || fail "a failed start-up created the lock file"

# --- Settings are checked before the call: nothing runs, nothing is locked.
VPC_SCREEN_DUMP="$WORK/no/such/folder/page.txt" expect 2 \
    "vorasin: VPC_SCREEN_DUMP: $WORK/no/such/folder/page.txt: No such file or directory"
VPC_CLOCK=virtual:1979-12-31T23:59:59 expect 2 \
    "vorasin: VPC_CLOCK: the year must be 1980 to 2099 (the years a PC's clock keeps), got '1979-12-31T23:59:59'"
[ ! -e VORASIN.DAT ] || fail "a refused setting still let the door run"

# --- The drop file's COM1 has no line; a line on COM2 is not used.
VPC_COM2=stdio VPC_CLOCK=virtual expect 0 \
    "vorasin: warning: the call is on COM1, but VPC_COM1 is not set: no caller is connected" \
    "vorasin: warning: VPC_COM2 is set, but the call is on COM1: the line on COM2 is not used"
rm -f VORASIN.DAT

# --- The lock file cannot be created (the node's folder is gone): the door stays open, and says so.
mkdir gone
(cd gone && rmdir "$WORK/gone" && "$PROG" "$WORK/PCBOARD.SYS" </dev/null >"$WORK/out" 2>"$WORK/err")
status=$?
[ "$status" = 0 ] || fail "the lock file that could not be created: exit status $status, expected 0"
grep -qxF "vorasin: Error creating VORASIN.DAT - notify sysop! (the folder is gone)" "$WORK/err" ||
    fail "the lock file that could not be created is not reported on standard error"

# --- A SIGHUP while the door still waits for its caller ends the wait, on a pty as on a listen: line.
ARGS=(PCBOARD.SYS)
VPC_COM1=pty "$PROG" PCBOARD.SYS </dev/null >"$WORK/out" 2>"$WORK/err" &
door=$!
for _ in $(seq 100); do grep -q "caller pty" "$WORK/err" && break; sleep 0.05; done
grep -q "caller pty" "$WORK/err" || fail "the pty line was not announced"
kill -HUP "$door"
for _ in $(seq 100); do kill -0 "$door" 2>/dev/null || break; sleep 0.05; done
kill -0 "$door" 2>/dev/null && { kill -9 "$door"; fail "a SIGHUP did not end the wait for a caller on a pty"; }
wait "$door"
[ $? = 1 ] || fail "a SIGHUP during the wait on a pty: exit status is not 1"
grep -qF "the wait for the caller was ended by a signal" "$WORK/err" || fail "the pty wait's end is not explained"
python3 "$HERE/bbs_launch.py" startup "$PROG" || exit 1

# --- --help and --version: no drop file is named so.
"$PROG" --version >"$WORK/out" 2>"$WORK/err" || fail "--version ended with $?"
[ "$(cat "$WORK/out")" = "Vorasin v1.0" ] || fail "--version printed $(cat "$WORK/out")"
"$PROG" --help >"$WORK/out" 2>"$WORK/err" || fail "--help ended with $?"
grep -q "^Usage: vorasin DROPFILE \[PORT:ADDR:IRQ\]" "$WORK/out" || fail "--help printed no usage: $(cat "$WORK/out")"
[ ! -e VORASIN.DAT ] || fail "--help or --version ran the door"

echo "PASS: bbs_startup"
