#!/usr/bin/env bash
# Makes one installed archive of the kit from a library of the tree, so that only the kit's public names
# reach a door's link:
#
#   kit_archive.sh OUT.a IN.a HEADERS_DIR NAMES_OUT [OTHER.a ...]
#
# The library's objects are linked into one relocatable object (ld -r), and every global symbol of the
# global namespace that it defines is made local, unless
#   - its name is declared in the public headers under HEADERS_DIR (comments left out), or
#   - another of the kit's archives (OTHER.a) refers to it: those few names carry the library's own
#     prefixes (pc_, door_) and are listed in NAMES_OUT with the public ones.
# Names inside a namespace (pc::, host::, door_test::, the harness) are out of a door's way already and
# keep their linkage; so do the compiler's and the standard library's.
#
# Tools: CXX (the compiler driver, for the relocatable link), NM, OBJCOPY, AR from the environment.
set -euo pipefail

out=$1 in=$2 headers=$3 names_out=$4
shift 4
CXX=${CXX:-c++} NM=${NM:-nm} OBJCOPY=${OBJCOPY:-objcopy} AR=${AR:-ar}

work=$(mktemp -d "${TMPDIR:-/tmp}/kit_archive.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The identifiers of the public headers, comments removed.
for h in $(find "$headers" -name '*.h' | sort); do
    sed -e 's://.*$::' "$h"
done | perl -0777 -pe 's:/\*.*?\*/::gs' | grep -oE '[A-Za-z_][A-Za-z0-9_]*' | sort -u >"$work/public"

# What the other archives of the kit take from this one.
: >"$work/wanted"
for other in "$@"; do
    "$NM" -u "$other" 2>/dev/null | awk '{print $NF}' >>"$work/wanted"
done
sort -u -o "$work/wanted" "$work/wanted"

"$CXX" -r -nostdlib -o "$work/lib.o" -Wl,--whole-archive "$in" -Wl,--no-whole-archive

# Global symbols defined here: the name of a global-namespace one is its C name or, for a C++ function,
# the source name in its mangling (_Z <length> <name> ...).
: >"$work/localize"
: >"$work/kept"
# Weak definitions (an inline function or a template's instance that an unoptimised build emits) stay as
# they are: each is the key of a COMDAT group, and a local one makes the link discard the section that
# its callers refer to.
"$NM" -g --defined-only "$work/lib.o" | awk 'NF == 3 && $2 != "W" && $2 != "V" {print $3}' | sort -u | while read -r sym; do
    base=
    name=${sym#__odr_asan.} # AddressSanitizer's mark of a global goes as its global goes
    if [[ $name =~ ^_Z([0-9]+)(.*)$ ]]; then
        base=${BASH_REMATCH[2]:0:${BASH_REMATCH[1]}}
    elif [[ $name != _Z* && $name != __* && $name != DW.ref.* && $name != .* ]]; then
        base=$name
    fi
    [ -n "$base" ] || continue
    if grep -qxF -- "$base" "$work/public" || grep -qxF -- "$sym" "$work/wanted"; then
        echo "$base" >>"$work/kept"
    else
        echo "$sym" >>"$work/localize"
    fi
done

# (objcopy fails on an empty list.)
[ ! -s "$work/localize" ] || "$OBJCOPY" --localize-symbols="$work/localize" "$work/lib.o"
rm -f "$out"
"$AR" rcs "$out" "$work/lib.o"
sort -u "$work/kept" >"$names_out"
