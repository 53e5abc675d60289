# The start of the guard's end-to-end scripts: guard_run.bash MODE BUILD_DIR [SOURCE_DIR] runs
# guard_launch.py MODE (or $GUARD_SCRIPT MODE) on the built program, once python3 and socat are there.
set -u
mode=$1
BUILD=${2:?usage: guard_$mode.sh BUILD_DIR SOURCE_DIR}
for tool in python3 socat; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is needed for this test and is not installed"; exit 1; }
done
[ -x "$BUILD/vorasin" ] || { echo "FAIL: $BUILD/vorasin has not been built"; exit 1; }
exec python3 "$(dirname "${BASH_SOURCE[0]}")/${GUARD_SCRIPT:-guard_launch.py}" "$mode" "$(cd "$BUILD" && pwd)/vorasin"
