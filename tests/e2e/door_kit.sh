#!/usr/bin/env bash
# A door author's way with the installed kit: cmake --install into a scratch prefix, then, in a folder
# outside the source tree, the example door (the wall, as installed with the documentation) and a
# minimal door are each built with the CMake package and with pkg-config, and each build takes a call
# on a socket (the minimal door also through a DOOR32.SYS). The wall's own tests run on the installed
# test kit.
set -u

BUILD=${1:?usage: door_kit.sh BUILD_DIR SOURCE_DIR}
SOURCE=$(cd "${2:?usage: door_kit.sh BUILD_DIR SOURCE_DIR}" && pwd)
# The sanitizer build's libraries carry the sanitizers' calls: the doors are built with them too.
san=()
grep -q '^VORASIN_SANITIZE:BOOL=ON' "$BUILD/CMakeCache.txt" && san=(-fsanitize=address,undefined)
WORK=$(mktemp -d /tmp/vorasin-door-kit-e2e.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
PREFIX=$WORK/prefix
cmake --install "$BUILD" --prefix "$PREFIX" >"$WORK/log" 2>&1 || fail "cmake --install failed: $(cat "$WORK/log")"
man3=$PREFIX/share/man/man3/vorasin-door.3.gz
[ -s "$man3" ] || fail "the manual page vorasin-door(3) is not installed"
if command -v man >/dev/null; then
    MANWIDTH=100 man -l "$man3" >/dev/null 2>"$WORK/warn" || fail "man cannot show vorasin-door.3"
    [ ! -s "$WORK/warn" ] || fail "man warns about vorasin-door.3: $(cat "$WORK/warn")"
fi
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

# The minimal door: one include, door_name, a program, and the main that runs it.
mkdir -p "$WORK/hello"
cat >"$WORK/hello/hello.cpp" <<'DOOR'
#include <vorasin/door.h>

extern const char door_name[] = "Hello v1.0";

static int program(int argc, char **argv) {
    door_init(argv[1], argc > 2 ? argv[2] : nullptr, nullptr);
    char minutes[8];
    *door_put_decimal(minutes, time_minutes_left()) = 0;
    door_puts_list("Hello, ", caller_info.first_name, "! You may stay ", minutes, " minutes.\r\n", nullptr);
    door_exit();
    return 5;
}

int main(int argc, char **argv) { return host::run_program(argc, argv, program); }
DOOR
cat >"$WORK/hello/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(hello LANGUAGES CXX)
find_package(Vorasin REQUIRED)
add_executable(hello hello.cpp)
target_link_libraries(hello PRIVATE Vorasin::door)
CMAKE
cp -r "$PREFIX/share/doc/vorasin/examples/wall" "$WORK/wall"

# Each door by both forms: the CMake package, and one command line with pkg-config.
export PKG_CONFIG_PATH=$PREFIX/$(sed -n "s/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p" "$BUILD/CMakeCache.txt")/pkgconfig
for door in hello wall; do
    cmake -S "$WORK/$door" -B "$WORK/$door/build" "${generator[@]}" -DCMAKE_PREFIX_PATH="$PREFIX" \
        -DCMAKE_CXX_FLAGS="${san[*]}" >"$WORK/log" 2>&1 ||
        fail "$door: cmake cannot configure against the installed kit: $(cat "$WORK/log")"
    cmake --build "$WORK/$door/build" -j 2 >"$WORK/log" 2>&1 || fail "$door: the CMake build failed: $(cat "$WORK/log")"
    srcs=$(cd "$WORK/$door" && ls main.cpp wall.cpp hello.cpp 2>/dev/null)
    (cd "$WORK/$door" && c++ -std=c++20 "${san[@]}" -o "$door-pc" $srcs $(pkg-config --cflags --libs vorasin-door)) \
        >"$WORK/log" 2>&1 || fail "$door: the pkg-config build failed: $(cat "$WORK/log")"
done
if [ -x "$WORK/wall/build/wall_test" ]; then
    "$WORK/wall/build/wall_test" >"$WORK/log" 2>&1 || fail "the wall's tests fail on the installed kit: $(cat "$WORK/log")"
fi

for bin in "$WORK/hello/build/hello" "$WORK/hello/hello-pc" "$WORK/wall/build/wall" "$WORK/wall/wall-pc"; do
    node=$(mktemp -d "$WORK/node.XXXXXX")
    "$PREFIX/share/doc/vorasin/examples/drop-files/make_pcboard.py" "$node/PCBOARD.SYS"
    case $bin in */hello*) scenario=hello ;; *) scenario=wall ;; esac
    python3 "$SOURCE/tests/e2e/door_kit_call.py" "$scenario" "$bin" "$node" >"$WORK/log" 2>&1 ||
        fail "${bin#"$WORK"/}: $(cat "$WORK/log")"
    "$PREFIX/share/doc/vorasin/examples/drop-files/make_pcboard.py" --written-back "$node/PCBOARD.SYS" >"$WORK/log" ||
        fail "${bin#"$WORK"/}: $(cat "$WORK/log")"
    if [ $scenario = wall ]; then
        [ "$(cat "$node/WALL.TXT")" = $'JANE: Hello over a socket\r' ] || fail "${bin#"$WORK"/}: WALL.TXT holds: $(cat -A "$node/WALL.TXT")"
    fi
done
# A DOOR32.SYS's handle is the door's line with no setting at all.
node=$(mktemp -d "$WORK/node.XXXXXX")
env -u VPC_COM1 python3 "$SOURCE/tests/e2e/door_kit_call.py" door32 "$WORK/hello/hello-pc" "$node" >"$WORK/log" 2>&1 ||
    fail "hello-pc with a DOOR32.SYS: $(cat "$WORK/log")"
echo "PASS: door_kit"
