#include "host/keymap.h"

#define NCURSES_NOMACROS
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include "host/cp437.h"

namespace host {

namespace {

constexpr int ESC = 0x1B;
constexpr int DEL = 0x7F;

constexpr uint16_t KEY_ESC_AX = 0x011B;
constexpr uint16_t KEY_BACKSPACE_AX = 0x0E08;
constexpr uint16_t KEY_TAB_AX = 0x0F09;
constexpr uint16_t KEY_SHIFT_TAB_AX = 0x0F00;
constexpr uint16_t KEY_ENTER_AX = 0x1C0D;
constexpr uint16_t KEY_UP_AX = 0x4800, KEY_DOWN_AX = 0x5000, KEY_LEFT_AX = 0x4B00, KEY_RIGHT_AX = 0x4D00;
constexpr uint16_t KEY_HOME_AX = 0x4700, KEY_END_AX = 0x4F00, KEY_PGUP_AX = 0x4900, KEY_PGDN_AX = 0x5100;
constexpr uint16_t KEY_INS_AX = 0x5200, KEY_DEL_AX = 0x5300, KEY_CENTER_AX = 0x4C00;

// Scan codes of the US layout's printable characters, 20h to 7Eh (shifted and unshifted alike).
constexpr uint8_t PRINTABLE_SCAN[0x5F] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35, // ' '-'/'
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35, // '0'-'?'
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, // '@'-'O'
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C, // 'P'-'_'
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, // '`'-'o'
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,       // 'p'-'~'
};

uint8_t printable_scan(int c) { return PRINTABLE_SCAN[c - 0x20]; }

bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// F1-F10 3B00h-4400h, F11 and F12 8500h and 8600h; the shifted, Ctrl and Alt rows likewise.
uint16_t function_key(int n, uint16_t f1, uint16_t f11) {
    if (n >= 1 && n <= 10) return uint16_t(f1 + ((n - 1) << 8));
    if (n == 11 || n == 12) return uint16_t(f11 + ((n - 11) << 8));
    return 0;
}

uint16_t control_char(int c) {
    switch (c) {
    case 0: return 0x0300; // Ctrl-@ is Ctrl-2
    case '\b': return KEY_BACKSPACE_AX;
    case '\t': return KEY_TAB_AX;
    case '\r': return KEY_ENTER_AX;
    case ESC: return KEY_ESC_AX;
    case 0x1C: return 0x2B1C;                                    // Ctrl-backslash
    case 0x1D: return 0x1B1D;                                    // Ctrl-]
    case 0x1E: return 0x071E;                                    // Ctrl-^ (Ctrl-6)
    case 0x1F: return 0x0C1F;                                    // Ctrl-_ (Ctrl-minus)
    default: return uint16_t(printable_scan(c + 0x40) << 8 | c); // Ctrl-letter
    }
}

uint16_t curses_key(int k) {
    // xterm's terminfo numbers the modified function keys on: F13-F24 are Shift-F1 to F12, F25-F36 Ctrl,
    // F49-F60 Alt.
    if (k >= KEY_F(1) && k <= KEY_F(12)) return function_key(k - KEY_F0, 0x3B00, 0x8500);
    if (k >= KEY_F(13) && k <= KEY_F(24)) return function_key(k - KEY_F(12), 0x5400, 0x8700);
    if (k >= KEY_F(25) && k <= KEY_F(36)) return function_key(k - KEY_F(24), 0x5E00, 0x8900);
    if (k >= KEY_F(49) && k <= KEY_F(60)) return function_key(k - KEY_F(48), 0x6800, 0x8B00);
    switch (k) {
    case KEY_UP: return KEY_UP_AX;
    case KEY_DOWN: return KEY_DOWN_AX;
    case KEY_LEFT: return KEY_LEFT_AX;
    case KEY_RIGHT: return KEY_RIGHT_AX;
    case KEY_HOME:
    case KEY_A1: return KEY_HOME_AX;
    case KEY_END:
    case KEY_C1: return KEY_END_AX;
    case KEY_PPAGE:
    case KEY_A3: return KEY_PGUP_AX;
    case KEY_NPAGE:
    case KEY_C3: return KEY_PGDN_AX;
    case KEY_B2: return KEY_CENTER_AX;
    case KEY_IC: return KEY_INS_AX;
    case KEY_DC: return KEY_DEL_AX;
    case KEY_BACKSPACE: return KEY_BACKSPACE_AX;
    case KEY_ENTER: return KEY_ENTER_AX;
    case KEY_BTAB: return KEY_SHIFT_TAB_AX;
    default: return 0;
    }
}

// The final byte of ESC [ ... with its first number (0 when none).
uint16_t csi_key(int number, int final) {
    switch (final) {
    case 'A': return KEY_UP_AX;
    case 'B': return KEY_DOWN_AX;
    case 'C': return KEY_RIGHT_AX;
    case 'D': return KEY_LEFT_AX;
    case 'E': return KEY_CENTER_AX;
    case 'H': return KEY_HOME_AX;
    case 'F': return KEY_END_AX;
    case 'Z': return KEY_SHIFT_TAB_AX;
    case 'P': return 0x3B00; // ESC [ 1 ; m P and friends: F1-F4 with modifiers
    case 'Q': return 0x3C00;
    case 'R': return 0x3D00;
    case 'S': return 0x3E00;
    case '~':
        switch (number) {
        case 1:
        case 7: return KEY_HOME_AX;
        case 2: return KEY_INS_AX;
        case 3: return KEY_DEL_AX;
        case 4:
        case 8: return KEY_END_AX;
        case 5: return KEY_PGUP_AX;
        case 6: return KEY_PGDN_AX;
        case 11:
        case 12:
        case 13:
        case 14:
        case 15: return uint16_t(0x3B00 + ((number - 11) << 8));
        case 17:
        case 18:
        case 19:
        case 20:
        case 21: return uint16_t(0x4000 + ((number - 17) << 8));
        case 23: return 0x8500;
        case 24: return 0x8600;
        default: return 0;
        }
    default: return 0;
    }
}

uint16_t ss3_key(int final) {
    switch (final) {
    case 'A': return KEY_UP_AX;
    case 'B': return KEY_DOWN_AX;
    case 'C': return KEY_RIGHT_AX;
    case 'D': return KEY_LEFT_AX;
    case 'E': return KEY_CENTER_AX;
    case 'H': return KEY_HOME_AX;
    case 'F': return KEY_END_AX;
    case 'M': return KEY_ENTER_AX;
    case 'P': return 0x3B00;
    case 'Q': return 0x3C00;
    case 'R': return 0x3D00;
    case 'S': return 0x3E00;
    default: return 0;
    }
}

bool is_char(const TermInput &in, int c) { return !in.key && in.code == c; }

// A terminal sequence starting at batch[i] (the ESC). On success, i is moved past it and key holds the
// BIOS key (0 for a sequence with no PC key, which is then dropped).
bool terminal_sequence(const std::vector<TermInput> &batch, size_t &i, uint16_t &key) {
    size_t j = i + 1;
    if (j >= batch.size() || batch[j].key) return false;
    if (batch[j].code == 'O') {
        if (j + 1 >= batch.size() || batch[j + 1].key) return false;
        uint16_t k = ss3_key(batch[j + 1].code);
        if (!k) return false;
        key = k;
        i = j + 2;
        return true;
    }
    if (batch[j].code != '[') return false;
    ++j;
    // The Linux console's F1-F5: ESC [ [ A to E.
    if (j + 1 < batch.size() && is_char(batch[j], '[') && !batch[j + 1].key && batch[j + 1].code >= 'A' &&
        batch[j + 1].code <= 'E') {
        key = uint16_t(0x3B00 + ((batch[j + 1].code - 'A') << 8));
        i = j + 2;
        return true;
    }
    int number = 0;
    bool first = true;
    for (; j < batch.size(); ++j) {
        if (batch[j].key) return false;
        int c = batch[j].code;
        if (c >= '0' && c <= '9') {
            if (first && number < 1000) number = number * 10 + (c - '0');
        } else if (c == ';') {
            first = false;
        } else if (c >= 0x20 && c <= 0x3F) {
            // other parameter and intermediate bytes: part of the sequence, no meaning to us
        } else if (c >= 0x40 && c <= 0x7E) {
            key = csi_key(number, c);
            i = j + 1;
            return true;
        } else {
            return false;
        }
    }
    return false;
}

} // namespace

