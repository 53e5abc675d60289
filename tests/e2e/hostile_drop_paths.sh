#!/usr/bin/env bash
# Drop files that are no files: for PCBOARD.SYS and for DOOR.SYS, an empty file, a directory, a FIFO, a
# character device (/dev/zero, through a symbolic link), a symbolic link that loops, a file nobody may
# read and one another program holds open. Each ends the door at once, without blocking, with errorlevel
# 1 and the reader's message with its reason on the local page; dropinfo says the same. A file that
# cannot be read needs a user whom permissions bind: the case runs as nobody when the test runs as root
# (and is skipped, saying so, when there is no way to become nobody).
# Then the files the account may read but not write (mode 0444; root's 0644 file read by nobody): the
# door runs and lets the caller in, a PCBOARD.SYS is left as it was with a warning that names it.
set -u

BUILD=${1:?usage: hostile_drop_paths.sh BUILD_DIR SOURCE_DIR}
SOURCE=$(cd "${2:?usage: hostile_drop_paths.sh BUILD_DIR SOURCE_DIR}" && pwd)
PROG="$(cd "$BUILD" && pwd)/vorasin"
DROPINFO="$(cd "$BUILD" && pwd)/dropinfo"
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
make_file() {
    if [ "$2" = PCBOARD.SYS ]; then
        python3 "$HERE/fixtures/make_pcboard.py" "$1/$2"
    else
        printf 'COM1:\r\n38400\r\n' >"$1/$2"
    fi
}
make_unreadable() {
    make_file "$1" "$2"
    chmod 000 "$1/$2"
}
# Another program holds the file exclusively (as a door holding PCBOARD.SYS does) until the case ends.
holder=""
make_held() {
    make_file "$1" "$2"
    python3 -c 'import fcntl, sys, time
f = open(sys.argv[1], "rb"); fcntl.flock(f, fcntl.LOCK_EX); print("held", flush=True); time.sleep(30)' "$1/$2" >"$1/held" &
    holder=$!
    for _ in $(seq 100); do [ -s "$1/held" ] && break; sleep 0.05; done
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
    for kind in empty directory fifo device loop unreadable held; do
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
        case $kind in
        empty) message="Error reading: $name" ;;
        directory | fifo | device) message="ERROR: Unable to open: $name (not a file)" ;;
        loop) message="ERROR: Unable to open: $name (no such path)" ;;
        unreadable) message="ERROR: Unable to open: $name (no permission to read it)" ;;
        held) message="ERROR: Unable to open: $name (held open by another program)" ;;
        esac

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
        # dropinfo, which only reads, fails the same way and says the same.
        (cd "$node" && timeout 10 "${run[@]}" "$DROPINFO" "$name" </dev/null >/dev/null 2>"$node/dropinfo.txt")
        code=$?
        [ "$code" -eq 1 ] || fail "$case_name: dropinfo ended with $code, expected 1"
        grep -qxF "$message" "$node/dropinfo.txt" || fail "$case_name: dropinfo said $(cat "$node/dropinfo.txt")"
        if [ -n "$holder" ]; then
            kill "$holder" 2>/dev/null
            wait "$holder" 2>/dev/null
            holder=""
        fi
    done
done

# Readable, not writable: the call runs.
for name in PCBOARD.SYS DOOR.SYS; do
    for kind in readonly other_account; do
        case_name="$kind $name"
        run=()
        if [ "$kind" = other_account ]; then
            if [ "$(id -u)" -ne 0 ] || [ -n "$unreadable_skip" ]; then
                echo "SKIP: $case_name: needs root and a way to become nobody"
                continue
            fi
            run=("${as_nobody[@]}")
        fi
        node="$WORK/$kind-${name%.SYS}"
        mkdir -p "$node"
        chmod 777 "$node"
        make_file "$node" "$name"
        if [ "$kind" = readonly ]; then chmod 444 "$node/$name"; else chmod 644 "$node/$name"; fi
        cp "$node/$name" "$node/before"
        (cd "$node" && VPC_CONSOLE=none VPC_COM1=none timeout 10 "${run[@]}" "$PROG" "$name" \
            </dev/null >/dev/null 2>"$node/stderr.txt")
        code=$?
        [ "$code" -eq 0 ] || { fail "$case_name: exit status $code, expected 0 ($(cat "$node/stderr.txt"))"; continue; }
        [ -e "$node/VORASIN.DAT" ] || fail "$case_name: the caller was not let in"
        cmp -s "$node/before" "$node/$name" || fail "$case_name: the file was changed"
        warning="vorasin: warning: $name is not written back at the end of the call: no permission to write it"
        if [ "$name" = PCBOARD.SYS ]; then
            grep -qxF "$warning" "$node/stderr.txt" || fail "$case_name: no warning naming the file: $(cat "$node/stderr.txt")"
        elif grep -q "written back" "$node/stderr.txt"; then
            fail "$case_name: a warning for a file that is only read: $(cat "$node/stderr.txt")"
        fi
        (cd "$node" && timeout 10 "${run[@]}" "$DROPINFO" "$name" </dev/null >"$node/record.json" 2>"$node/dropinfo.txt")
        code=$?
        [ "$code" -eq 0 ] || fail "$case_name: dropinfo ended with $code: $(cat "$node/dropinfo.txt")"
        [ -s "$node/dropinfo.txt" ] && fail "$case_name: dropinfo said $(cat "$node/dropinfo.txt")"
    done
done
[ $failed -eq 0 ] || exit 1
echo "PASS: hostile_drop_paths"
