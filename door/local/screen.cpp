// The BIOS video and keyboard primitives. Every video call is for display page 0 and goes through
// interrupt 10h, and so through the library's video hook while it is installed.

#include "door/local/screen.h"
#include "door/interrupts.h"

#include "door/io/input.h"
#include "door/lifecycle/reset.h"
#include "door/serial/serial.h"
#include "door/sysop/sysop.h"
#include "pc/pc.h"

#include <algorithm>

uint8_t window_top = 0;
uint8_t window_left = 0;
uint8_t window_bottom = WINDOW_BOTTOM_WITH_STATUS;
uint8_t window_right = 79;
uint8_t local_attribute = 0;

int16_t last_key = 0;
int16_t extended_key = 0;
int16_t extended_pending = 0;

namespace {

constexpr uint8_t VIDEO_PAGE = 0;
constexpr uint8_t LAST_COLUMN = 79;
constexpr uint8_t BLANK_ATTRIBUTE = 0x07;
constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;
constexpr uint8_t CTRL_C = 0x03;

uint8_t *work_buffer = nullptr;

void video(pc_regs &r) { pc_int(INT_VIDEO, r); }

void read_cursor(uint8_t &row, uint8_t &col) {
    pc_regs r;
    r.set_ah(VIDEO_GET_CURSOR);
    r.set_bh(VIDEO_PAGE);
    video(r);
    row = r.dh();
    col = r.dl();
}

void set_cursor(uint8_t row, uint8_t col) {
    pc_regs r;
    r.set_ah(VIDEO_SET_CURSOR);
    r.set_bh(VIDEO_PAGE);
    r.set_dh(row);
    r.set_dl(col);
    video(r);
}

// The hooks may read window_bottom at any moment, even from inside the timer interrupt.
void set_window_bottom(uint8_t row) {
    interrupts_off held;
    window_bottom = row;
}

} // namespace

void scr_gotoxy(int16_t row, int16_t col) { set_cursor(uint8_t(row - 1), uint8_t(col - 1)); }

int16_t scr_row() {
    uint8_t row, col;
    read_cursor(row, col);
    return int16_t(row + 1);
}

int16_t scr_col() {
    uint8_t row, col;
    read_cursor(row, col);
    return int16_t(col + 1);
}

void scr_set_attr(int16_t attr) { local_attribute = uint8_t(attr & 0xFF); }

int16_t scr_get_attr() { return local_attribute; }

void scr_window_full() {
    set_window_bottom(WINDOW_BOTTOM_FULL);
    set_cursor(WINDOW_BOTTOM_WITH_STATUS, 0);
}

void scr_window_restore() {
    uint8_t row, col;
    read_cursor(row, col);
    if (row > WINDOW_BOTTOM_WITH_STATUS) {
        row = WINDOW_BOTTOM_WITH_STATUS;
        set_cursor(row, col);
    }
    set_window_bottom(row);
}

void scr_clear() {
    scr_window_full();
    set_cursor(0, 0);
    pc_regs r;
    r.set_ah(VIDEO_SCROLL_UP);
    r.set_al(0); // 0 lines: blank the whole area
    r.set_bh(BLANK_ATTRIBUTE);
    r.cx = 0x0000;
    r.set_dh(24);
    r.set_dl(LAST_COLUMN);
    video(r);
    status_refresh_flag = 1;
}

void scr_putc(uint8_t c) {
    // Control bytes and the upper half of the character set go through the teletype, which acts on bell,
    // backspace, CR and LF and draws the rest in the attribute the cell already has.
    if (c >= 0x20 && c <= 0x7F) scr_put_attr_char(c);
    else scr_teletype(c);
}

namespace {

bool plain_char(uint8_t c) { return c >= 0x20 && c <= 0x7F; }

// Plain characters that end before the row's last column, on a row inside the window, come out of
// scr_put_attr_char as cells in the local attribute and the cursor after them, and nothing else. While
// the library's own hook is the only one on the video vector they are written with one call; a hook of
// a program's sees each character as it always has. The result: how many were written, 0 when the next
// character is to go the usual way.
size_t put_plain_run(const char *s) {
    size_t run = 0;
    while (plain_char(uint8_t(s[run]))) ++run;
    if (run < 2 || com_saved.video_hook_on_top != 1) return 0;
    uint8_t row, col;
    read_cursor(row, col);
    if (row > window_bottom || col >= LAST_COLUMN - 1) return 0;
    run = std::min<size_t>(run, size_t(LAST_COLUMN - col));
    pc_regs r;
    r.set_ah(VIDEO_WRITE_STRING);
    r.set_al(1); // the cursor moves on past the string
    r.set_bh(VIDEO_PAGE);
    r.set_bl(local_attribute);
    r.cx = uint16_t(run);
    r.set_dh(row);
    r.set_dl(col);
    r.ptr = const_cast<char *>(s);
    video(r);
    return run;
}

} // namespace

