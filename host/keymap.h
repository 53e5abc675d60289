// Terminal keys to the PC keyboard: what the sysop types becomes the BIOS key (scan code << 8 |
// character) that the same keystroke makes on a US-layout PC keyboard.
#pragma once

#include <cstdint>
#include <vector>

namespace host {

// One unit of terminal input as curses delivers it: a character (a Unicode code point; the control
// characters as their byte), or a key that curses decoded from a terminal sequence (a KEY_ code).
struct TermInput {
    int code = 0;
    bool key = false;
};

inline TermInput term_char(int c) { return {c, false}; }
inline TermInput term_key(int k) { return {k, true}; }

// The BIOS key for one input on its own; 0 when the PC keyboard has no such key.
uint16_t bios_key(const TermInput &in);
// The BIOS key for Alt and the input that followed an ESC (Meta sends ESC first); 0 when there is none.
uint16_t bios_alt_key(const TermInput &in);

// A batch of input (everything that was waiting at once) to BIOS keys. ESC followed by a letter or
// digit is that Alt key; ESC [ ... and ESC O x are terminal sequences that curses did not decode; an
// ESC with nothing after it in the batch is the Esc key, since curses already waited for the rest of a
// sequence before giving it. Input with no PC key is dropped.
std::vector<uint16_t> bios_keys(const std::vector<TermInput> &batch);

} // namespace host
