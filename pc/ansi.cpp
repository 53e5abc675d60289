// The ANSI console driver: what DOS character output becomes on the local screen. Every effect on the
// screen is an INT 10h call through the vector table, never a write to the page, so that a program's
// hooks on 10h (a text window kept clear of a status line) hold for ANSI output too.
#include <algorithm>
#include <cstdio>

#include "pc/machine.h"

namespace pc {

namespace {

constexpr uint8_t BEL = 0x07;
constexpr uint8_t BS = 0x08;
constexpr uint8_t LF = 0x0A;
constexpr uint8_t CR = 0x0D;
constexpr uint8_t ESC = 0x1B;

constexpr int LAST_ROW = SCREEN_ROWS - 1;
constexpr int LAST_COL = SCREEN_COLS - 1;

// ANSI colour n (red 1, green 2, ...) is BIOS colour ANSI_TO_BIOS[n] (blue 1, green 2, red 4, ...).
// The table is its own inverse.
constexpr uint8_t ANSI_TO_BIOS[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint8_t DEFAULT_FG = 7, DEFAULT_BG = 0;
constexpr uint8_t ATTR_BRIGHT = 0x08, ATTR_BLINK = 0x80;

enum Sgr {
    SGR_RESET = 0,
    SGR_BOLD = 1,
    SGR_BLINK = 5,
    SGR_REVERSE = 7,
    SGR_NORMAL_INTENSITY = 22,
    SGR_BLINK_OFF = 25,
    SGR_REVERSE_OFF = 27,
    SGR_FG_FIRST = 30,
    SGR_FG_LAST = 37,
    SGR_FG_DEFAULT = 39,
    SGR_BG_FIRST = 40,
    SGR_BG_LAST = 47,
    SGR_BG_DEFAULT = 49,
};

bool parameter_byte(uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool final_byte(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

} // namespace

AnsiDriver::AnsiDriver(Machine &machine) : m_(machine) {}

void AnsiDriver::reset() {
    state_ = TEXT;
    nparams_ = 0;
    private_ = false;
    fg_ = DEFAULT_FG;
    bg_ = DEFAULT_BG;
    bold_ = blink_ = reverse_ = false;
    update_attribute();
    saved_row_ = saved_col_ = 0;
}

void AnsiDriver::put(uint8_t byte) {
    switch (state_) {
    case TEXT: text(byte); break;
    case ESCAPE:
        if (byte == '[') {
            state_ = CSI;
            nparams_ = 0;
            std::fill(std::begin(params_), std::end(params_), 0);
            private_ = false;
        } else if (byte != ESC) {
            // Not a sequence this driver knows: the ESC is dropped and the byte shown as it is.
            state_ = TEXT;
            text(byte);
        }
        break;
    case CSI: csi_byte(byte); break;
    }
}

void AnsiDriver::text(uint8_t byte) {
    int row, col;
    switch (byte) {
    case ESC: state_ = ESCAPE; return;
    case CR:
        get_cursor(row, col);
        set_cursor(row, 0);
        return;
    case BS:
        get_cursor(row, col);
        if (col > 0) set_cursor(row, col - 1);
        return;
    case LF: // through the teletype, so that a hook keeping a window sees the line feed as one
    case BEL: teletype(byte); return;
    default: break;
    }
    pc_regs r;
    r.set_ah(VIDEO_WRITE_CHAR_ATTR);
    r.set_al(byte);
    r.set_bh(0);
    r.set_bl(attr_);
    r.cx = 1;
    bios(r);
    get_cursor(row, col);
    if (col < LAST_COL) {
        set_cursor(row, col + 1);
    } else if (row < LAST_ROW) {
        set_cursor(row + 1, 0);
    } else {
        set_cursor(row, 0);
        teletype(LF);
    }
}

void AnsiDriver::csi_byte(uint8_t byte) {
    if (final_byte(byte)) {
        state_ = TEXT;
        if (!private_) csi_final(byte);
        return;
    }
    if (!parameter_byte(byte)) {
        // A control code or anything else inside a sequence ends it unfinished; the byte itself then
        // counts as ordinary output (an ESC starts a new sequence).
        state_ = TEXT;
        text(byte);
        return;
    }
    if (byte >= '0' && byte <= '9') {
        if (nparams_ == 0) nparams_ = 1;
        int n = nparams_ - 1;
        if (n < MAX_PARAMS) params_[n] = std::min(params_[n] * 10 + (byte - '0'), MAX_VALUE);
    } else if (byte == ';') {
        if (nparams_ == 0) nparams_ = 1;
        if (nparams_ <= MAX_PARAMS) ++nparams_; // one past the last kept: further values are dropped
    } else {
        private_ = true; // '?', '<', '=', '>', ':': private or sub-parameter forms
    }
}

int AnsiDriver::count_param(int n, int fallback) const {
    if (n >= std::min(nparams_, MAX_PARAMS) || params_[n] == 0) return fallback;
    return params_[n];
}

void AnsiDriver::csi_final(uint8_t final) {
    int row, col;
    switch (final) {
    case 'm': select_graphic_rendition(); break;
    case 'J':
        clear(0, 0, LAST_ROW, LAST_COL);
        set_cursor(0, 0);
        break;
    case 'K':
        get_cursor(row, col);
        if (count_param(0, 0) == 1) clear(row, 0, row, col);
        else if (count_param(0, 0) == 2) clear(row, 0, row, LAST_COL);
        else clear(row, col, row, LAST_COL);
        break;
    case 'A':
        get_cursor(row, col);
        set_cursor(std::max(row - count_param(0), 0), col);
        break;
    case 'B':
        get_cursor(row, col);
        set_cursor(std::min(row + count_param(0), LAST_ROW), col);
        break;
    case 'C':
        get_cursor(row, col);
        set_cursor(row, std::min(col + count_param(0), LAST_COL));
        break;
    case 'D':
        get_cursor(row, col);
        set_cursor(row, std::max(col - count_param(0), 0));
        break;
    case 'H':
    case 'f': set_cursor(std::min(count_param(0), SCREEN_ROWS) - 1, std::min(count_param(1), SCREEN_COLS) - 1); break;
    case 's':
        get_cursor(row, col);
        saved_row_ = uint8_t(row);
        saved_col_ = uint8_t(col);
        break;
    case 'u': set_cursor(saved_row_, saved_col_); break;
    case 'n':
        if (count_param(0, 0) == 6) report_cursor();
        break;
    default: break; // modes and the rest: ignored
    }
}

void AnsiDriver::select_graphic_rendition() {
    int n = std::min(nparams_, MAX_PARAMS);
    if (n == 0) n = 1; // ESC [ m is ESC [ 0 m
    for (int i = 0; i < n; ++i) {
        int v = params_[i];
        if (v == SGR_RESET) {
            fg_ = DEFAULT_FG;
            bg_ = DEFAULT_BG;
            bold_ = blink_ = reverse_ = false;
        } else if (v == SGR_BOLD) {
            bold_ = true;
        } else if (v == SGR_BLINK) {
            blink_ = true;
        } else if (v == SGR_REVERSE) {
            reverse_ = true;
        } else if (v == SGR_NORMAL_INTENSITY) {
            bold_ = false;
        } else if (v == SGR_BLINK_OFF) {
            blink_ = false;
        } else if (v == SGR_REVERSE_OFF) {
            reverse_ = false;
        } else if (v >= SGR_FG_FIRST && v <= SGR_FG_LAST) {
            fg_ = ANSI_TO_BIOS[v - SGR_FG_FIRST];
        } else if (v == SGR_FG_DEFAULT) {
            fg_ = DEFAULT_FG;
        } else if (v >= SGR_BG_FIRST && v <= SGR_BG_LAST) {
            bg_ = ANSI_TO_BIOS[v - SGR_BG_FIRST];
        } else if (v == SGR_BG_DEFAULT) {
            bg_ = DEFAULT_BG;
        }
    }
    update_attribute();
}

void AnsiDriver::update_attribute() {
    uint8_t fg = reverse_ ? bg_ : fg_;
    uint8_t bg = reverse_ ? fg_ : bg_;
    attr_ = uint8_t(fg | (bg << 4) | (bold_ ? ATTR_BRIGHT : 0) | (blink_ ? ATTR_BLINK : 0));
}

void AnsiDriver::report_cursor() {
    // The answer is typed into the keyboard buffer, where the program reads it as keys. What does not fit
    // is lost, as any key would be.
    int row, col;
    get_cursor(row, col);
    char reply[16];
    int len = std::snprintf(reply, sizeof reply, "\x1b[%d;%dR", row + 1, col + 1);
    for (int i = 0; i < len && i < int(sizeof reply); ++i) m_.keyboard.push(uint8_t(reply[i]));
}

void AnsiDriver::bios(pc_regs &r) { m_.interrupt(INT_VIDEO, r); }

void AnsiDriver::get_cursor(int &row, int &col) {
    pc_regs r;
    r.set_ah(VIDEO_GET_CURSOR);
    r.set_bh(0);
    bios(r);
    row = std::min<int>(r.dh(), LAST_ROW);
    col = std::min<int>(r.dl(), LAST_COL);
}

void AnsiDriver::set_cursor(int row, int col) {
    pc_regs r;
    r.set_ah(VIDEO_SET_CURSOR);
    r.set_bh(0);
    r.set_dh(uint8_t(row));
    r.set_dl(uint8_t(col));
    bios(r);
}

void AnsiDriver::teletype(uint8_t byte) {
    pc_regs r;
    r.set_ah(VIDEO_TELETYPE);
    r.set_al(byte);
    r.set_bh(0);
    bios(r);
}

void AnsiDriver::clear(int top, int left, int bottom, int right) {
    pc_regs r;
    r.set_ah(VIDEO_SCROLL_UP);
    r.set_al(0);
    r.set_bh(attr_);
    r.set_ch(uint8_t(top));
    r.set_cl(uint8_t(left));
    r.set_dh(uint8_t(bottom));
    r.set_dl(uint8_t(right));
    bios(r);
}

} // namespace pc
