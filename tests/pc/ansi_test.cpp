// The ANSI console driver as the local screen shows it: colours, clears and cursor moves, and that it
// does all of it through INT 10h so that a program's hooks there see it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pc/machine.h"

namespace {

using pc::Machine;

class AnsiConsole : public ::testing::Test {
protected:
    void show(const std::string &s) {
        for (unsigned char c : s) m.ansi.put(c);
    }
    void gotoxy(int row, int col) {
        pc_regs r;
        r.set_ah(VIDEO_SET_CURSOR);
        r.set_dh(uint8_t(row));
        r.set_dl(uint8_t(col));
        pc_int(INT_VIDEO, r);
    }
    std::string cursor() { return std::to_string(m.video.cursor_row) + "," + std::to_string(m.video.cursor_col); }
    void fill_page(uint8_t attr = 0x07) {
        for (int row = 0; row < pc::SCREEN_ROWS; ++row)
            for (int col = 0; col < pc::SCREEN_COLS; ++col) m.video.cells[row][col] = {uint8_t('A' + row), attr};
    }
    std::string keys() {
        std::string out;
        while (m.keyboard.count()) out += char(m.keyboard.pop() & 0xFF);
        return out;
    }
    const pc::Cell &cell(int row, int col) { return m.video.cells[row][col]; }

