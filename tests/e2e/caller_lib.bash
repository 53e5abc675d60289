# The start of the end-to-end scripts that drive a caller with python3, sourced with the script's own
# arguments (BUILD_DIR SOURCE_DIR): sets BUILD, SOURCE, PROG (the lock program) and HERE (this folder),
# and fails when python3 or the program is missing.
script=$(basename "$0")
BUILD=${1:?usage: $script BUILD_DIR SOURCE_DIR}
SOURCE=$(cd "${2:?usage: $script BUILD_DIR SOURCE_DIR}" && pwd)
PROG="$(cd "$BUILD" && pwd)/vorasin"
HERE="$SOURCE/tests/e2e"

if ! command -v python3 >/dev/null; then
    echo "FAIL: python3 is needed for this test and is not installed"
    exit 1
fi
if [ ! -x "$PROG" ]; then
    echo "FAIL: $PROG has not been built"
    exit 1
fi