uint16_t bios_key(const TermInput &in) {
    if (in.key) return curses_key(in.code);
    int c = in.code;
    if (c < 0) return 0;
    if (c < 0x20) return control_char(c);
    if (c == DEL) return KEY_BACKSPACE_AX;
    if (c < 0x7F) return uint16_t(printable_scan(c) << 8 | c);
    // A character of the PC's set typed on a Unicode terminal comes as the PC's Alt-keypad entry does:
    // the byte with no scan code.
    int byte = unicode_to_cp437(char32_t(c));
    return byte > 0 ? uint16_t(byte) : 0;
}

uint16_t bios_alt_key(const TermInput &in) {
    if (in.key) {
        if (in.code >= KEY_F(1) && in.code <= KEY_F(12)) return function_key(in.code - KEY_F0, 0x6800, 0x8B00);
        return 0;
    }
    int c = in.code;
    if (is_letter(c)) return uint16_t(printable_scan(c) << 8);
    // Alt-1 to Alt-0, Alt-minus, Alt-equals: 7800h to 8300h.
    if (c >= '1' && c <= '9') return uint16_t(0x7800 + ((c - '1') << 8));
    if (c == '0') return 0x8100;
    if (c == '-') return 0x8200;
    if (c == '=') return 0x8300;
    return 0;
}

std::vector<uint16_t> bios_keys(const std::vector<TermInput> &batch) {
    std::vector<uint16_t> keys;
    for (size_t i = 0; i < batch.size();) {
        if (is_char(batch[i], ESC) && i + 1 < batch.size()) {
            uint16_t k = 0;
            if (terminal_sequence(batch, i, k)) {
                if (k) keys.push_back(k);
                continue;
            }
            k = bios_alt_key(batch[i + 1]);
            if (k) {
                keys.push_back(k);
                i += 2;
                continue;
            }
        }
        uint16_t k = bios_key(batch[i]);
        if (k) keys.push_back(k);
        ++i;
    }
    return keys;
}

} // namespace host