void scr_puts(const char *s) {
    while (*s) {
        size_t run = put_plain_run(s);
        if (run) {
            s += run;
        } else {
            scr_putc(uint8_t(*s++));
        }
    }
}

void scr_puts_dos(const char *s) {
    for (; *s; ++s) {
        pc_regs r;
        r.set_ah(DOS_DISPLAY_CHAR);
        r.set_dl(uint8_t(*s));
        pc_int(INT_DOS, r);
    }
}

void scr_teletype(uint8_t c) {
    pc_regs r;
    r.set_ah(VIDEO_TELETYPE);
    r.set_al(c);
    r.set_bh(VIDEO_PAGE);
    video(r);
}

void scr_put_attr_char(uint8_t c) {
    scr_write_char(c);
    scr_advance();
}

void scr_advance() {
    uint8_t row, col;
    read_cursor(row, col);
    ++col;
    if (col <= LAST_COLUMN) set_cursor(row, col);
    else if (status_drawing == 0) scr_newline();
    else scr_gotoxy(25, 1); // the status line goes on at the start of its second row
}

void scr_newline() {
    scr_teletype(CR);
    scr_teletype(LF);
}

void scr_repeat(uint8_t c, int16_t count) {
    for (int16_t i = 0; i < count; ++i) scr_put_attr_char(c);
}

uint8_t scr_read_char() {
    pc_regs r;
    r.set_ah(VIDEO_READ_CHAR_ATTR);
    r.set_bh(VIDEO_PAGE);
    video(r);
    return r.al();
}

void scr_write_char(uint8_t c) {
    pc_regs r;
    r.set_ah(VIDEO_WRITE_CHAR_ATTR);
    r.set_al(c);
    r.set_bh(VIDEO_PAGE);
    r.set_bl(local_attribute);
    r.cx = 1;
    video(r);
}

void work_buffer_set(uint8_t *buffer) { work_buffer = buffer; }

uint8_t *work_buffer_get() { return work_buffer; }

int16_t kbd_poll() {
    extended_key = 0;
    extended_pending = 0;

    pc_regs r;
    r.set_ah(KEYBOARD_STATUS);
    pc_int(INT_KEYBOARD, r);
    if (r.zf()) {
        last_key = 0;
        return 0;
    }

    r = pc_regs{};
    r.set_ah(KEYBOARD_READ);
    pc_int(INT_KEYBOARD, r);
    uint8_t character = r.al();
    uint8_t scan = r.ah();

    if (character == CTRL_C) {
        // The door reads the keyboard through the BIOS, where DOS never sees a Ctrl-C: the poll asks
        // for the Ctrl-C interrupt itself, as DOS would, and the key goes no further.
        last_key = 0;
        tick_reset_idle();
        pc_regs b;
        pc_int(INT_CTRL_C, b);
        return 0;
    }
    if (character != 0) {
        last_key = character;
        tick_reset_idle();
        return 1;
    }

    int16_t k = int16_t(uint16_t(scan) << 8);
    extended_key = k;
    extended_pending = 1;
    if (sysop_hotkey(k) == 1) {
        extended_key = 0;
        extended_pending = 0;
        key_source = KEY_SOURCE_LOCAL;
        last_key = 0;
        tick_reset_idle();
        return 0;
    }
    last_key = k;
    tick_reset_idle();
    return 2;
}

int16_t kbd_last_key() { return last_key; }

void screen_reset() {
    window_top = 0;
    window_left = 0;
    window_bottom = WINDOW_BOTTOM_WITH_STATUS;
    window_right = 79;
    local_attribute = 0;
    last_key = 0;
    extended_key = 0;
    extended_pending = 0;
    work_buffer = nullptr;
}
