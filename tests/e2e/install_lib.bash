# Checks shared by the tests of what an install or a package puts in place, sourced after fail() is
# defined.

# Every relative link in the Markdown files under DOC_DIR leads to a file that is there.
check_doc_links() {
    local md link
    for md in $(find "$1" -name '*.md'); do
        for link in $(grep -o '](\([^)#]*\)' "$md" | sed 's/^](//' | grep -v '^[a-z]*:' | sort -u); do
            [ -e "$(dirname "$md")/$link" ] || fail "${md#"$1"/} links to $link, which is not installed"
        done
    done
}

# The three programs in BIN_DIR are stripped (when file(1) is there to tell).
check_stripped() {
    command -v file >/dev/null || return 0
    local p
    for p in vorasin dropinfo vpc-attach; do
        file "$1/$p" | grep -q ', stripped' || fail "$p is not stripped: $(file "$1/$p")"
    done
}