    Machine m;
};

struct SgrCase {
    const char *sequence;
    uint8_t attribute;
};

TEST_F(AnsiConsole, ColourSequencesGiveThePcAttribute) {
    const SgrCase cases[] = {
        {"\x1b[1;33;40m", 0x0E},         // yellow
        {"\x1b[0;31;47m", 0x74},         // red on light grey
        {"\x1b[1m\x1b[34;40;40m", 0x09}, // blue keeps a bold set before
        {"\x1b[0;32;40m", 0x02},         // green
        {"\x1b[0;36;40m", 0x03},         // cyan
        {"\x1b[1;35;40m", 0x0D},         // light magenta
        {"\x1b[1;30;40m", 0x08},         // dark grey
        {"\x1b[0;30;47m", 0x70},         // black on light grey
        {"\x1b[1;5;37;44m", 0x9F},       // blinking white on blue
        {"\x1b[1;33;44m\x1b[m", 0x07},   // no parameter is a reset
        {"\x1b[0m", 0x07},
        {"\x1b[7m", 0x70},                   // reverse
        {"\x1b[31;42m\x1b[7m", 0x42},        // reverse swaps the colours
        {"\x1b[1;5;7m\x1b[22;25;27m", 0x07}, // each switched off again
        {"\x1b[33;44m\x1b[39;49m", 0x07},    // default colours
        {"\x1b[31;99;42;3;38m", 0x24},       // unknown values are ignored
        {"\x1b[1;31m\x1b[32m", 0x0A},        // a colour alone keeps the intensity
    };
    for (const SgrCase &c : cases) {
        m.ansi.reset();
        show(c.sequence);
        EXPECT_EQ(m.ansi.attribute(), c.attribute) << testing::PrintToString(std::string(c.sequence));
    }
}

TEST_F(AnsiConsole, TextIsDrawnInTheCurrentColoursAndAdvancesTheCursor) {
    gotoxy(3, 10);
    show("\x1b[1;33;40mHi\x1b[0;31;47m!\x01");
    EXPECT_EQ(m.video.row_bytes(3).substr(10, 4), "Hi!\x01");
    EXPECT_EQ(cell(3, 10).attr, 0x0E);
    EXPECT_EQ(cell(3, 11).attr, 0x0E);
    EXPECT_EQ(cell(3, 12).attr, 0x74);
    EXPECT_EQ(cell(3, 13).attr, 0x74) << "control codes other than CR LF BS BEL are shown as glyphs";
    EXPECT_EQ(cursor(), "3,14");
}

TEST_F(AnsiConsole, TextWrapsAtColumnEightyAndScrollsAtTheBottom) {
    gotoxy(5, 79);
    show("ab");
    EXPECT_EQ(cell(5, 79).ch, 'a');
    EXPECT_EQ(cell(6, 0).ch, 'b');
    EXPECT_EQ(cursor(), "6,1");

    fill_page();
    gotoxy(24, 79);
    show("yz");
    EXPECT_EQ(m.video.row_bytes(0), std::string(80, 'B')) << "the page scrolled once";
    EXPECT_EQ(cell(23, 79).ch, 'y');
    EXPECT_EQ(m.video.row_bytes(24).substr(0, 2), "z ");
    EXPECT_EQ(cursor(), "24,1");
}

TEST_F(AnsiConsole, ControlCodesMoveTheCursor) {
    struct BellCounter : pc::Console {
        int bells = 0;
        void bell() override { ++bells; }
    } console;
    m.set_console(&console);
    gotoxy(4, 0);
    show("abc\b");
    EXPECT_EQ(cursor(), "4,2");
    EXPECT_EQ(m.video.row_bytes(4).substr(0, 3), "abc") << "backspace does not erase";
    show("\r\b");
    EXPECT_EQ(cursor(), "4,0") << "backspace stops at the left edge";
    show("xy\n");
    EXPECT_EQ(cursor(), "5,2") << "line feed keeps the column";
    show("\a");
    EXPECT_EQ(console.bells, 1);
    EXPECT_EQ(cursor(), "5,2");
    fill_page();
    gotoxy(24, 3);
    show("\n");
    EXPECT_EQ(m.video.row_bytes(0), std::string(80, 'B')) << "line feed on the last row scrolls";
    EXPECT_EQ(cursor(), "24,3");
    m.set_console(nullptr);
}

TEST_F(AnsiConsole, ClearScreenBlanksThePageInTheCurrentColoursAndHomesTheCursor) {
    for (const char *clear : {"\x1b[2J", "\x1b[J", "\x1b[0J"}) {
        fill_page(0x4E);
        gotoxy(12, 34);
        show(std::string("\x1b[0;37;44m") + clear);
        for (int row = 0; row < 25; ++row)
            for (int col = 0; col < 80; ++col) {
                ASSERT_EQ(cell(row, col).ch, ' ') << clear << " " << row << "," << col;
                ASSERT_EQ(cell(row, col).attr, 0x17) << clear << " " << row << "," << col;
            }
        EXPECT_EQ(cursor(), "0,0");
    }
}

TEST_F(AnsiConsole, ClearToEndOfLineLeavesTheRestOfThePage) {
    fill_page();
    gotoxy(5, 10);
    show("\x1b[0;31;40m\x1b[K");
    EXPECT_EQ(m.video.row_bytes(5), std::string(10, 'F') + std::string(70, ' '));
    EXPECT_EQ(cell(5, 9).attr, 0x07);
    EXPECT_EQ(cell(5, 10).attr, 0x04);
    EXPECT_EQ(cell(5, 79).attr, 0x04);
    EXPECT_EQ(m.video.row_bytes(4), std::string(80, 'E'));
    EXPECT_EQ(m.video.row_bytes(6), std::string(80, 'G'));
    EXPECT_EQ(cursor(), "5,10");
}

struct MoveCase {
    const char *sequence;
    const char *cursor; // from 10,10
};

TEST_F(AnsiConsole, CursorMovesStopAtTheEdgesOfTheScreen) {
    const MoveCase cases[] = {
        {"\x1b[5A", "5,10"},       {"\x1b[99A", "0,10"},     {"\x1b[A", "9,10"},
        {"\x1b[0A", "9,10"},       {"\x1b[3B", "13,10"},     {"\x1b[99B", "24,10"},
        {"\x1b[4C", "10,14"},      {"\x1b[99C", "10,79"},    {"\x1b[2D", "10,8"},
        {"\x1b[99D", "10,0"},      {"\x1b[H", "0,0"},        {"\x1b[5;20H", "4,19"},
        {"\x1b[;20f", "0,19"},     {"\x1b[5H", "4,0"},       {"\x1b[0;0H", "0,0"},
        {"\x1b[99;999H", "24,79"}, {"\x1b[25;80f", "24,79"}, {"\x1b[99999999999B", "24,10"},
    };
    for (const MoveCase &c : cases) {
        gotoxy(10, 10);
        show(c.sequence);
        EXPECT_EQ(cursor(), c.cursor) << testing::PrintToString(std::string(c.sequence));
    }
}

TEST_F(AnsiConsole, SavedPositionComesBack) {
    gotoxy(3, 4);
    show("\x1b[s\x1b[20;60Hxyz\x1b[u");
    EXPECT_EQ(cursor(), "3,4");
}

TEST_F(AnsiConsole, PositionReportArrivesAsKeys) {
    gotoxy(4, 9);
    show("\x1b[6n");
    EXPECT_EQ(keys(), "\x1b[5;10R");
    gotoxy(24, 79);
    show("\x1b[6n");
    EXPECT_EQ(keys(), "\x1b[25;80R");
    show("\x1b[5n");
    EXPECT_EQ(keys(), "") << "only 6n is answered";
}

// A hook on vector 10h that counts the functions it sees and passes every call on.
pc_vector saved_video = nullptr;
int video_calls[256];
void counting_video_hook(pc_regs &r) {
    ++video_calls[r.ah()];
    saved_video(r);
}

// A hook that keeps rows 23 and 24 out of every scroll, as a program with a status line does.
void window_video_hook(pc_regs &r) {
    if (r.ah() == VIDEO_SCROLL_UP && r.dh() > 22) r.set_dh(22);
    saved_video(r);
}

TEST_F(AnsiConsole, AllScreenWorkGoesThroughTheVideoInterrupt) {
    std::memset(video_calls, 0, sizeof video_calls);
    saved_video = m.vector(INT_VIDEO);
    m.set_vector(INT_VIDEO, counting_video_hook);
    show("ab\r\n\a\x1b[2J\x1b[K\x1b[3B\b");
    m.set_vector(INT_VIDEO, saved_video);
    EXPECT_EQ(video_calls[VIDEO_WRITE_CHAR_ATTR], 2); // a, b
    EXPECT_EQ(video_calls[VIDEO_TELETYPE], 2);        // LF, BEL
    EXPECT_EQ(video_calls[VIDEO_SCROLL_UP], 2);       // J, K
    EXPECT_GE(video_calls[VIDEO_SET_CURSOR], 5);      // a, b, CR, J's home, B (the BS at column 0 moves nothing)
}

TEST_F(AnsiConsole, AHookOnTheVideoInterruptKeepsTheStatusLineThroughAClear) {
    fill_page();
    saved_video = m.vector(INT_VIDEO);
    m.set_vector(INT_VIDEO, window_video_hook);
    show("\x1b[2J");
    m.set_vector(INT_VIDEO, saved_video);
    EXPECT_EQ(m.video.row_bytes(22), std::string(80, ' '));
    EXPECT_EQ(m.video.row_bytes(23), std::string(80, 'X'));
    EXPECT_EQ(m.video.row_bytes(24), std::string(80, 'Y'));
}

TEST_F(AnsiConsole, BrokenSequencesNeverLoseTheTextAfterThem) {
    gotoxy(0, 0);
    show("\x1b[12\rok"); // a control code ends the sequence and still acts
    EXPECT_EQ(m.video.row_bytes(0).substr(0, 3), "ok ");
    gotoxy(1, 0);
    show("\x1b[3\x1b[1mB"); // a new ESC starts over
    EXPECT_EQ(cell(1, 0).ch, 'B');
    EXPECT_EQ(cell(1, 0).attr, 0x0F);
    gotoxy(2, 0);
    show("\x1bXY"); // not a sequence: the ESC is dropped
    EXPECT_EQ(m.video.row_bytes(2).substr(0, 3), "XY ");
    gotoxy(3, 0);
    show("\x1b[?25h\x1b[=7l\x1b[>1;2mZ"); // other dialects are read to their end and ignored
    EXPECT_EQ(m.video.row_bytes(3).substr(0, 2), "Z ");
    EXPECT_EQ(cell(3, 0).attr, 0x0F);
}

TEST_F(AnsiConsole, OverlongSequencesAreCappedAndHarmless) {
    show("\x1b[" + std::string(200, '9') + "m");
    EXPECT_EQ(m.ansi.attribute(), 0x07);
    std::string many = "\x1b[";
    for (int i = 0; i < 40; ++i) many += "1;";
    show(many + "31m"); // parameters past the sixteenth are dropped
    EXPECT_EQ(m.ansi.attribute(), 0x0F);
    show("\x1b[" + std::string(5000, ';') + "H");
    EXPECT_EQ(cursor(), "0,0");

    // Any byte stream leaves the driver and the page in a sound state.
    uint32_t seed = 12345;
    const char alphabet[] = "\x1b[;0123456789?mJKABCDHfsun\r\n\b\a x\xff";
    for (int i = 0; i < 200000; ++i) {
        seed = seed * 1103515245u + 12345u;
        m.ansi.put(uint8_t(alphabet[(seed >> 16) % (sizeof alphabet - 1)]));
        while (m.keyboard.count()) m.keyboard.pop();
    }
    EXPECT_LT(m.video.cursor_row, pc::SCREEN_ROWS);
    EXPECT_LT(m.video.cursor_col, pc::SCREEN_COLS);
    show("\x1b[0m\x1b[2J\x1b[1;1Hdone");
    EXPECT_EQ(m.video.row_bytes(0).substr(0, 5), "done ");
}

} // namespace
