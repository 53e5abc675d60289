#include "host/cp437.h"

#include <array>

namespace host {

namespace {

// The adapter's glyphs for the bytes that the converter passes through as controls.
constexpr char32_t CONTROL_GLYPHS[32] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
};
constexpr char32_t DEL_GLYPH = U'\u2302';

#include "cp437_glyphs.inc"

struct Table {
    std::array<char32_t, 256> glyph{};
    std::array<std::string, 256> utf8;

    Table() {
        for (int i = 0; i < 32; ++i) glyph[size_t(i)] = CONTROL_GLYPHS[i];
        glyph[0x7F] = DEL_GLYPH;
        for (int i = 0x20; i < 0x100; ++i)
            if (i != 0x7F) glyph[size_t(i)] = CONVERTER_GLYPHS[i];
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
