// What the sysop's keystrokes become on the PC's keyboard.
#include <gtest/gtest.h>

#define NCURSES_NOMACROS
// Both macros must be set before curses.h is read. NCURSES_NOMACROS keeps curses from defining its
// calls as macros, whose short names such as erase and move would clash with C++ library members;
// this one brings in the wide-character declarations.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include <cctype>
#include <string>
#include <vector>

#include "host/keymap.h"

namespace {

using host::bios_keys;
using host::term_char;
using host::term_key;
using host::TermInput;

// Makes one term_char per byte and decodes nothing: UTF-8 text would come out as several inputs.
// Characters outside ASCII are therefore given by their code with term_char, and keys curses has
// already decoded with term_key.
std::vector<TermInput> bytes(const std::string &s) {
    std::vector<TermInput> v;
    // Going through unsigned char keeps a byte above 0x7F from turning negative where char is
    // signed.
    for (unsigned char c : s) v.push_back(term_char(c));
    return v;
}

// One row of the table. A key holds the scan code in its high byte and the character in its low
// byte: 0x1E61 is scan code 0x1E with 'a' (0x61). The low byte is 0 for keys such as F1 (0x3B00),
// and the high byte is 0 for e acute (0x0082), which has a character but no scan code.
struct Case {
    const char *what;
    // Handed over in a single call, so what follows an ESC decides its meaning: ESC at the end is
    // Esc, ESC and x is Alt-x.
    std::vector<TermInput> input;
    // In the order typed; empty when the input must give no key at all.
    std::vector<uint16_t> keys;
};

class KeysTyped : public testing::TestWithParam<Case> {};

TEST_P(KeysTyped, ReachTheBiosAsOnAUsKeyboard) {
    const Case &c = GetParam();
    // Comparing whole vectors also catches a surplus, missing or swapped key.
    EXPECT_EQ(bios_keys(c.input), c.keys) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Keymap, KeysTyped,
    testing::Values(
        // Printable characters with their scan codes, shifted or not.
        Case{"a", bytes("a"), {0x1E61}}, Case{"A", bytes("A"), {0x1E41}}, Case{"1", bytes("1"), {0x0231}},
        Case{"!", bytes("!"), {0x0221}}, Case{"space", bytes(" "), {0x3920}}, Case{"z", bytes("z"), {0x2C7A}},
        Case{"0", bytes("0"), {0x0B30}}, Case{"~", bytes("~"), {0x297E}}, Case{"slash", bytes("/"), {0x352F}},
        Case{"question", bytes("?"), {0x353F}}, Case{"quote", bytes("'"), {0x2827}},
        Case{"braces", bytes("{}"), {0x1A7B, 0x1B7D}}, Case{"pipe", bytes("|"), {0x2B7C}},
        Case{"word", bytes("Hi!"), {0x2348, 0x1769, 0x0221}},
        // Editing and control keys.
        Case{"Enter", bytes("\r"), {0x1C0D}}, Case{"keypad Enter", {term_key(KEY_ENTER)}, {0x1C0D}},
        Case{"lone Esc", bytes("\x1b"), {0x011B}}, Case{"DEL is Backspace", bytes("\x7f"), {0x0E08}},
        Case{"Ctrl-H is Backspace", bytes("\b"), {0x0E08}},
        Case{"curses Backspace", {term_key(KEY_BACKSPACE)}, {0x0E08}}, Case{"Tab", bytes("\t"), {0x0F09}},
        Case{"Shift-Tab", {term_key(KEY_BTAB)}, {0x0F00}}, Case{"Ctrl-C", bytes("\x03"), {0x2E03}},
        Case{"Ctrl-A", bytes("\x01"), {0x1E01}}, Case{"Ctrl-Z", bytes("\x1a"), {0x2C1A}},
        Case{"Ctrl-X", bytes("\x18"), {0x2D18}}, Case{"Ctrl-J", bytes("\n"), {0x240A}},
        // Function and cursor keys as curses decodes them.
        Case{"F1", {term_key(KEY_F(1))}, {0x3B00}}, Case{"F10", {term_key(KEY_F(10))}, {0x4400}},
        Case{"F12", {term_key(KEY_F(12))}, {0x8600}}, Case{"Shift-F1", {term_key(KEY_F(13))}, {0x5400}},
        Case{"Ctrl-F10", {term_key(KEY_F(34))}, {0x6700}}, Case{"Alt-F2 (xterm)", {term_key(KEY_F(50))}, {0x6900}},
        Case{"arrows",
             {term_key(KEY_UP), term_key(KEY_DOWN), term_key(KEY_LEFT), term_key(KEY_RIGHT)},
             {0x4800, 0x5000, 0x4B00, 0x4D00}},
        Case{"Home End PgUp PgDn Ins Del",
             {term_key(KEY_HOME), term_key(KEY_END), term_key(KEY_PPAGE), term_key(KEY_NPAGE), term_key(KEY_IC),
              term_key(KEY_DC)},
             {0x4700, 0x4F00, 0x4900, 0x5100, 0x5200, 0x5300}},
        // Meta arrives as ESC and the letter.
        Case{"Alt-x", bytes("\x1bx"), {0x2D00}}, Case{"Alt-X", bytes("\x1bX"), {0x2D00}},
        Case{"Alt-H", bytes("\x1bh"), {0x2300}}, Case{"Alt-N", bytes("\x1bn"), {0x3100}},
        Case{"Alt-Q", bytes("\x1bq"), {0x1000}},
        Case{"Alt-A",
             bytes("\x1b"
                   "a"),
             {0x1E00}},
        Case{"Alt-Z", bytes("\x1bz"), {0x2C00}},
        Case{"Alt-1",
             bytes("\x1b"
                   "1"),
             {0x7800}},
        Case{"Alt-0",
             bytes("\x1b"
                   "0"),
             {0x8100}},
        Case{"Alt-F3 as ESC F3", {term_char(0x1B), term_key(KEY_F(3))}, {0x6A00}},
        Case{"Esc then Enter", bytes("\x1b\r"), {0x011B, 0x1C0D}},
        Case{"Esc twice", bytes("\x1b\x1b"), {0x011B, 0x011B}}, Case{"Esc Esc x", bytes("\x1b\x1bx"), {0x011B, 0x2D00}},
        Case{"Alt-O alone", bytes("\x1bO"), {0x1800}},
        // Sequences curses did not know, as the terminal sent them.
        Case{"CSI arrows", bytes("\x1b[A\x1b[B\x1b[C\x1b[D"), {0x4800, 0x5000, 0x4D00, 0x4B00}},
        Case{"SS3 arrows and F1-F4", bytes("\x1bOA\x1bOP\x1bOS"), {0x4800, 0x3B00, 0x3E00}},
        Case{"Home and End, three ways",
             bytes("\x1b[H\x1bOH\x1b[1~\x1b[F\x1bOF\x1b[4~"),
             {0x4700, 0x4700, 0x4700, 0x4F00, 0x4F00, 0x4F00}},
        Case{"Ins Del PgUp PgDn", bytes("\x1b[2~\x1b[3~\x1b[5~\x1b[6~"), {0x5200, 0x5300, 0x4900, 0x5100}},
        Case{"F5-F10",
             bytes("\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~"),
             {0x3F00, 0x4000, 0x4100, 0x4200, 0x4300, 0x4400}},
        Case{"Linux console F1 and F5", bytes("\x1b[[A\x1b[[E"), {0x3B00, 0x3F00}},
        Case{"modified arrow is the arrow", bytes("\x1b[1;5A"), {0x4800}},
        Case{"unknown sequence dropped, keys around it kept", bytes("a\x1b[99~b"), {0x1E61, 0x3062}},
        Case{"cut-off sequence is Esc and what was typed", bytes("\x1b[1"), {0x011B, 0x1A5B, 0x0231}},
        // Characters of the PC's set typed on a Unicode terminal; others have no key.
        Case{"e acute", {term_char(0xE9)}, {0x0082}}, Case{"pound sign", {term_char(0xA3)}, {0x009C}},
        Case{"no PC character", {term_char(0x4E2D)}, {}}, Case{"unknown curses key", {term_key(KEY_F(63))}, {}}),
    [](const testing::TestParamInfo<Case> &param) {
        std::string name;
        for (const char *p = param.param.what; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name + "_" + std::to_string(param.index);
    });

} // namespace
