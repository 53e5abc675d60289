// The PC's character set on a Unicode terminal: every CP437 byte as the glyph the video adapter draws,
// the control range included (the adapter has no controls: 01h is a smiling face).
#pragma once

#include <cstdint>
#include <string>

namespace host {

// The code point the adapter shows for a CP437 byte (00h shows as a space).
char32_t cp437_to_unicode(uint8_t byte);
// The same as UTF-8.
std::string cp437_to_utf8(uint8_t byte);
// Each byte of a CP437 string as UTF-8.
std::string cp437_string_to_utf8(const std::string &bytes);
// The CP437 byte that shows code point c, or -1 when the character set has none (for keys typed on a
// Unicode terminal).
int unicode_to_cp437(char32_t c);

// One code point as UTF-8.
std::string utf8_encode(char32_t c);

} // namespace host
