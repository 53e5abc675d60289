// The PC's character set as the sysop's terminal shows it.
#include <gtest/gtest.h>

#include "host/cp437.h"

namespace {

TEST(Cp437, GlyphsMatchTheVideoAdapter) {
    struct {
        uint8_t byte;
        char32_t glyph;
    } cases[] = {
        {0x00, U' '},      {0x01, U'\u263A'}, {0x02, U'\u263B'}, {0x07, U'\u2022'}, {0x0A, U'\u25D9'},
        {0x0D, U'\u266A'}, {0x1A, U'\u2192'}, {0x1B, U'\u2190'}, {0x1F, U'\u25BC'}, {0x20, U' '},
        {0x41, U'A'},      {0x7E, U'~'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x9C, U'\u00A3'},
        {0xB0, U'\u2591'}, {0xB3, U'\u2502'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'}, {0xDB, U'\u2588'},
        {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
    };
    for (auto &c : cases)
        EXPECT_EQ(uint32_t(host::cp437_to_unicode(c.byte)), uint32_t(c.glyph)) << "byte " << int(c.byte);
}

TEST(Cp437, EveryByteHasAPrintableGlyph) {
    for (int b = 0; b < 256; ++b) {
        char32_t g = host::cp437_to_unicode(uint8_t(b));
        EXPECT_GE(uint32_t(g), 0x20u) << "byte " << b;
        EXPECT_FALSE(g >= 0x7F && g < 0xA0) << "byte " << b << " is a control";
    }
}

TEST(Cp437, BoxCharactersBecomeUtf8) {
    EXPECT_EQ(host::cp437_to_utf8(0xC4), "\xE2\x94\x80");
    EXPECT_EQ(host::cp437_to_utf8(0xFF), "\xC2\xA0");
    EXPECT_EQ(host::cp437_string_to_utf8("\xC9\xCD\xBB ok"), "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 ok");
}

TEST(Cp437, TypedUnicodeFindsItsByteBack) {
    for (int b = 0x80; b < 0x100; ++b)
        EXPECT_EQ(host::unicode_to_cp437(host::cp437_to_unicode(uint8_t(b))), b) << "byte " << b;
    EXPECT_EQ(host::unicode_to_cp437(U'x'), 'x');
    EXPECT_EQ(host::unicode_to_cp437(U'\u263A'), -1); // a glyph of the control range is no typed key
    EXPECT_EQ(host::unicode_to_cp437(U'\u20AC'), -1);
}

} // namespace
