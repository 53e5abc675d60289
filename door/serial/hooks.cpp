// The video, DOS and Ctrl-C hooks. The first two keep every line of console output inside the text
// window, so the status line below it is never scrolled away, whoever writes: the library through the
// BIOS, DOS and its console driver, or a program run from the shell. They use only the window bounds,
// the local attribute and the saved vectors, since they run on behalf of any caller.

#include "door/lifecycle/flags.h"
#include "door/local/screen.h"
#include "door/serial/serial.h"

namespace {

constexpr uint8_t BELL = 0x07, BACKSPACE = 0x08, LINE_FEED = 0x0A, CARRIAGE_RETURN = 0x0D;
constexpr uint8_t BLANK_ATTRIBUTE = 0x07; // light grey on black
constexpr uint16_t STDOUT_HANDLE = 1, STDERR_HANDLE = 2;

// Page 0's cursor, asked of the BIOS behind the hook.
pc_regs cursor() {
    pc_regs c;
    c.set_ah(VIDEO_GET_CURSOR);
    c.set_bh(0);
    com_saved.video_vector(c);
    return c;
}

uint8_t cursor_row() { return cursor().dh(); }

// Scrolls the window up by one line; the caller's registers are not touched.
void scroll_window() {
    pc_regs s;
    s.set_ah(VIDEO_SCROLL_UP);
    s.set_al(1);
    s.set_bh(BLANK_ATTRIBUTE);
    s.set_ch(window_top);
    s.set_cl(window_left);
    s.set_dh(window_bottom);
    s.set_dl(window_right);
    com_saved.video_vector(s);
}

// A line feed on the window's bottom row, or below it, scrolls the window instead of the screen; the
// cursor keeps its row and column. True when the line feed was taken here.
bool line_feed_kept_in_window() {
    if (cursor_row() < window_bottom) return false;
    scroll_window();
    return true;
}

// A character that the teletype draws in the window's last column would wrap the cursor onto the row
// below the window, the status line's. Here it is drawn in its cell's attribute, and the wrap is a
// carriage return and a line feed kept in the window. True when the character was taken here.
bool wrap_kept_in_window(uint8_t ch) {
    if (ch == BELL || ch == BACKSPACE || ch == LINE_FEED || ch == CARRIAGE_RETURN) return false;
    pc_regs at = cursor();
    if (at.dl() < window_right || at.dh() < window_bottom) return false;
    pc_regs cell;
    cell.set_ah(VIDEO_READ_CHAR_ATTR);
    cell.set_bh(0);
    com_saved.video_vector(cell);
    pc_regs draw;
    draw.set_ah(VIDEO_WRITE_CHAR_ATTR);
    draw.set_al(ch);
    draw.set_bh(0);
    draw.set_bl(cell.ah());
    draw.cx = 1;
    com_saved.video_vector(draw);
    pc_regs home;
    home.set_ah(VIDEO_SET_CURSOR);
    home.set_bh(0);
    home.set_dh(at.dh());
    home.set_dl(window_left);
    com_saved.video_vector(home);
    scroll_window();
    return true;
}

bool plain(uint8_t ch) { return ch != BELL && ch != BACKSPACE && ch != LINE_FEED && ch != CARRIAGE_RETURN; }

// A string that stays on one row of the window, ending before its last column, goes to the BIOS as it is.
bool string_fits_window(const pc_regs &r) {
    if (r.dh() < window_top || r.dh() > window_bottom || r.dl() < window_left) return false;
    if (r.dl() + r.cx > window_right) return false;
    const uint8_t *text = static_cast<const uint8_t *>(r.ptr);
    for (uint16_t i = 0; i < r.cx; ++i)
        if (!plain(text[i])) return false;
    return true;
}

// Any other string is drawn a character at a time through this hook, so its wraps and line feeds stay in
// the window: each character in BL, then the teletype to act on it or to move past it.
void write_string_in_window(const pc_regs &r) {
    pc_regs saved = cursor();
    pc_regs at;
    at.set_ah(VIDEO_SET_CURSOR);
    at.dx = r.dx;
    video_hook(at);
    const uint8_t *text = static_cast<const uint8_t *>(r.ptr);
    for (uint16_t i = 0; i < r.cx; ++i) {
        if (plain(text[i])) {
            pc_regs draw;
            draw.set_ah(VIDEO_WRITE_CHAR_ATTR);
            draw.set_al(text[i]);
            draw.set_bl(r.bl());
            draw.cx = 1;
            com_saved.video_vector(draw);
        }
        pc_regs step;
        step.set_ah(VIDEO_TELETYPE);
        step.set_al(text[i]);
        video_hook(step);
    }
    if ((r.al() & 1) == 0) {
        pc_regs back;
        back.set_ah(VIDEO_SET_CURSOR);
        back.dx = saved.dx;
        com_saved.video_vector(back);
    }
}

} // namespace

void video_hook(pc_regs &r) {
    switch (r.ah()) {
    case VIDEO_WRITE_STRING:
        if (r.ptr && !string_fits_window(r)) {
            write_string_in_window(r);
            r.set_cf(false);
            return;
        }
        break;
    case VIDEO_TELETYPE:
        if (r.al() == LINE_FEED ? line_feed_kept_in_window() : wrap_kept_in_window(r.al())) {
            r.set_cf(false);
            return;
        }
        break;
    case VIDEO_SCROLL_UP:
        if (r.dh() >= window_bottom) r.set_dh(window_bottom);
        break;
    case VIDEO_WRITE_CHAR_ATTR: local_attribute = r.bl(); break;
    case VIDEO_SET_CURSOR:
        if (r.dh() > window_bottom) {
            scroll_window();
            r.set_dh(window_bottom);
        }
        break;
    default: break;
    }
    com_saved.video_vector(r);
}

void dos_hook(pc_regs &r) {
    if (r.ah() == DOS_DISPLAY_CHAR) {
        if (r.dl() == LINE_FEED) {
            pc_regs c;
            c.set_ah(VIDEO_GET_CURSOR);
            c.set_bh(0);
            pc_int(INT_VIDEO, c);
            if (c.dh() >= window_bottom) {
                scroll_window();
                r.set_cf(false);
                return;
            }
        }
    } else if (r.ah() == DOS_SET_VECTOR && r.al() == INT_VIDEO) {
        com_saved.video_hook_on_top = r.vec == video_hook;
    } else if (r.ah() == DOS_WRITE && (r.bx == STDOUT_HANDLE || r.bx == STDERR_HANDLE) && (r.cx == 0 || r.ptr)) {
        // Byte by byte through the character function, which comes back through this hook, so that
        // line feeds stay in the window; standard error thereby goes to standard output.
        const uint8_t *bytes = static_cast<const uint8_t *>(r.ptr);
        for (uint16_t i = 0; i < r.cx; ++i) {
            pc_regs c;
            c.set_ah(DOS_DISPLAY_CHAR);
            c.set_dl(bytes[i]);
            pc_int(INT_DOS, c);
        }
        r.ax = r.cx;
        r.set_cf(false);
        return;
    }
    com_saved.dos_vector(r);
}

void break_hook(pc_regs &) { call_ending = 1; }

pc_vector get_vector(uint8_t n) {
    pc_regs r;
    r.set_ah(DOS_GET_VECTOR);
    r.set_al(n);
    pc_int(INT_DOS, r);
    return r.vec;
}

void set_vector(uint8_t n, pc_vector handler) {
    pc_regs r;
    r.set_ah(DOS_SET_VECTOR);
    r.set_al(n);
    r.vec = handler;
    pc_int(INT_DOS, r);
}
