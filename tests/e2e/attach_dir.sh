#!/usr/bin/env bash
# vpc-attach DIR for a sysop with several headless nodes: the live consoles in the folder are listed with
# their node, door, caller and minutes, a stale socket and other files are skipped, the one chosen is
# attached; a second listing meanwhile shows it attached (within 79 columns, so that an 80-column terminal
# does not wrap it) and leaves the attached sysop's page alone.
set -u

BUILD=${1:?usage: attach_dir.sh BUILD_DIR SOURCE_DIR}
SOURCE=$(cd "${2:?usage: attach_dir.sh BUILD_DIR SOURCE_DIR}" && pwd)
BUILD=$(cd "$BUILD" && pwd)
PROG="$BUILD/vorasin"
NAME=attach-dir
source "$(dirname "$0")/attach_lib.bash"
command -v python3 >/dev/null || fail "python3 is needed for this test and is not installed"

SOCKETS="$WORK/consoles"
mkdir -p "$SOCKETS"
PIDS=()
trap 'cleanup; for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done' EXIT

# Node n: the bundled local call with node number n on line 4, refused, waiting for Enter.
start_node() {
    local n=$1 dir="$WORK/node$1"
    mkdir -p "$dir"
    sed "4s/.*/$n\r/" "$SOURCE/examples/local/DOOR.SYS" >"$dir/DOOR.SYS"
    : >"$dir/VORASIN.DAT"
    (cd "$dir" && exec env VPC_CONSOLE="socket:$SOCKETS/node$n.console" "$PROG" DOOR.SYS \
        </dev/null >"$dir/out" 2>"$dir/err") &
    PIDS+=($!)
    within 10 eval "[ -S $SOCKETS/node$n.console ]" || fail "node $n made no console socket: $(cat "$dir/err")"
}
start_node 1
start_node 2
# A socket nobody listens on, and a file that is no socket.
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$SOCKETS/node3.console"
echo notes >"$SOCKETS/README"

start_shell
t send-keys -l "$ATTACH $SOCKETS; echo ATTACH=\$? >$WORK/attach.rc"
t send-keys Enter
within 10 shows "Attach to which (1-2, Enter for none)?" || fail "the listing does not offer two consoles"
listing=$(t capture-pane -p)
for n in 1 2; do
    printf '%s\n' "$listing" | grep -qE "^ +$n  node$n\.console +$n +Vorasin v1\.0 +SYSOP +0$" ||
        fail "node $n is not listed with its node, door, caller and minutes"
done
if printf '%s\n' "$listing" | grep -qE "node3|README"; then fail "a stale socket or another file is listed"; fi

t send-keys -l 2
t send-keys Enter
row() { t capture-pane -p | sed -n "$1p"; }
within 10 eval 'row 24 | grep -q "^2 (Local) SYSOP - ANYTOWN, USA"' || fail "choosing 2 did not attach node 2: $(row 24)"
[ "$(pane '#{alternate_on}')" = 1 ] || fail "vpc-attach did not take the terminal over"

# A second sysop lists the folder meanwhile: node 2 shows as attached, and the first sysop sees nothing.
t new-window -d "printf '\n' | script -qc '$ATTACH $SOCKETS' /dev/null >$WORK/second.out 2>&1; echo \$? >$WORK/second.rc"
within 10 has "$WORK/second.rc" '[0-9]' || fail "the second listing did not end"
grep -qE "node2\.console +2 +Vorasin v1\.0 +SYSOP +0  attached" "$WORK/second.out" ||
    fail "the second listing does not show node 2 attached: $(cat "$WORK/second.out")"
grep -qE "node1\.console +1 +Vorasin v1\.0 +SYSOP +0\s*$" "$WORK/second.out" || fail "the second listing shows node 1 attached"
wide=$(tr -d '\r' <"$WORK/second.out" | awk 'length > 79')
[ -z "$wide" ] || fail "the listing does not fit an 80-column terminal: $wide"
row 24 | grep -q "^2 (Local) SYSOP" || fail "the attached sysop's page changed with the listing"
t send-keys Enter
within 10 eval '! kill -0 ${PIDS[1]} 2>/dev/null' || fail "Enter on the attached console did not reach node 2"
detached "node 2's end"
kill -0 "${PIDS[0]}" 2>/dev/null || fail "node 1 ended too"

echo "PASS: attach_dir"
