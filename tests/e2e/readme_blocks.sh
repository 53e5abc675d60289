#!/usr/bin/env bash
# The README's first two try-it blocks, run as a newcomer runs them: in order, the lines exactly as the
# README has them. The caller block's caller is refused and leaves with Enter (errorlevel 1), is let in
# once node/VORASIN.DAT is gone (errorlevel 0, the lock made), and leaves the shell where it was; then the
# two-node guard block gets node 2 in only after node 1's door has ended, and leaves no lock.
#
# Run by CTest, from the source tree as the README says (`doc=$PWD` and build/ on PATH, in a scratch folder
# standing in for the repository's root). With INSTALLED=ROOT (deb_package.sh sets it to an unpacked
# package), the installed README's blocks from the installed paths, ROOT standing for /. The only other
# changes to the text: the port (a free one in place of 2323) and the scratch folder in place of /tmp/,
# so that runs side by side do not meet; `telnet` is a scripted caller.
set -u

source "$(dirname "$0")/caller_lib.bash"

WORK=$(mktemp -d /tmp/vorasin-readme-e2e.XXXXXX)
CALLER_PID=
cleanup() {
    [ -n "$CALLER_PID" ] && kill "$CALLER_PID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() {
    echo "FAIL: $*"
    exit 1
}
for v in $(env | grep -o '^VPC_[A-Z0-9_]*\|^VORASIN_[A-Z0-9_]*\|^LOCK_DIR'); do unset "$v"; done

# The fenced block that follows the README's line starting with $1.
README=$SOURCE/README.md
[ -n "${INSTALLED:-}" ] && README=$INSTALLED/usr/share/doc/vorasin/README.md
block_after() {
    awk -v start="$1" 'index($0, start) == 1 {s = 1} s && /^```/ {if (p) exit; p = 1; next} p' "$README"
}
PORT=$(python3 "$(dirname "$0")/free_port.py")
caller_block=$(block_after "To try it as a caller would")
guard_block=$(block_after "To see it work without a BBS")
[ "$(printf '%s\n' "$caller_block" | wc -l)" -eq 4 ] || fail "the README's caller block is not four lines: $caller_block"
[ -n "$guard_block" ] || fail "the README's two-node block is missing"
set_doc=$(sed -n 1p <<<"$caller_block")
[ "$set_doc" = "doc=/usr/share/doc/vorasin" ] || fail "the README's caller block does not start with the package's doc: $set_doc"
make_node=$(sed -n 2p <<<"$caller_block")
start_door=$(sed -n 3p <<<"$caller_block" | sed "s/2323/$PORT/g")
call=$(sed -n 4p <<<"$caller_block" | sed "s/2323/$PORT/g")
for line in "$make_node" "$start_door" "$guard_block"; do
    case $line in *tests/*|*build/*) fail "the README's blocks name a path of the source tree: $line" ;; esac
done

ROOT="$WORK/root"
mkdir -p "$ROOT"
if [ -n "${INSTALLED:-}" ]; then
    export PATH=$INSTALLED/usr/bin:$PATH
    set_doc="doc=$INSTALLED/usr/share/doc/vorasin"
else
    ln -s "$(cd "$BUILD" && pwd)" "$ROOT/build"
    ln -s "$SOURCE/examples" "$ROOT/examples"
    export PATH=$ROOT/build:$PATH
    set_doc="doc=$ROOT"
fi
cd "$ROOT" || fail "no scratch root"
eval "$set_doc"
export doc

# The README's telnet: connects (the door may still be starting), prints what it gets until the prompt,
# presses Enter there and reads on until the door hangs up; prints the text without its escapes.
telnet() {
    python3 - "$1" "$2" <<'PY'
import re, socket, sys, time
deadline = time.monotonic() + 30
while True:
    try:
        s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=5)
        break
    except OSError:
        if time.monotonic() > deadline:
            raise
        time.sleep(0.05)
s.settimeout(30)
got = b""
entered = False
while True:
    if not entered and b"Press (Enter)" in got:
        time.sleep(0.2)
        s.sendall(b"\r\n")
        entered = True
    try:
        chunk = s.recv(4096)
    except socket.timeout:
        chunk = b""
    if not chunk:
        break
    got += chunk
# What a telnet client shows, near enough: no negotiation, no colour sequences, no NULs.
got = re.sub(rb"\xff[\xfb-\xfe].|\x1b\[[0-9;]*[A-Za-z]|\x00", b"", got)
sys.stdout.write(got.decode("cp437"))
PY
}

run_call() { # EXPECTED_STATUS: the README's second line in this shell, its third as the caller meanwhile
    eval "$call" >"$WORK/caller.txt" &
    CALLER_PID=$!
    eval "$start_door" >"$WORK/door.out" 2>"$WORK/door.err"
    local status=$?
    wait "$CALLER_PID" || fail "the caller could not reach the door: $(cat "$WORK/door.err")"
    CALLER_PID=
    [ "$status" -eq "$1" ] || fail "errorlevel $status, expected $1: $(cat "$WORK/door.err")"
    [ "$PWD" = "$ROOT" ] || fail "the caller block left the shell in $PWD, not the repository's root"
}

eval "$make_node" || fail "the README's first line failed: $make_node"
run_call 1
grep -q "Sorry, JANE, this door is in use on another node," "$WORK/caller.txt" ||
    fail "the caller was not refused by name: $(cat "$WORK/caller.txt")"
[ -e node/VORASIN.DAT ] || fail "the refusal removed the lock"

rm node/VORASIN.DAT # "remove node/VORASIN.DAT to be let in instead"
run_call 0
grep -q "Sorry" "$WORK/caller.txt" && fail "the caller was refused with no lock there"
[ -e node/VORASIN.DAT ] || fail "the admitted caller's lock was not made"

# The next block, from the same shell, as the README says: from the repository's root.
guard_block=${guard_block//\/tmp\//$WORK/}
out=$(bash -c "$guard_block" 2>"$WORK/guard.err") || fail "the two-node block failed: $(cat "$WORK/guard.err")"
[ "$out" = "node 2 is in" ] ||
    fail "the two-node block printed '$out', expected node 2 to get in once, after node 1: $(cat "$WORK/guard.err")"
[ ! -e "$WORK/mydoor-locks/VORASIN.DAT" ] || fail "the two-node block left the lock behind"
echo "PASS: the README's caller and two-node blocks run in order from the root"
