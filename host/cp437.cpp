#include "host/cp437.h"

#include "host/say.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

// The adapter's glyphs for the bytes that iconv passes through as controls.
constexpr char32_t CONTROL_GLYPHS[32] = {
    U' ',     U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
};
constexpr char32_t DEL_GLYPH = U'\u2302';

// Decodes one UTF-8 sequence; 0 when it is not a single well-formed character.
char32_t utf8_decode_one(const char *s, size_t n) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    if (n == 1 && b(0) < 0x80) return b(0);
    if (n == 2 && (b(0) & 0xE0) == 0xC0) return char32_t((b(0) & 0x1F) << 6 | (b(1) & 0x3F));
    if (n == 3 && (b(0) & 0xF0) == 0xE0)
        return char32_t((b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F));
    return 0;
}

struct Table {
    std::array<char32_t, 256> glyph{};
    std::array<std::string, 256> utf8;

    Table() {
        for (int i = 0; i < 32; ++i) glyph[size_t(i)] = CONTROL_GLYPHS[i];
        glyph[0x7F] = DEL_GLYPH;
        iconv_t cd = iconv_open("UTF-8", "IBM437");
        if (cd == iconv_t(-1)) {
            // Without the converter the page cannot be shown at all; there is no sensible fallback table
            // to hand-maintain, so say what is missing.
            say("vpc: the C library has no IBM437 converter (iconv): %s", std::strerror(errno));
            std::abort();
        }
        for (int i = 0x20; i < 0x100; ++i) {
            if (i == 0x7F) continue;
            char in = char(i);
            char out[8];
            char *inp = &in, *outp = out;
            size_t inleft = 1, outleft = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            char32_t c = 0;
            if (iconv(cd, &inp, &inleft, &outp, &outleft) != size_t(-1))
                c = utf8_decode_one(out, sizeof out - outleft);
            glyph[size_t(i)] = c ? c : U'?';
        }
        iconv_close(cd);
        for (size_t i = 0; i < 256; ++i) utf8[i] = utf8_encode(glyph[i]);
    }
};

const Table &table() {
    static const Table t;
    return t;
}

} // namespace

std::string utf8_encode(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | (c >> 6));
        s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += char(0xE0 | (c >> 12));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xF0 | (c >> 18));
        s += char(0x80 | ((c >> 12) & 0x3F));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    }
    return s;
}

char32_t cp437_to_unicode(uint8_t byte) { return table().glyph[byte]; }

std::string cp437_to_utf8(uint8_t byte) { return table().utf8[byte]; }

std::string cp437_string_to_utf8(const std::string &bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char b : bytes) out += table().utf8[static_cast<unsigned char>(b)];
    return out;
}

int unicode_to_cp437(char32_t c) {
    if (c >= 0x20 && c < 0x7F) return int(c);
    const Table &t = table();
    // Above the ASCII range only: a typed control character is a control, never a glyph's byte.
    for (int i = 0x80; i < 0x100; ++i)
        if (t.glyph[size_t(i)] == c) return i;
    return -1;
}

} // namespace host
