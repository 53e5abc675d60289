#!/usr/bin/env bash
# docs/bbs.md's socat line for a telnet caller, run as it stands there (a free port in place of 2323), in a
# node folder with the door locked: socat starts the door on a pseudo-terminal for the caller, the door
# speaks telnet to it (its negotiation comes first), turns the caller away by name, takes the telnet
# client's Enter (CR NUL), and the shell around it prints errorlevel 1.
set -u

source "$(dirname "$0")/caller_lib.bash"
WORK=$(mktemp -d /tmp/vorasin-socat-e2e.XXXXXX)
SOCAT=
cleanup() {
    [ -n "$SOCAT" ] && kill "$SOCAT" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
command -v socat >/dev/null || fail "socat is needed (scripts/setup.sh installs it)"
for v in $(env | grep -o '^VPC_[A-Z0-9_]*\|^VORASIN_[A-Z0-9_]*'); do unset "$v"; done

line=$(awk '/^### Any BBS, with socat between/ {s = 1} s && /^```/ {if (p) exit; p = 1; next} p' "$SOURCE/docs/bbs.md")
[ "$(printf '%s\n' "$line" | wc -l)" -eq 1 ] && [[ $line == *socat* ]] || fail "docs/bbs.md's socat line is missing: $line"
PORT=$(python3 "$HERE/free_port.py")
line=${line//2323/$PORT}

mkdir -p "$WORK/node"
cd "$WORK/node" || fail "no node folder"
"$SOURCE/examples/drop-files/make_pcboard.py" PCBOARD.SYS && touch VORASIN.DAT
export PATH=$(dirname "$PROG"):$PATH
bash -c "$line" >"$WORK/socat.out" 2>"$WORK/socat.err" &
SOCAT=$!

python3 - "$PORT" >"$WORK/caller.txt" <<'PY' || fail "the telnet caller: $(cat "$WORK/caller.txt" "$WORK/socat.err")"
import re, socket, sys, time
deadline = time.monotonic() + 20
while True:
    try:
        s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
        break
    except OSError:
        if time.monotonic() > deadline:
            sys.exit("cannot connect")
        time.sleep(0.05)
s.settimeout(20)
got = b""
while b"Press (Enter)" not in got:
    chunk = s.recv(4096)
    if not chunk:
        break
    got += chunk
if not got.startswith(b"\xff"):
    sys.exit(f"the door did not negotiate telnet first: {got[:40]!r}")
s.sendall(b"\r\0")
while True:
    chunk = s.recv(4096)
    if not chunk:
        break
    got += chunk
sys.stdout.write(re.sub(rb"\xff[\xfb-\xfe].|\x1b\[[0-9;]*[A-Za-z]|\x00", b"", got).decode("cp437"))
PY
grep -q "Sorry, JANE, this door is in use on another node," "$WORK/caller.txt" ||
    fail "the caller was not turned away by name: $(cat "$WORK/caller.txt")"
wait "$SOCAT"
SOCAT=
grep -qx "errorlevel 1" "$WORK/socat.err" || fail "socat's door did not end with errorlevel 1: $(cat "$WORK/socat.err")"
echo "PASS: bbs_socat_telnet"
