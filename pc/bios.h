// The ROM BIOS services the door uses: INT 10h on an 80x25 text page, INT 16h on a 15-key buffer, and
// the timer's INT 08h.
#pragma once

#include <cstdint>
#include <string>

#include "pc/pc.h"

namespace pc {

class Machine;

constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_COLS = 80;
constexpr uint8_t ATTR_NORMAL = 0x07;
constexpr int KEY_BUFFER_SIZE = 15;
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = ATTR_NORMAL;
};

// The text page (display page 0) and what INT 10h does to it. Only page 0 exists: the page number in BH
// is ignored, so a program that names another page draws on page 0.
class VideoBios {
public:
    explicit VideoBios(Machine &machine);
    void reset(); // blank page in attribute 07h, cursor at the top left

    Cell cells[SCREEN_ROWS][SCREEN_COLS];
    uint8_t cursor_row = 0, cursor_col = 0;
    // Bumped on every change of the page or the cursor, so a console knows when to redraw.
    uint64_t version = 0;

    // The row's characters as CP437 bytes, trailing blanks kept.
    std::string row_bytes(int row) const;

    // The ROM handler installed at vector 10h.
    static void int10(pc_regs &r);

    // The services themselves (also used by the handler). Positions outside the page are clamped to it;
    // a scroll window is clipped to the page and does nothing when it is empty.
    void set_cursor(int row, int col);
    void scroll_up(int lines, uint8_t attr, int top, int left, int bottom, int right);
    void write_char_attr(uint8_t ch, uint8_t attr, unsigned count);
    void teletype(uint8_t ch);
    void write_string(const uint8_t *text, unsigned count, uint8_t attr, int row, int col, bool move_cursor);

    // What 03h reports in CX: the colour adapter's underline cursor, scan lines 6 to 7.
    static constexpr uint16_t CURSOR_SHAPE = 0x0607;

private:
    void line_feed();
    Machine &m_;
};

// The keyboard buffer: (scan code, character) pairs as AX values, 15 at most.
class KeyboardBios {
public:
    explicit KeyboardBios(Machine &machine);
    void reset();

    // A key typed: false (and a beep) when the buffer is full.
    bool push(uint16_t key);
    int count() const { return count_; }
    uint16_t peek() const; // 0 when empty
    uint16_t pop();        // 0 when empty

    // Ctrl-Break seen since the last check (INT 1Bh sets it, DOS's Ctrl-C check clears it).
    bool break_flag = false;

    // The timer words of the BIOS data area: the tick count at 0040:006Ch (ticks since power-on, wrapping
    // to 0 after TICKS_PER_DAY) and the midnight flag at 0040:0070h that the wrap sets. INT 08h keeps them.
    uint32_t tick_count = 0;
    uint8_t midnight = 0;

    // The ROM handler installed at vector 16h.
    static void int16(pc_regs &r);

private:
    Machine &m_;
    uint16_t keys_[KEY_BUFFER_SIZE] = {};
    int head_ = 0, count_ = 0;
};

// The ROM's INT 08h: count the tick (the BIOS count at 0040:006Ch, with its midnight wrap), call INT 1Ch,
// send the EOI.
void bios_int08(pc_regs &r);
// Its counter (pc_set_tick_counter): n ticks counted and ended at once, while INT 1Ch is the ROM's own.
uint16_t bios_count_ticks(uint16_t n);
// The ROM's INT 1Ch: nothing.
void bios_int1c(pc_regs &r);
// A handler for vectors that nothing has taken.
void bios_unused_vector(pc_regs &r);
// The ROM's handler behind the vector of an IRQ level that nothing has taken: the level, found in
// service, is masked in the 8259 and ended; not in service (a spurious IRQ7), it does nothing.
pc_vector bios_unexpected_irq(int level);

} // namespace pc
