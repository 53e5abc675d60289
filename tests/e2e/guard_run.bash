# The start of the guard's end-to-end scripts: guard_run.bash MODE BUILD_DIR [SOURCE_DIR] runs
# guard_launch.py MODE (or $GUARD_SCRIPT MODE) on the built program, once python3 and socat are there.
set -u
mode=$1
BUILD=${2:?usage: guard_$mode.sh BUILD_DIR SOURCE_DIR}
for tool in python3 socat; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is needed for this test and is not installed"; exit 1; }
done
[ -x "$BUILD/vorasin" ] || { echo "FAIL: $BUILD/vorasin has not been built"; exit 1; }
if [ "$mode" = kill ]; then
    # A sanitizer build's leak check at exit stops the program through a tracer process of its own. A
    # hang-up that lands on a guard in that check can leave the tracer spinning for ever (seen as a guard
    # "still running 10 s after a hang-up", its end line already in the record and its tracer child busy).
    # The kill schedule hangs guards up at every moment, so it runs without that check; every other test
    # keeps it, and the check has nothing to do with what this test asks of the guard.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
fi
exec python3 "$(dirname "${BASH_SOURCE[0]}")/${GUARD_SCRIPT:-guard_launch.py}" "$mode" "$(cd "$BUILD" && pwd)/vorasin"
