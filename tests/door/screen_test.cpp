// The sysop's screen as the BIOS primitives draw it: attributes, the end of a line, the window that
// keeps rows 24 and 25 for the status line, and the keyboard poll.

#include <algorithm>

#include "door/serial/serial.h"
#include "door/sysop/status.h"
#include "tests/door/door_fixture.h"

namespace door_unit {
namespace {

class Screen : public DoorCall {
protected:
    Screen() { local_call(); }
};

TEST_F(Screen, PrintableBytesTakeTheLocalAttributeOthersKeepTheCells) {
    m.video.cells[0][1].attr = 0x1E;
    scr_set_attr(0x4F);
    m.video.cells[0][3].attr = 0x1E;
    scr_putc('A');
    scr_putc(0xB3); // a box-drawing character
    scr_putc(0x7F); // the last of the printable range
    scr_putc(0x80);
    EXPECT_EQ(m.video.cells[0][0].ch, 'A');
    EXPECT_EQ(attr(0, 0), 0x4F);
    EXPECT_EQ(m.video.cells[0][1].ch, 0xB3);
    EXPECT_EQ(attr(0, 1), 0x1E);
    EXPECT_EQ(m.video.cells[0][2].ch, 0x7F);
    EXPECT_EQ(attr(0, 2), 0x4F);
    EXPECT_EQ(m.video.cells[0][3].ch, 0x80);
    EXPECT_EQ(attr(0, 3), 0x1E);
}

TEST_F(Screen, WritingInTheLastColumnStartsTheNextLine) {
    scr_gotoxy(5, 80);
    scr_putc('x');
    EXPECT_EQ(scr_row(), 6);
    EXPECT_EQ(scr_col(), 1);
    // A whole row of 80 characters fills the row and no more.
    scr_puts(std::string(80, 'r').c_str());
    EXPECT_EQ(row(5), std::string(80, 'r'));
    EXPECT_EQ(scr_row(), 7);
    EXPECT_EQ(scr_col(), 1);
}

pc_vector below_program_hook = nullptr;
int program_hook_char_writes = 0;
void program_video_hook(pc_regs &r) {
    if (r.ah() == VIDEO_WRITE_CHAR_ATTR) ++program_hook_char_writes;
    below_program_hook(r);
}

// Strings written while only the library watches the video vector leave the page, the attributes and
// the cursor as they are when a program's hook over it sees every character.
TEST_F(Screen, StringsLeaveThePageAsTheyDoCharacterByCharacter) {
    struct Case {
        int row, col;
        bool status;
        const char *text;
    } cases[] = {
        {1, 1, false,
         "plain text, then \xB3 box \x07"
         "bell\r\nnext line"},
        {3, 70, false, "across the last column and on to the next row"},
        {3, 79, false, "ab"},
        {23, 60, false, "on the window's bottom row, past its end and then \n a line feed"},
        {24, 60, true, "the status line runs from row 24 on to row 25 at its last column"},
        {25, 5, true, "xy\bz"},
    };
    for (const Case &c : cases) {
        pc::Cell pages[2][pc::SCREEN_ROWS][pc::SCREEN_COLS];
        int cursors[2][2];
        int writes[2];
        for (int hooked = 0; hooked < 2; ++hooked) {
            for (int r = 0; r < pc::SCREEN_ROWS; ++r)
                for (int col = 0; col < pc::SCREEN_COLS; ++col) m.video.cells[r][col] = {uint8_t('A' + r), 0x07};
            program_hook_char_writes = 0;
            if (hooked) {
                below_program_hook = get_vector(INT_VIDEO);
                set_vector(INT_VIDEO, program_video_hook);
            }
            if (c.status) {
                scr_window_full();
                status_drawing = 1;
            }
            scr_gotoxy(int16_t(c.row), int16_t(c.col));
            scr_set_attr(0x1E);
            scr_puts(c.text);
            cursors[hooked][0] = scr_row();
            cursors[hooked][1] = scr_col();
            if (c.status) {
                status_drawing = 0;
                scr_window_restore();
            }
            if (hooked) set_vector(INT_VIDEO, below_program_hook);
            writes[hooked] = program_hook_char_writes;
            std::copy(&m.video.cells[0][0], &m.video.cells[0][0] + pc::SCREEN_ROWS * pc::SCREEN_COLS,
                      &pages[hooked][0][0]);
        }
        SCOPED_TRACE(c.text);
        int plain = 0;
        for (const char *p = c.text; *p; ++p) plain += uint8_t(*p) >= 0x20 && uint8_t(*p) <= 0x7F;
        EXPECT_EQ(writes[1], plain) << "the program's hook sees the characters one by one";
        EXPECT_EQ(cursors[0][0], cursors[1][0]);
        EXPECT_EQ(cursors[0][1], cursors[1][1]);
        for (int r = 0; r < pc::SCREEN_ROWS; ++r)
            for (int col = 0; col < pc::SCREEN_COLS; ++col) {
                EXPECT_EQ(pages[0][r][col].ch, pages[1][r][col].ch) << r << "," << col;
                EXPECT_EQ(pages[0][r][col].attr, pages[1][r][col].attr) << r << "," << col;
            }
    }
}

TEST_F(Screen, WhileTheStatusLineIsDrawnTheLastColumnLeadsToRow25) {
    scr_window_full();
    status_drawing = 1;
    scr_gotoxy(24, 80);
    scr_putc('x');
    EXPECT_EQ(scr_row(), 25);
    EXPECT_EQ(scr_col(), 1);
    status_drawing = 0;
}

TEST_F(Screen, MovingBelowTheWindowScrollsItAndKeepsTheStatusRows) {
    m.video.cells[0][0].ch = 'T';
    m.video.cells[1][0].ch = 'U';
    m.video.cells[23][0].ch = 'S';
    scr_gotoxy(24, 1);
    EXPECT_EQ(scr_row(), 23);
    EXPECT_EQ(scr_col(), 1);
    EXPECT_EQ(row(0), "U");
    EXPECT_EQ(row(23), "S");
}

TEST_F(Screen, WindowOpensForTheStatusLineAndClosesAboveIt) {
    scr_window_full();
    EXPECT_EQ(window_bottom, 24);
    EXPECT_EQ(scr_row(), 23);
    scr_gotoxy(25, 10);
    scr_window_restore();
    EXPECT_EQ(window_bottom, 22);
    EXPECT_EQ(scr_row(), 23);
    EXPECT_EQ(scr_col(), 10);
}

TEST_F(Screen, ClearBlanksAllRowsAndLeavesTheWindowOpen) {
    m.video.cells[24][79].ch = 'S';
    m.video.cells[0][0] = {'A', 0x4F};
    status_refresh_flag = 0;
    scr_clear();
    EXPECT_EQ(harness::page_text(m), std::string(25, '\n'));
    EXPECT_EQ(attr(0, 0), 0x07);
    EXPECT_EQ(window_bottom, 24);
    EXPECT_EQ(status_refresh_flag, 1);
    EXPECT_EQ(scr_row(), 1);
}

TEST_F(Screen, KeyboardPollTellsOrdinaryFromExtendedKeys) {
    m.keyboard.push(harness::ascii_key('q'));
    m.keyboard.push(0x4800); // cursor up
    EXPECT_EQ(kbd_poll(), 1);
    EXPECT_EQ(kbd_last_key(), 'q');
    EXPECT_EQ(extended_pending, 0);
    EXPECT_EQ(kbd_poll(), 2);
    EXPECT_EQ(kbd_last_key(), 0x4800);
    EXPECT_EQ(extended_key, 0x4800);
    EXPECT_EQ(extended_pending, 1);
    EXPECT_EQ(kbd_poll(), 0);
    EXPECT_EQ(kbd_last_key(), 0);
    EXPECT_EQ(extended_pending, 0);
}

TEST_F(Screen, AnyLocalKeyRestartsTheIdleClock) {
    for (uint16_t key : {harness::ascii_key('a'), uint16_t(0x4B00)}) {
        tick_state.idle_minutes = 3;
        tick_state.idle_seconds = 20;
        m.keyboard.push(key);
        kbd_poll();
        EXPECT_EQ(tick_state.idle_minutes, 0);
        EXPECT_EQ(tick_state.idle_seconds, 0);
    }
}

} // namespace
} // namespace door_unit
