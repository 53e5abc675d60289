// INT 10h on the 80x25 colour text page: cursor, scroll, read and write of cells, and the teletype.
#include <algorithm>

#include "pc/machine.h"

namespace pc {

namespace {

constexpr uint8_t BEL = 0x07;
constexpr uint8_t BS = 0x08;
constexpr uint8_t LF = 0x0A;
constexpr uint8_t CR = 0x0D;

constexpr int LAST_ROW = SCREEN_ROWS - 1;
constexpr int LAST_COL = SCREEN_COLS - 1;

} // namespace

VideoBios::VideoBios(Machine &machine) : m_(machine) {}

void VideoBios::reset() {
    for (auto &row : cells)
        for (auto &cell : row) cell = Cell{};
    cursor_row = 0;
    cursor_col = 0;
    ++version;
}

std::string VideoBios::row_bytes(int row) const {
    if (row < 0 || row >= SCREEN_ROWS) return {};
    std::string out(SCREEN_COLS, ' ');
    for (int col = 0; col < SCREEN_COLS; ++col) out[col] = char(cells[row][col].ch);
    return out;
}

void VideoBios::set_cursor(int row, int col) {
    // The real adapter would put the cursor off the page; here it stays on it, so that nothing a program
    // asks for can write outside the page.
    row = std::clamp(row, 0, LAST_ROW);
    col = std::clamp(col, 0, LAST_COL);
    if (row == cursor_row && col == cursor_col) return;
    cursor_row = uint8_t(row);
    cursor_col = uint8_t(col);
    ++version;
}

void VideoBios::scroll_up(int lines, uint8_t attr, int top, int left, int bottom, int right) {
    top = std::max(top, 0);
    left = std::max(left, 0);
    bottom = std::min(bottom, LAST_ROW);
    right = std::min(right, LAST_COL);
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    if (lines <= 0 || lines > height) lines = height; // 0 blanks the whole window
    // Row by row, each moved whole (the rows of a window do not overlap), then the rows left blank.
    size_t width = size_t(right - left + 1);
    for (int row = top; row + lines <= bottom; ++row) std::copy_n(&cells[row + lines][left], width, &cells[row][left]);
    for (int row = std::max(top, bottom - lines + 1); row <= bottom; ++row)
        std::fill_n(&cells[row][left], width, Cell{' ', attr});
    ++version;
}

void VideoBios::write_char_attr(uint8_t ch, uint8_t attr, unsigned count) {
    // Runs on across rows from the cursor, as the adapter's memory does, but never past the page.
    unsigned room = unsigned((SCREEN_ROWS - cursor_row) * SCREEN_COLS - cursor_col);
    count = std::min(count, room);
    for (unsigned i = 0; i < count; ++i) {
        unsigned at = cursor_col + i;
        cells[cursor_row + at / SCREEN_COLS][at % SCREEN_COLS] = Cell{ch, attr};
    }
    if (count) ++version;
}

void VideoBios::line_feed() {
    if (cursor_row < LAST_ROW) {
        ++cursor_row;
        return;
    }
    // The ROM fills the new bottom line with the attribute of the cell the cursor stands on.
    scroll_up(1, cells[cursor_row][cursor_col].attr, 0, 0, LAST_ROW, LAST_COL);
}

void VideoBios::teletype(uint8_t ch) {
    switch (ch) {
    case BEL:
        if (Console *console = m_.console()) console->bell();
        return;
    case BS:
        if (cursor_col == 0) return;
        --cursor_col;
        break;
    case CR: cursor_col = 0; break;
    case LF: line_feed(); break;
    default:
        cells[cursor_row][cursor_col].ch = ch;
        if (++cursor_col == SCREEN_COLS) {
            cursor_col = 0;
            line_feed();
        }
        break;
    }
    ++version;
}

void VideoBios::write_string(const uint8_t *text, unsigned count, uint8_t attr, int row, int col, bool move_cursor) {
    uint8_t saved_row = cursor_row, saved_col = cursor_col;
    cursor_row = uint8_t(std::clamp(row, 0, LAST_ROW));
    cursor_col = uint8_t(std::clamp(col, 0, LAST_COL));
    for (unsigned i = 0; i < count; ++i) {
        uint8_t ch = text[i];
        if (ch == BEL || ch == BS || ch == CR || ch == LF) {
            teletype(ch);
            continue;
        }
        cells[cursor_row][cursor_col] = Cell{ch, attr};
        if (++cursor_col == SCREEN_COLS) {
            cursor_col = 0;
            line_feed();
        }
    }
    if (!move_cursor) {
        cursor_row = saved_row;
        cursor_col = saved_col;
    }
    ++version;
}

void VideoBios::int10(pc_regs &r) {
    VideoBios &v = Machine::current().video;
    switch (r.ah()) {
    case VIDEO_SET_CURSOR: v.set_cursor(r.dh(), r.dl()); break;
    case VIDEO_GET_CURSOR:
        r.set_dh(v.cursor_row);
        r.set_dl(v.cursor_col);
        r.cx = CURSOR_SHAPE;
        break;
    case VIDEO_SCROLL_UP: v.scroll_up(r.al(), r.bh(), r.ch(), r.cl(), r.dh(), r.dl()); break;
    case VIDEO_READ_CHAR_ATTR: {
        const Cell &cell = v.cells[v.cursor_row][v.cursor_col];
        r.set_al(cell.ch);
        r.set_ah(cell.attr);
        break;
    }
    case VIDEO_WRITE_CHAR_ATTR: v.write_char_attr(r.al(), r.bl(), r.cx); break;
    case VIDEO_TELETYPE: v.teletype(r.al()); break;
    case VIDEO_WRITE_STRING:
        if (r.ptr) v.write_string(static_cast<const uint8_t *>(r.ptr), r.cx, r.bl(), r.dh(), r.dl(), (r.al() & 1) != 0);
        break;
    default: break; // modes, palettes and pixels: a text-only adapter ignores them
    }
}

} // namespace pc
