// The video, DOS and Ctrl-C hooks as the sysop sees them: console output of anyone stays in the text
// window above the status line, and Ctrl-C asks for the end of the call.

#include <cstring>

#include "door/local/screen.h"
#include "tests/serial/serial_fixture.h"

namespace serial_test {
namespace {

class Hooks : public SerialCall {
protected:
    Hooks() {
        caller_info.local_mode = 1;
        com_open(0);
        // Every row shows its own letter, so that scrolling is visible.
        for (int r = 0; r < pc::SCREEN_ROWS; ++r)
            for (int c = 0; c < pc::SCREEN_COLS; ++c) m.video.cells[r][c].ch = uint8_t('A' + r);
    }
    ~Hooks() override { com_close(); }

    void cursor(int row, int col) { m.video.set_cursor(row, col); }
    void video(uint8_t ah, uint8_t al, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
        pc_regs r;
        r.ax = uint16_t(ah << 8 | al);
        r.bx = bx;
        r.cx = cx;
        r.dx = dx;
        pc_int(0x10, r);
        last = r;
    }
    void dos_char(uint8_t c) {
        pc_regs r;
        r.set_ah(0x02);
        r.set_dl(c);
        pc_int(0x21, r);
        last = r;
    }
    void dos_write(uint16_t handle, const char *text) {
        pc_regs r;
        r.set_ah(0x40);
        r.bx = handle;
        r.cx = uint16_t(std::strlen(text));
        r.ptr = const_cast<char *>(text);
        pc_int(0x21, r);
        last = r;
    }
    char row_letter(int row) { return char(m.video.cells[row][40].ch); }
    // Rows 0-21 moved up by one, row 22 blank, the status rows 23 and 24 untouched.
    void expect_window_scrolled_once() {
        for (int r = 0; r < 22; ++r) EXPECT_EQ(row_letter(r), char('A' + r + 1)) << "row " << r;
        EXPECT_EQ(harness::page_row(m, 22), "");
        EXPECT_EQ(harness::page_attr(m, 22, 0), 0x07) << "the new line is light grey on black";
        EXPECT_EQ(row_letter(23), 'A' + 23);
        EXPECT_EQ(row_letter(24), 'A' + 24);
    }
    void expect_nothing_scrolled() {
        for (int r = 0; r < pc::SCREEN_ROWS; ++r) EXPECT_EQ(row_letter(r), char('A' + r)) << "row " << r;
    }
    pc_regs last;
};

TEST_F(Hooks, AStringWrappingOrFeedingLinesAtTheWindowBottomScrollsOnlyTheWindow) {
    std::string text = "xyz\n";
    pc_regs r;
    r.set_ah(VIDEO_WRITE_STRING);
    r.set_al(1);
    r.set_bl(0x1E);
    r.cx = uint16_t(text.size());
    r.dx = uint16_t(22 << 8 | 78);
    r.ptr = text.data();
    pc_int(0x10, r);
    // The wrap after "y" and the line feed each scroll the window once.
    EXPECT_EQ(m.video.cells[20][78].ch, 'x');
    EXPECT_EQ(m.video.cells[20][79].ch, 'y');
    EXPECT_EQ(harness::page_attr(m, 20, 79), 0x1E);
    EXPECT_EQ(m.video.cells[21][0].ch, 'z');
    EXPECT_EQ(harness::page_attr(m, 21, 0), 0x1E);
    EXPECT_EQ(harness::page_row(m, 22), "");
    EXPECT_EQ(row_letter(23), 'A' + 23);
    EXPECT_EQ(row_letter(24), 'A' + 24);
    EXPECT_EQ(m.video.cursor_row, 22);
    EXPECT_EQ(m.video.cursor_col, 1);
}

TEST_F(Hooks, LineFeedOnTheWindowBottomScrollsOnlyTheWindow) {
    cursor(22, 5);
    video(0x0E, 0x0A);
    expect_window_scrolled_once();
    EXPECT_EQ(m.video.cursor_row, 22);
    EXPECT_EQ(m.video.cursor_col, 5);
    EXPECT_FALSE(last.cf());
}

TEST_F(Hooks, LineFeedInsideTheWindowMovesDown) {
    cursor(10, 5);
    video(0x0E, 0x0A);
    expect_nothing_scrolled();
    EXPECT_EQ(m.video.cursor_row, 11);
}

TEST_F(Hooks, LineFeedBelowTheWindowScrollsItAndLeavesTheCursor) {
    cursor(24, 7);
    video(0x0E, 0x0A);
    expect_window_scrolled_once();
    EXPECT_EQ(m.video.cursor_row, 24);
    EXPECT_EQ(m.video.cursor_col, 7);
}

TEST_F(Hooks, ClearingTheWholeScreenSparesTheStatusLine) {
    video(0x06, 0, 0x0700, 0x0000, 0x184F);
    for (int r = 0; r <= 22; ++r) EXPECT_EQ(harness::page_row(m, r), "") << "row " << r;
    EXPECT_EQ(row_letter(23), 'A' + 23);
    EXPECT_EQ(row_letter(24), 'A' + 24);
}

TEST_F(Hooks, CursorBelowTheWindowLandsOnItsBottomRow) {
    video(0x02, 0, 0, 0, 0x1703); // row 23, column 3
    expect_window_scrolled_once();
    EXPECT_EQ(m.video.cursor_row, 22);
    EXPECT_EQ(m.video.cursor_col, 3);

    video(0x02, 0, 0, 0, 0x1604); // row 22 is inside
    EXPECT_EQ(m.video.cursor_row, 22);
    EXPECT_EQ(m.video.cursor_col, 4);
    EXPECT_EQ(harness::page_row(m, 22), "");
}

TEST_F(Hooks, WriteCharacterKeepsTheLocalAttribute) {
    video(0x09, 'x', 0x001E, 1);
    EXPECT_EQ(local_attribute, 0x1E);
}

TEST_F(Hooks, DosLineFeedOnTheWindowBottomScrollsOnlyTheWindow) {
    cursor(22, 5);
    dos_char('\n');
    expect_window_scrolled_once();
    EXPECT_EQ(m.video.cursor_row, 22);
    EXPECT_EQ(m.video.cursor_col, 5);
    EXPECT_FALSE(last.cf());
    dos_char('z');
    EXPECT_EQ(m.video.cells[22][5].ch, 'z');
}

TEST_F(Hooks, ProgramOutputToStdoutAndStderrStaysInTheWindow) {
    for (uint16_t handle : {1, 2}) {
        SCOPED_TRACE(handle);
        cursor(22, 0);
        dos_write(handle, "one\r\ntwo\r\n");
        EXPECT_EQ(last.ax, 10);
        EXPECT_FALSE(last.cf());
        EXPECT_EQ(m.video.cursor_row, 22);
        EXPECT_EQ(harness::page_row(m, 20).substr(0, 3), "one");
        EXPECT_EQ(harness::page_row(m, 21).substr(0, 3), "two");
        EXPECT_EQ(row_letter(23), 'A' + 23);
        EXPECT_EQ(row_letter(24), 'A' + 24);
    }
}

TEST_F(Hooks, WriteToAnotherHandleIsDosBusiness) {
    dos_write(9, "x"); // not open
    EXPECT_TRUE(last.cf());
    expect_nothing_scrolled();
}

TEST_F(Hooks, FullWindowScrollsTheWholeScreen) {
    window_bottom = 24;
    cursor(24, 0);
    video(0x0E, 0x0A);
    for (int r = 0; r < 24; ++r) EXPECT_EQ(row_letter(r), char('A' + r + 1));
    EXPECT_EQ(harness::page_row(m, 24), "");
    window_bottom = 22;
}

TEST_F(Hooks, CtrlCDuringOutputEndsTheCallAndOutputGoesOn) {
    m.keyboard.push(harness::KEY_CTRL_C);
    cursor(5, 0);
    dos_char('a');
    EXPECT_EQ(call_ending, 1);
    dos_char('b');
    EXPECT_EQ(m.video.cells[5][0].ch, 'a');
    EXPECT_EQ(m.video.cells[6][0].ch, 'b'); // after DOS's "^C" and its new line
}

} // namespace
} // namespace serial_test
