# What the terminal end-to-end scripts share: a private tmux server with a shell in an 80x30 window, a
# scratch folder, bounded waits and failure reports. Source it after setting NAME (a word for folder and
# server names) and PROG (the program under test); FAIL_DUMP may name a screen dump shown on failure.

if ! command -v tmux >/dev/null; then
    echo "FAIL: tmux is needed for this test and is not installed"
    exit 1
fi
if [ ! -x "$PROG" ]; then
    echo "FAIL: $PROG has not been built"
    exit 1
fi

WORK=$(mktemp -d "/tmp/vorasin-$NAME-e2e.XXXXXX")
SOCKET="vorasin-$NAME-$$-$RANDOM"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset TMUX # a private server even when the tests run inside a tmux session

t() { tmux -u -L "$SOCKET" "$@"; }
cleanup() {
    t kill-server >/dev/null 2>&1
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    echo "--- the terminal showed:"
    t capture-pane -p 2>/dev/null
    if [ -n "${FAIL_DUMP:-}" ] && [ -s "$FAIL_DUMP" ]; then
        echo "--- the local page:"
        cat "$FAIL_DUMP"
    fi
    exit 1
}

# Polls (every 50 ms, up to the given seconds) until the command succeeds.
within() {
    local seconds=$1
    shift
    local tries=$((seconds * 20))
    for ((i = 0; i < tries; i++)); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}
shows() { t capture-pane -p | grep -qF -- "$1"; }
has() { [ -s "$1" ] && grep -q -- "$2" "$1"; }

# A plain shell in the terminal, ready for commands typed with send-keys.
start_shell() {
    t -f /dev/null new-session -d -x 80 -y 30 "env PS1='ready> ' bash --norc --noprofile" ||
        fail "tmux did not start"
    within 5 shows 'ready>' || fail "the shell did not start"
}
