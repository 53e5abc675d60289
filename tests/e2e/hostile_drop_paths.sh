#!/usr/bin/env bash
# Drop files that are no files: for PCBOARD.SYS and for DOOR.SYS, an empty file, a directory, a FIFO, a
# character device (/dev/zero, through a symbolic link), a symbolic link that loops and a file nobody may
# read. Each ends the door at once, without blocking, with errorlevel 1 and the reader's message on the
# local page. A file that cannot be read needs a user whom permissions bind: the case runs as nobody when
# the test runs as root (and is skipped, saying so, when there is no way to become nobody).
set -u

BUILD=${1:?usage: hostile_drop_paths.sh BUILD_DIR SOURCE_DIR}
SOURCE=$(cd "${2:?usage: hostile_drop_paths.sh BUILD_DIR SOURCE_DIR}" && pwd)
PROG="$(cd "$BUILD" && pwd)/vorasin"
HERE="$SOURCE/tests/e2e"
[ -x "$PROG" ] || { echo "FAIL: $PROG has not been built"; exit 1; }

WORK=$(mktemp -d /tmp/vorasin-drop-paths.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
trap 'exit 1' INT TERM
chmod 755 "$WORK"

# How long a refusal may take: the door must not wait on what it was given.
LIMIT_MS=1000
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# make_KIND DIR NAME: puts a drop file of that kind at DIR/NAME.
make_empty() { : >"$1/$2"; }
make_directory() { mkdir "$1/$2"; }
make_fifo() { mkfifo "$1/$2"; }
make_device() { ln -s /dev/zero "$1/$2"; }
make_loop() { ln -s "$2" "$1/$2"; }
make_unreadable() {
    if [ "$2" = PCBOARD.SYS ]; then
        python3 "$HERE/fixtures/make_pcboard.py" "$1/$2"
    else
        printf 'COM1:\r\n38400\r\n' >"$1/$2"
    fi
    chmod 000 "$1/$2"
}

# as_nobody: how to run the door as a user that file permissions bind, or nothing when we are one.
as_nobody=()
unreadable_skip=""
if [ "$(id -u)" -eq 0 ]; then
    if command -v setpriv >/dev/null; then
        as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
        "${as_nobody[@]}" true 2>/dev/null || as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
        "${as_nobody[@]}" true 2>/dev/null || unreadable_skip="setpriv cannot become nobody here"
    else
        unreadable_skip="running as root without setpriv: a mode-000 file is readable to root"
    fi
fi

for name in PCBOARD.SYS DOOR.SYS; do
    for kind in empty directory fifo device loop unreadable; do
        case_name="$kind $name"
        if [ "$kind" = unreadable ] && [ -n "$unreadable_skip" ]; then
            echo "SKIP: $case_name: $unreadable_skip"
            continue
        fi
        node="$WORK/$kind-${name%.SYS}"
        mkdir -p "$node"
        chmod 777 "$node"
        "make_$kind" "$node" "$name"
        run=()
        [ "$kind" = unreadable ] && run=("${as_nobody[@]}")
        message="ERROR: Unable to open: $name"
        [ "$kind" = empty ] && message="Error reading: $name"

        start=$(date +%s%N)
        (cd "$node" && VPC_CONSOLE=none VPC_COM1=none VPC_SCREEN_DUMP="$node/dump.txt" \
            timeout 10 "${run[@]}" "$PROG" "$name" </dev/null >/dev/null 2>"$node/stderr.txt")
        code=$?
        took_ms=$((($(date +%s%N) - start) / 1000000))

        [ "$code" -eq 1 ] || { fail "$case_name: exit status $code, expected 1 ($(cat "$node/stderr.txt"))"; continue; }
        [ "$took_ms" -lt "$LIMIT_MS" ] || fail "$case_name: took $took_ms ms"
        grep -qxF "$message" "$node/dump.txt" 2>/dev/null ||
            fail "$case_name: the local page lacks \"$message\": $(grep -v '^$' "$node/dump.txt" 2>/dev/null)"
        [ -e "$node/VORASIN.DAT" ] && fail "$case_name: the door went on to the lock file"
    done
done
[ $failed -eq 0 ] || exit 1
echo "PASS: hostile_drop_paths"
