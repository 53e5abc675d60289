# The start of the scripts on operating a guarded door: guard_operate.bash MODE BUILD_DIR [SOURCE_DIR]
# runs guard_operate.py MODE on the built program, once python3 is there.
set -u
mode=$1
BUILD=${2:?usage: guard_$mode.sh BUILD_DIR SOURCE_DIR}
command -v python3 >/dev/null || { echo "FAIL: python3 is needed for this test and is not installed"; exit 1; }
[ -x "$BUILD/vorasin" ] || { echo "FAIL: $BUILD/vorasin has not been built"; exit 1; }
exec python3 "$(dirname "${BASH_SOURCE[0]}")/guard_operate.py" "$mode" "$(cd "$BUILD" && pwd)/vorasin"
