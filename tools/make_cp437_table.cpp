// Writes the code page 437 glyph table that host/cp437.cpp compiles in: each byte from 20h up as the
// C library's IBM437 converter gives it, so that the programs need no converter when they run.
// Usage: make_cp437_table OUTPUT

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Decodes one UTF-8 sequence; 0 when it is not a single well-formed character.
char32_t utf8_decode_one(const char *s, size_t n) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    if (n == 1 && b(0) < 0x80) return b(0);
    if (n == 2 && (b(0) & 0xE0) == 0xC0) return char32_t((b(0) & 0x1F) << 6 | (b(1) & 0x3F));
    if (n == 3 && (b(0) & 0xF0) == 0xE0) return char32_t((b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F));
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_cp437_table OUTPUT\n");
        return 2;
    }
    iconv_t cd = iconv_open("UTF-8", "IBM437");
    if (cd == iconv_t(-1)) {
        std::fprintf(stderr, "make_cp437_table: the C library has no IBM437 converter (iconv): %s\n",
                     std::strerror(errno));
        return 1;
    }
    char32_t glyph[256] = {};
    for (int i = 0x20; i < 0x100; ++i) {
        if (i == 0x7F) continue; // the adapter's own glyph, in host/cp437.cpp with the controls
        char in = char(i);
        char out[8];
        char *inp = &in, *outp = out;
        size_t inleft = 1, outleft = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char32_t c = 0;
        if (iconv(cd, &inp, &inleft, &outp, &outleft) != size_t(-1)) c = utf8_decode_one(out, sizeof out - outleft);
        glyph[i] = c ? c : U'?';
    }
    iconv_close(cd);

    std::FILE *f = std::fopen(argv[1], "w");
    if (!f) {
        std::fprintf(stderr, "make_cp437_table: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::fprintf(f, "// Made by tools/make_cp437_table from the C library's IBM437 converter; 0 where\n"
                    "// host/cp437.cpp puts the adapter's own glyphs.\n"
                    "constexpr char32_t CONVERTER_GLYPHS[256] = {\n");
    for (int i = 0; i < 256; ++i)
        std::fprintf(f, "%s0x%04X,%s", i % 8 ? " " : "    ", unsigned(glyph[i]), i % 8 == 7 ? "\n" : "");
    std::fprintf(f, "};\n");
    bool failed = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || failed) {
        std::fprintf(stderr, "make_cp437_table: %s: %s\n", argv[1], std::strerror(errno));
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
