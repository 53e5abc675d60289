#!/usr/bin/env bash
# cmake --install into a scratch prefix: the three programs, a compressed manual page for each that man can
# show, the documentation and the door script example; the installed program runs, and so does the
# installed maker of drop files (its --help prints its usage).
set -u

BUILD=${1:?usage: bbs_install.sh BUILD_DIR SOURCE_DIR}
WORK=$(mktemp -d /tmp/vorasin-install-e2e.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

cmake --install "$BUILD" --prefix "$WORK/usr" >"$WORK/log" 2>&1 || fail "cmake --install failed: $(cat "$WORK/log")"
for f in bin/vorasin bin/dropinfo bin/vpc-attach share/doc/vorasin/examples/guarded-door.sh; do
    [ -x "$WORK/usr/$f" ] || fail "$f is not installed as a program"
done
for f in share/doc/vorasin/README.md share/doc/vorasin/docs/lines.md share/doc/vorasin/docs/configuration.md \
    share/doc/vorasin/docs/bbs.md share/doc/vorasin/examples/drop-files/DOOR.SYS share/doc/vorasin/examples/drop-files/DOOR32.SYS; do
    [ -s "$WORK/usr/$f" ] || fail "$f is not installed"
done
# The documentation keeps its folders, so that its links resolve; the programs are stripped.
source "$(dirname "$0")/install_lib.bash"
check_doc_links "$WORK/usr/share/doc/vorasin"
check_stripped "$WORK/usr/bin"
# A drop file made with the installed maker, and the installed samples, read as the door reads them.
drops=$WORK/usr/share/doc/vorasin/examples/drop-files
(cd "$WORK" && "$drops/make_pcboard.py" --help >"$WORK/usage") || fail "make_pcboard.py --help failed"
grep -q '^usage: make_pcboard.py FILE' "$WORK/usage" && [ ! -e "$WORK/--help" ] ||
    fail "make_pcboard.py --help did not print its usage: $(cat "$WORK/usage"; ls "$WORK")"
"$drops/make_pcboard.py" "$WORK/PCBOARD.SYS" || fail "the installed make_pcboard.py failed"
"$WORK/usr/bin/dropinfo" "$WORK/PCBOARD.SYS" | grep -q '"first_name": "JANE"' ||
    fail "dropinfo does not read the made PCBOARD.SYS: $("$WORK/usr/bin/dropinfo" "$WORK/PCBOARD.SYS" 2>&1)"
for d in "$drops"/*.*; do
    case $d in *.py) continue ;; esac
    "$WORK/usr/bin/dropinfo" "$d" >"$WORK/out" 2>&1 || fail "dropinfo cannot read the sample $(basename "$d"): $(cat "$WORK/out")"
done
for page in vorasin dropinfo vpc-attach; do
    f="$WORK/usr/share/man/man1/$page.1.gz"
    [ -s "$f" ] || fail "the manual page of $page is not installed"
    if command -v man >/dev/null; then
        text=$(MANWIDTH=100 man -l "$f" 2>"$WORK/warn") || fail "man cannot show $page.1.gz"
        [ ! -s "$WORK/warn" ] || fail "man warns about $page.1: $(cat "$WORK/warn")"
        grep -q "^NAME" <<<"$text" && grep -q "^SYNOPSIS" <<<"$text" || fail "$page.1 lacks NAME or SYNOPSIS"
    fi
done
[ "$("$WORK/usr/bin/vorasin" --version)" = "Vorasin v1.0" ] || fail "the installed vorasin does not run"
# Wrong usage is said once, plainly, with status 2.
"$WORK/usr/bin/dropinfo" >"$WORK/out" 2>"$WORK/err"
status=$?
[ "$status" = 2 ] && [ ! -s "$WORK/out" ] && [ "$(cat "$WORK/err")" = "usage: dropinfo DROPFILE" ] ||
    fail "dropinfo without a drop file ended with $status and said: $(cat "$WORK/out" "$WORK/err")"

echo "PASS: bbs_install"
