#!/usr/bin/env bash
# The example units of a standalone telnet door, read by systemd-analyze verify without a word, and run as
# systemd runs them: systemd-socket-activate
# --accept --inetd listens as the .socket does and starts the .service's command, with its settings and
# in its folder, for each connection, the caller on its standard input and output. The first telnet
# caller gets into the door on the same connection; a second caller meanwhile is turned away by name and
# leaves with Enter; once the first has left, the next caller gets in, and no lock is left behind.
set -u

source "$(dirname "$0")/caller_lib.bash"
UNITS=$SOURCE/examples/systemd
WORK=$(mktemp -d /tmp/vorasin-socket-e2e.XXXXXX)
ACTIVATOR=
cleanup() {
    [ -n "$ACTIVATOR" ] && kill "$ACTIVATOR" 2>/dev/null
    [ -n "${KEEP:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
if ! command -v systemd-socket-activate >/dev/null; then
    echo "SKIP: socket_activation: systemd-socket-activate is not installed (package systemd)"
    exit 0
fi

# The units' settings, as systemd reads them (one value a line, the last one winning).
setting() { sed -n "s/^$1=//p" "$2" | tail -1; }
socket_unit=$UNITS/vorasin-door.socket
service_unit=$UNITS/vorasin-door@.service
[ "$(setting Accept "$socket_unit")" = yes ] || fail "the socket unit does not start a service for each connection"
[ "$(setting ListenStream "$socket_unit")" = 2323 ] || fail "the socket unit does not listen on port 2323"
[ "$(setting StandardInput "$service_unit")" = socket ] && [ "$(setting StandardOutput "$service_unit")" = socket ] ||
    fail "the service does not take the caller on its standard input and output"
lock_dir=$(setting WorkingDirectory "$service_unit")
exec_start=$(setting ExecStart "$service_unit")
mapfile -t environment < <(sed -n 's/^Environment=//p' "$service_unit" | tr ' ' '\n')
[[ " ${environment[*]} " == *" VPC_COM1=stdio,telnet "* ]] || fail "the service does not set VPC_COM1=stdio,telnet: ${environment[*]}"

# The installed paths stand for the build's program, a scratch lock folder and drop file, and a door
# that greets the caller on the connection it inherits and ends at the caller's first key.
mkdir -p "$WORK/lock" "$WORK/etc"
cp "$UNITS/DOOR.SYS" "$WORK/etc/DOOR.SYS"
cat >"$WORK/mydoor" <<'DOOR'
#!/bin/sh
printf 'IN THE DOOR\r\n'
dd bs=1 count=1 2>/dev/null >/dev/null
printf 'BYE\r\n'
DOOR
chmod +x "$WORK/mydoor"
command=${exec_start//\/usr\/bin\/vorasin/$PROG}
command=${command//\/etc\/bbs\/mydoor/$WORK/etc}
command=${command//\/opt\/doors\/mydoor\/mydoor/$WORK/mydoor}
read -r -a argv <<<"$command"
[ "${argv[0]}" = "$PROG" ] && [ "${argv[2]:-}" = "--" ] || fail "the service's command is not the guard: $exec_start"
[ "$lock_dir" = /var/lib/bbs/doors/mydoor ] || fail "the service runs in $lock_dir, not the lock folder the docs name"

# systemd reads every line of the units (a misspelt setting is ignored with a word, not refused).
if command -v systemd-analyze >/dev/null; then
    mkdir -p "$WORK/units"
    cp "$socket_unit" "$WORK/units/"
    sed -e "s|/usr/bin/vorasin|$PROG|" -e "s|/opt/doors/mydoor/mydoor|/bin/true|" "$service_unit" >"$WORK/units/vorasin-door@.service"
    ln -s vorasin-door@.service "$WORK/units/vorasin-door@1.service"
    (cd "$WORK/units" && systemd-analyze verify ./vorasin-door.socket ./vorasin-door@1.service) 2>&1 |
        grep 'vorasin-door' >"$WORK/verify" # what it says of the units, not of the machine it runs on
    [ ! -s "$WORK/verify" ] || fail "systemd finds fault with the units: $(cat "$WORK/verify")"
fi

PORT=$(python3 "$HERE/free_port.py")
setenv=()
for e in "${environment[@]}"; do setenv+=(-E "$e"); done
(cd "$WORK/lock" && exec systemd-socket-activate --accept --inetd -l "127.0.0.1:$PORT" "${setenv[@]}" "${argv[@]}") \
    >"$WORK/activator.log" 2>&1 &
ACTIVATOR=$!

# A telnet caller: steps of "wait TEXT" (read until it has come), "send TEXT" ("\r" for Enter) and "hold
# FILE" (until FILE is there), then reads until the far end hangs up; prints what it got, without telnet's
# negotiation.
caller() {
    python3 - "$PORT" "$@" <<'PY'
import os, re, socket, sys, time
port, steps = int(sys.argv[1]), sys.argv[2:]
deadline = time.monotonic() + 20
while True:
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        break
    except OSError:
        if time.monotonic() > deadline:
            sys.exit("cannot connect")
        time.sleep(0.05)
s.settimeout(20)
got = b""
def clean(b):
    return re.sub(rb"\xff[\xfb-\xfe].|\xff.|\x1b\[[0-9;]*[A-Za-z]|\x00", b"", b).decode("cp437")
for step in steps:
    verb, text = step.split(" ", 1)
    if verb == "send":
        s.sendall(text.replace("\\r", "\r\n").encode())
        continue
    if verb == "hold":
        while not os.path.exists(text):
            time.sleep(0.05)
        continue
    while text not in clean(got):
        chunk = s.recv(4096)
        if not chunk:
            sys.stdout.write(clean(got))
            sys.exit(f"hung up before {text!r}")
        got += chunk
while True:
    try:
        chunk = s.recv(4096)
    except socket.timeout:
        sys.stdout.write(clean(got))
        sys.exit("still connected")
    if not chunk:
        break
    got += chunk
sys.stdout.write(clean(got))
PY
}

caller "wait IN THE DOOR" "hold $WORK/second-done" "send q" "wait BYE" >"$WORK/first.txt" 2>&1 &
first=$!
within() { # SECONDS COMMAND...: until COMMAND succeeds
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.05
    done
}
within 20 test -e "$WORK/lock/VORASIN.DAT" || fail "the first caller did not get in: $(cat "$WORK/activator.log")"
# The first caller stays in the door until the second, turned away meanwhile, has left.
caller "wait Press (Enter)" "send \r" >"$WORK/second.txt" 2>&1 || fail "the second caller: $(cat "$WORK/second.txt")"
touch "$WORK/second-done"
grep -q "Sorry, GUEST, this door is in use on another node" "$WORK/second.txt" ||
    fail "the second caller was not turned away by name: $(cat "$WORK/second.txt")"
wait "$first" || fail "the first caller's call: $(cat "$WORK/first.txt")"
grep -q "Sorry" "$WORK/first.txt" && fail "the first caller was turned away"
within 10 test ! -e "$WORK/lock/VORASIN.DAT" || fail "the door is still locked after the first caller left"

caller "wait IN THE DOOR" "send q" "wait BYE" >"$WORK/third.txt" 2>&1 || fail "the next caller: $(cat "$WORK/third.txt")"
within 10 test ! -e "$WORK/lock/VORASIN.DAT" || fail "the door is still locked after the next caller left"
echo "PASS: socket_activation"
