#!/usr/bin/env bash
# cpack -G DEB in the build folder: vorasin_<version>_<arch>.deb with the three programs (stripped, on the
# system's shared libraries, which it depends on), the compressed manual pages, the documentation and the
# examples; and vorasin-dev_<version>_<arch>.deb with the door kit in the multiarch folder, which depends on
# it. Nothing is in both, both pass lintian, and the documentation's links resolve in what vorasin installs;
# the installed README's commands run from the installed paths.
set -u

BUILD=${1:?usage: deb_package.sh BUILD_DIR SOURCE_DIR}
SOURCE=${2:?usage: deb_package.sh BUILD_DIR SOURCE_DIR}
WORK=$(mktemp -d /tmp/vorasin-deb-e2e.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
for tool in cpack dpkg-deb dpkg-shlibdeps lintian readelf; do
    command -v $tool >/dev/null || fail "$tool is needed (scripts/setup.sh installs it)"
done
arch=$(dpkg --print-architecture)
cache() { sed -n "s/^$1:[A-Z]*=//p" "$BUILD/CMakeCache.txt"; }
version=$(cache CMAKE_PROJECT_VERSION)
libdir=/usr/$(cache CMAKE_INSTALL_LIBDIR)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
(cd "$BUILD" && cpack -G DEB -B "$WORK/out") >"$WORK/log" 2>&1 || fail "cpack failed: $(cat "$WORK/log")"
main=$WORK/out/vorasin_${version}_${arch}.deb
dev=$WORK/out/vorasin-dev_${version}_${arch}.deb
[ -f "$main" ] && [ -f "$dev" ] || fail "cpack made: $(ls "$WORK/out")"
[ "$libdir" = "/usr/lib/$multiarch" ] || fail "the libraries go to $libdir, not the multiarch folder /usr/lib/$multiarch"

contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sort; }
contents "$main" >"$WORK/main.list"
contents "$dev" >"$WORK/dev.list"
doc=/usr/share/doc/vorasin
for f in /usr/bin/vorasin /usr/bin/dropinfo /usr/bin/vpc-attach /usr/share/man/man1/vorasin.1.gz \
    /usr/share/man/man1/dropinfo.1.gz /usr/share/man/man1/vpc-attach.1.gz $doc/README.md $doc/copyright \
    $doc/changelog.gz $doc/docs/bbs.md $doc/docs/door-kit.md $doc/docs/operating.md \
    $doc/examples/drop-files/DOOR.SYS $doc/examples/drop-files/make_pcboard.py $doc/examples/wall/wall.cpp \
    $doc/examples/systemd/vorasin-door.socket $doc/examples/systemd/vorasin-door@.service; do
    grep -qx "$f" "$WORK/main.list" || fail "vorasin lacks $f"
done
for f in /usr/include/vorasin/door.h /usr/include/vorasin/door_test.h "$libdir/libvorasin-door.a" \
    "$libdir/libvorasin-doortest.a" "$libdir/cmake/Vorasin/VorasinConfig.cmake" "$libdir/pkgconfig/vorasin-door.pc" \
    /usr/share/man/man3/vorasin-door.3.gz /usr/share/doc/vorasin-dev/copyright /usr/share/doc/vorasin-dev/changelog.gz; do
    grep -qx "$f" "$WORK/dev.list" || fail "vorasin-dev lacks $f"
done
both=$(comm -12 "$WORK/main.list" "$WORK/dev.list")
[ -z "$both" ] || fail "files in both packages: $both"
# The library's insides stay out of the kit: only the public headers are installed.
other=$(grep '^/usr/include/' "$WORK/dev.list" | grep -v '^/usr/include/vorasin/')
[ -z "$other" ] || fail "headers outside include/vorasin: $other"

deps=$(dpkg-deb -f "$dev" Depends)
grep -q "vorasin (= $version)" <<<"$deps" && grep -q 'libncurses-dev' <<<"$deps" && grep -q 'libtelnet-dev' <<<"$deps" ||
    fail "vorasin-dev does not depend on vorasin and the libraries it links: $deps"
maintainer=$(dpkg-deb -f "$main" Maintainer)
[ "$maintainer" = "$(cache VORASIN_PACKAGE_MAINTAINER)" ] || fail "the maintainer is '$maintainer', not the one the build was given"

dpkg-deb -x "$main" "$WORK/root" || fail "vorasin does not unpack"
source "$(dirname "$0")/install_lib.bash"
check_stripped "$WORK/root/usr/bin"
check_doc_links "$WORK/root$doc"
[ "$("$WORK/root/usr/bin/vorasin" --version)" = "Vorasin v1.0" ] || fail "the packaged vorasin does not run"
zcat "$WORK/root$doc/changelog.gz" | head -1 | grep -q "^vorasin ($version) " ||
    fail "the changelog's first entry is not version $version: $(zcat "$WORK/root$doc/changelog.gz" | head -1)"

# The packaged programs link the system's libraries and depend on their packages; lintian finds nothing
# (a statically linked build folder, VORASIN_STATIC=ON, makes packages that Debian would not take).
if [ "$(cache VORASIN_STATIC)" = ON ]; then
    echo "SKIP: lintian and the shared libraries: this build folder links statically (VORASIN_STATIC=ON)"
else
    for program in vorasin dropinfo vpc-attach; do
        needed=$(readelf -d "$WORK/root/usr/bin/$program" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
        libs="libc.so libncursesw.so"
        [ $program = vorasin ] && libs="$libs libtelnet.so"
        for lib in $libs; do
            grep -q "^$lib" <<<"$needed" || fail "$program does not link the system's $lib: $(echo $needed)"
        done
    done
    deps=$(dpkg-deb -f "$main" Depends)
    for pkg in libc6 libncursesw6 libtelnet2; do
        grep -q "\b$pkg\b" <<<"$deps" || fail "vorasin does not depend on $pkg: $deps"
    done
    lintian --fail-on error,warning "$main" "$dev" >"$WORK/lintian" 2>&1 ||
        fail "lintian finds faults in the packages: $(grep -v 'running with root' "$WORK/lintian")"
fi

# The installed README's blocks, from the installed paths.
INSTALLED=$WORK/root bash "$(dirname "$0")/readme_blocks.sh" "$BUILD" "$SOURCE" >"$WORK/readme" 2>&1 ||
    fail "the installed README's commands: $(cat "$WORK/readme")"
echo "PASS: deb_package"
