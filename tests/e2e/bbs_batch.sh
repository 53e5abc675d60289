#!/usr/bin/env bash
# The README's door script (examples/guarded-door.sh, the guard) on two nodes sharing one lock folder:
# the first caller goes in and locks the door, the second is refused and the door does not run for them,
# the lock goes when the first caller's door ends (also when the BBS ends the script with SIGTERM, which
# reaches the door), and the second caller then gets in.
set -u

BUILD=${1:?usage: bbs_batch.sh BUILD_DIR SOURCE_DIR}
SOURCE=$(cd "${2:?usage: bbs_batch.sh BUILD_DIR SOURCE_DIR}" && pwd)
PROG="$(cd "$BUILD" && pwd)/vorasin"
SCRIPT="$SOURCE/examples/guarded-door.sh"
[ -x "$PROG" ] || { echo "FAIL: $PROG has not been built"; exit 1; }
[ -x "$SCRIPT" ] || { echo "FAIL: $SCRIPT is missing or not executable"; exit 1; }
# The README shows the script whole: what runs here is what a sysop copies from there.
shown=$(awk '/^## The door script/ {s = 1} s && /^```sh$/ {p = 1; next} p && /^```$/ {exit} p' "$SOURCE/README.md")
[ "$shown" = "$(cat "$SCRIPT")" ] || { echo "FAIL: the README's door script differs from $SCRIPT"; exit 1; }

WORK=$(mktemp -d /tmp/vorasin-batch-e2e.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
for v in $(env | grep -o '^VPC_[A-Z0-9_]*'); do unset "$v"; done
# Callers on COM1 with nothing plugged in: no carrier, so a refusal needs no Enter.
export VPC_CONSOLE=none LOCK_DIR="$WORK/locks" VORASIN="$PROG"
mkdir -p "$LOCK_DIR" "$WORK/node1" "$WORK/node2"
for n in 1 2; do
    printf 'COM1:\r\n' >"$WORK/node$n/DOOR.SYS" # the DOOR.SYS layout, cut short after the port
done

# The guarded door: it notes who is inside and stays until that node is told to leave.
cat >"$WORK/door" <<DOOR
#!/bin/sh
echo "\$1" >>"$WORK/inside"
while [ ! -e "$WORK/leave-\$1" ] && [ -d "$WORK" ]; do sleep 0.02; done
DOOR
chmod +x "$WORK/door"
(cd "$WORK/node1" && "$SCRIPT" DOOR.SYS "$WORK/door" node1 2>"$WORK/err1") &
node1=$!
for _ in $(seq 100); do [ -s "$WORK/inside" ] && break; sleep 0.05; done
[ "$(cat "$WORK/inside" 2>/dev/null)" = node1 ] || fail "node 1's caller did not get into the door"
[ -e "$LOCK_DIR/VORASIN.DAT" ] || fail "the door is not locked while node 1's caller is inside"

(cd "$WORK/node2" && "$SCRIPT" DOOR.SYS "$WORK/door" node2 2>"$WORK/err2")
status=$?
[ "$status" = 1 ] || fail "node 2's refused call ended the script with $status, expected 1"
[ "$(cat "$WORK/inside")" = node1 ] || fail "node 2's caller got into a locked door"

touch "$WORK/leave-node1"
wait "$node1" || fail "node 1's script ended with $?"
[ ! -e "$LOCK_DIR/VORASIN.DAT" ] || fail "the lock was left after node 1's door ended"

# Node 2 again; the BBS ends its script with SIGTERM while the caller is inside.
(cd "$WORK/node2" && exec "$SCRIPT" DOOR.SYS "$WORK/door" node2 2>"$WORK/err2") &
node2=$!
for _ in $(seq 100); do grep -qx node2 "$WORK/inside" && break; sleep 0.05; done
grep -qx node2 "$WORK/inside" || fail "node 2's caller did not get in once the door was free"
kill -TERM "$node2"
wait "$node2"
status=$?
[ "$status" = 143 ] || fail "the script the BBS ended with SIGTERM ended with $status, expected 143 (the door's)"
[ ! -e "$LOCK_DIR/VORASIN.DAT" ] || fail "the lock was left after the BBS ended node 2's script"

echo "PASS: bbs_batch"
