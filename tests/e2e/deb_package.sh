#!/usr/bin/env bash
# cpack -G DEB in the build folder: vorasin_<version>_<arch>.deb with the three programs (stripped), the
# manual pages, the documentation and the sample drop files, its dependencies declared; and
# vorasin-dev_<version>_<arch>.deb with the door kit, which depends on it. Nothing is in both, and the
# documentation's links resolve in what vorasin installs.
set -u

BUILD=${1:?usage: deb_package.sh BUILD_DIR SOURCE_DIR}
WORK=$(mktemp -d /tmp/vorasin-deb-e2e.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
for tool in cpack dpkg-deb dpkg-shlibdeps; do
    command -v $tool >/dev/null || fail "$tool is needed (scripts/setup.sh installs it)"
done
arch=$(dpkg --print-architecture)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
(cd "$BUILD" && cpack -G DEB -B "$WORK/out") >"$WORK/log" 2>&1 || fail "cpack failed: $(cat "$WORK/log")"
main=$WORK/out/vorasin_${version}_${arch}.deb
dev=$WORK/out/vorasin-dev_${version}_${arch}.deb
[ -f "$main" ] && [ -f "$dev" ] || fail "cpack made: $(ls "$WORK/out")"

contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sort; }
contents "$main" >"$WORK/main.list"
contents "$dev" >"$WORK/dev.list"
for f in /usr/bin/vorasin /usr/bin/dropinfo /usr/bin/vpc-attach /usr/share/man/man1/vorasin.1 \
    /usr/share/man/man1/dropinfo.1 /usr/share/man/man1/vpc-attach.1 /usr/share/doc/vorasin/README.md \
    /usr/share/doc/vorasin/docs/bbs.md /usr/share/doc/vorasin/docs/door-kit.md \
    /usr/share/doc/vorasin/examples/drop-files/DOOR.SYS /usr/share/doc/vorasin/examples/drop-files/make_pcboard.py \
    /usr/share/doc/vorasin/examples/wall/wall.cpp; do
    grep -qx "$f" "$WORK/main.list" || fail "vorasin lacks $f"
done
for f in /usr/include/vorasin/door.h /usr/include/vorasin/door_test.h /usr/lib/libvorasin-door.a \
    /usr/lib/libvorasin-doortest.a /usr/lib/cmake/Vorasin/VorasinConfig.cmake /usr/lib/pkgconfig/vorasin-door.pc \
    /usr/share/man/man3/vorasin-door.3; do
    grep -qx "$f" "$WORK/dev.list" || fail "vorasin-dev lacks $f"
done
both=$(comm -12 "$WORK/main.list" "$WORK/dev.list")
[ -z "$both" ] || fail "files in both packages: $both"
# The library's insides stay out of the kit: only the public headers are installed.
other=$(grep '^/usr/include/' "$WORK/dev.list" | grep -v '^/usr/include/vorasin/')
[ -z "$other" ] || fail "headers outside include/vorasin: $other"

dpkg-deb -f "$main" Depends | grep -q 'libc6' || fail "vorasin declares no dependencies: $(dpkg-deb -f "$main" Depends)"
deps=$(dpkg-deb -f "$dev" Depends)
grep -q "vorasin (= $version)" <<<"$deps" && grep -q 'libncurses-dev' <<<"$deps" && grep -q 'libtelnet-dev' <<<"$deps" ||
    fail "vorasin-dev does not depend on vorasin and the libraries it links: $(dpkg-deb -f "$dev" Depends)"

# The documentation is whole in vorasin alone: its links resolve without vorasin-dev.
dpkg-deb -x "$main" "$WORK/root" || fail "vorasin does not unpack"
source "$(dirname "$0")/install_lib.bash"
check_stripped "$WORK/root/usr/bin"
check_doc_links "$WORK/root/usr/share/doc/vorasin"
[ "$("$WORK/root/usr/bin/vorasin" --version)" = "Vorasin v1.0" ] || fail "the packaged vorasin does not run"
echo "PASS: deb_package"
