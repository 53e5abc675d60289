// The caller's terminal in the test kit: an ANSI-BBS screen, and the text a caller reads.
#include <algorithm>
#include <cstdlib>

#include "vorasin/door_test.h"

namespace door_test {

namespace {

constexpr uint8_t ESC = 0x1B;
// ANSI colour numbers (30 + n) to the PC's: red is 4 on the PC, blue 1, and so on.
constexpr uint8_t PC_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// Parser states shared by Screen::put and without_escapes. TEXT has to stay first: state_ starts
// as a plain 0, so a new Screen begins by reading text.
enum { TEXT, ESCAPE, CSI };

} // namespace

// The cell arrays have no initialisers of their own; this fills them with blanks in attribute 7,
// as bg_ is already 0 here.
Screen::Screen() { clear(0, 0, ROWS - 1, COLS - 1); }

// The parser state lives in the object, so an escape sequence split over two feeds is still taken
// whole.
void Screen::feed(const std::string &bytes) {
    for (char c : bytes) put(uint8_t(c));
}

std::string Screen::row(int r) const {
    if (r < 1 || r > ROWS) return "";
    std::string s(chars_[size_t(r - 1)].begin(), chars_[size_t(r - 1)].end());
    // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole string is
    // erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::string Screen::text() const {
    std::string s;
    for (int r = 1; r <= ROWS; ++r) s += row(r) + "\n";
    return s;
}

// 0 marks a position off the screen; a cleared cell holds a space.
char Screen::at(int r, int c) const {
    if (r < 1 || r > ROWS || c < 1 || c > COLS) return 0;
    return chars_[size_t(r - 1)][size_t(c - 1)];
}

uint8_t Screen::attribute(int r, int c) const {
    if (r < 1 || r > ROWS || c < 1 || c > COLS) return 0;
    return attrs_[size_t(r - 1)][size_t(c - 1)];
}

// Clears in reading order, both ends included: clear(2, 5, 4, 9) takes row 2 from column 5, all of
// row 3, and row 4 up to column 9. Positions count from 0.
void Screen::clear(int from_row, int from_col, int to_row, int to_col) {
    for (int r = from_row; r <= to_row; ++r)
        for (int c = (r == from_row ? from_col : 0); c <= (r == to_row ? to_col : COLS - 1); ++c) {
            chars_[size_t(r)][size_t(c)] = ' ';
            // Cleared cells take the current background with foreground 7, leaving out bold, blink
            // and reverse: after ESC[44m the attribute is 1 << 4 | 7 = 17h.
            attrs_[size_t(r)][size_t(c)] = uint8_t(bg_ << 4 | 7);
        }
}

void Screen::line_feed() {
    if (row_ < ROWS - 1) {
        ++row_;
        return;
    }
    // Top to bottom, so that each row is copied up before it is overwritten.
    for (int r = 0; r < ROWS - 1; ++r) {
        chars_[size_t(r)] = chars_[size_t(r + 1)];
        attrs_[size_t(r)] = attrs_[size_t(r + 1)];
    }
    clear(ROWS - 1, 0, ROWS - 1, COLS - 1);
}

void Screen::put(uint8_t b) {
    if (state_ == ESCAPE) {
        state_ = b == '[' ? CSI : TEXT;
        params_.clear();
        return;
    }
    if (state_ == CSI) {
        if (b >= 0x40 && b <= 0x7E) {
            state_ = TEXT;
            csi(b);
        } else if (params_.size() < 64) {
            params_ += char(b);
        }
        return;
    }
    switch (b) {
    case ESC: state_ = ESCAPE; return;
    case '\r': col_ = 0; return;
    case '\n': line_feed(); return;
    case '\b':
        if (col_ > 0) --col_;
        return;
    // Column 10 goes to 16; column 75 would go to 80 and is held at 79.
    case '\t': col_ = std::min(COLS - 1, (col_ / 8 + 1) * 8); return;
    case 0x0C:
        clear(0, 0, ROWS - 1, COLS - 1);
        row_ = col_ = 0;
        return;
    case 0x07:
    case 0x00: return;
    default: break;
    }
    uint8_t fg = uint8_t(fg_ | (bold_ ? 8 : 0)), bg = bg_;
    // The swap comes after bold is added, and the mask below cuts the background to three bits:
    // bright yellow (14) on black reversed is stored as 60h, black on 6.
    if (reverse_) std::swap(fg, bg);
    chars_[size_t(row_)][size_t(col_)] = char(b);
    attrs_[size_t(row_)][size_t(col_)] = uint8_t((blink_ ? 0x80 : 0) | (bg & 7) << 4 | (fg & 0x0F));
    // Wrapping at once keeps col_ within 0 to 79 for the next store; a character in the bottom
    // right cell scrolls the screen.
    if (++col_ == COLS) {
        col_ = 0;
        line_feed();
    }
}

void Screen::csi(uint8_t final) {
    // Private sequences such as ESC[?25l change nothing here.
    if (!params_.empty() && (params_[0] == '?' || params_[0] == '=' || params_[0] == '>')) return;
    int values[16] = {};
    int count = 0;
    bool any = false;
    for (char c : params_) {
        if (c >= '0' && c <= '9') {
            if (count == 0) count = 1;
            // The check stops growth at 99999 at most, so a long run of digits cannot overflow the
            // int.
            if (values[count - 1] < 10000) values[count - 1] = values[count - 1] * 10 + (c - '0');
            any = true;
        } else if (c == ';' && count < 16) {
            if (count == 0) count = 1;
            ++count;
        }
    }
    // A missing or zero parameter becomes the fallback: ESC[A and ESC[0A both move up one row.
    auto n = [&](int i, int fallback) { return i < count && values[i] > 0 ? values[i] : fallback; };
    switch (final) {
    case 'A': row_ = std::max(0, row_ - n(0, 1)); break;
    case 'B': row_ = std::min(ROWS - 1, row_ + n(0, 1)); break;
    case 'C': col_ = std::min(COLS - 1, col_ + n(0, 1)); break;
    case 'D': col_ = std::max(0, col_ - n(0, 1)); break;
    case 'H':
    case 'f':
        // Parameters count from 1, the members from 0: ESC[99;200H lands on row_ 24, col_ 79.
        row_ = std::min(ROWS, n(0, 1)) - 1;
        col_ = std::min(COLS, n(1, 1)) - 1;
        break;
    case 'J':
        if (values[0] == 0 && any) clear(row_, col_, ROWS - 1, COLS - 1);
        else if (!any) clear(row_, col_, ROWS - 1, COLS - 1);
        else if (values[0] == 1) clear(0, 0, row_, col_);
        else if (values[0] == 2) {
            clear(0, 0, ROWS - 1, COLS - 1);
            row_ = col_ = 0; // a BBS terminal homes on ESC[2J
        }
        break;
    case 'K':
        if (values[0] == 1) clear(row_, 0, row_, col_);
        else if (values[0] == 2) clear(row_, 0, row_, COLS - 1);
        else clear(row_, col_, row_, COLS - 1);
        break;
    case 's':
        saved_row_ = row_;
        saved_col_ = col_;
        break;
    case 'u':
        row_ = saved_row_;
        col_ = saved_col_;
        break;
    case 'm':
        // A bare ESC[m has no parameters; counting one makes the loop see values[0], which is 0,
        // and reset.
        if (count == 0) count = 1;
        for (int i = 0; i < count; ++i) {
            int v = values[i];
            if (v == 0) {
                fg_ = 7;
                bg_ = 0;
                bold_ = blink_ = reverse_ = false;
            } else if (v == 1) {
                bold_ = true;
            } else if (v == 22) {
                bold_ = false;
            } else if (v == 5) {
                blink_ = true;
            } else if (v == 25) {
                blink_ = false;
            } else if (v == 7) {
                reverse_ = true;
            } else if (v == 27) {
                reverse_ = false;
            } else if (v >= 30 && v <= 37) {
                // ESC[1;33m gives PC_COLOUR[3] = 6, and put adds 8 for bold: 14, yellow.
                fg_ = PC_COLOUR[v - 30];
            } else if (v == 39) {
                fg_ = 7;
            } else if (v >= 40 && v <= 47) {
                bg_ = PC_COLOUR[v - 40];
            } else if (v == 49) {
                bg_ = 0;
            }
        }
        break;
    default: break;
    }
}

// Follows the same states as Screen::put but keeps control characters such as CR and LF. The state
// starts afresh on each call, so the bytes should not begin in the middle of a sequence.
std::string without_escapes(const std::string &bytes) {
    std::string out;
    int state = TEXT;
    for (char ch : bytes) {
        uint8_t b = uint8_t(ch);
        if (state == ESCAPE) {
            state = b == '[' ? CSI : TEXT;
        } else if (state == CSI) {
            if (b >= 0x40 && b <= 0x7E) state = TEXT;
        } else if (b == ESC) {
            state = ESCAPE;
        } else {
            out += ch;
        }
    }
    return out;
}

} // namespace door_test
