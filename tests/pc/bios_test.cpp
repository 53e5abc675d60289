// The ROM services on a machine with a virtual clock: the text page through INT 10h, the keyboard buffer
// through INT 16h, the timer tick through INT 08h.
#include <gtest/gtest.h>

#include <string>

#include "pc/machine.h"

namespace {

using pc::Machine;

struct BellCounter : pc::Console {
    int bells = 0;
    void bell() override { ++bells; }
};

class VideoBios : public ::testing::Test {
protected:
    pc_regs video(uint8_t ah, uint8_t al = 0, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
        pc_regs r;
        r.ax = uint16_t(ah << 8 | al);
        r.bx = bx;
        r.cx = cx;
        r.dx = dx;
        pc_int(INT_VIDEO, r);
        return r;
    }
    void gotoxy(int row, int col) { video(VIDEO_SET_CURSOR, 0, 0, 0, uint16_t(row << 8 | col)); }
    void type(const std::string &s) {
        for (unsigned char c : s) video(VIDEO_TELETYPE, c);
    }
    // The cursor as INT 10h 03h reports it, as "row,col".
    std::string cursor() {
        pc_regs r = video(VIDEO_GET_CURSOR);
        return std::to_string(r.dh()) + "," + std::to_string(r.dl());
    }
    // Every row labelled with its own letter, so that moved rows can be told apart.
    void fill_page() {
        for (int row = 0; row < pc::SCREEN_ROWS; ++row)
            for (int col = 0; col < pc::SCREEN_COLS; ++col) m.video.cells[row][col] = {uint8_t('A' + row), 0x07};
    }
    const pc::Cell &cell(int row, int col) { return m.video.cells[row][col]; }

    Machine m;
};

TEST_F(VideoBios, TeletypeWrapsAtColumnEightyToTheNextRow) {
    gotoxy(3, 78);
    type("XYZ");
    EXPECT_EQ(cell(3, 78).ch, 'X');
    EXPECT_EQ(cell(3, 79).ch, 'Y');
    EXPECT_EQ(cell(4, 0).ch, 'Z');
    EXPECT_EQ(cursor(), "4,1");
}

TEST_F(VideoBios, WriteStringDrawsInItsAttributeWrapsScrollsAndMovesTheCursorIfAsked) {
    fill_page();
    std::string text = "\bxyz\rQ\nW";
    pc_regs r;
    r.set_ah(VIDEO_WRITE_STRING);
    r.set_al(1);
    r.set_bl(0x1E);
    r.cx = uint16_t(text.size());
    r.dx = uint16_t(24 << 8 | 78);
    r.ptr = text.data();
    pc_int(INT_VIDEO, r);
    // Back a column, "xyz" up to the last column, the wrap scrolls the page, CR, "Q", LF scrolls again.
    EXPECT_EQ(m.video.row_bytes(22).substr(75), "YYxyz");
    EXPECT_EQ(cell(22, 77).attr, 0x1E);
    EXPECT_EQ(cell(22, 76).attr, 0x07) << "the cells around it keep theirs";
    EXPECT_EQ(cell(23, 0).ch, 'Q');
    EXPECT_EQ(cell(23, 0).attr, 0x1E);
    EXPECT_EQ(cell(23, 1).ch, ' ');
    EXPECT_EQ(cell(24, 1).ch, 'W');
    EXPECT_EQ(cursor(), "24,2");

    r.set_ah(VIDEO_WRITE_STRING);
    r.set_al(0);
    r.cx = 2;
    r.dx = uint16_t(5 << 8 | 10);
    r.ptr = const_cast<char *>("ab");
    pc_int(INT_VIDEO, r);
    EXPECT_EQ(m.video.row_bytes(5).substr(10, 2), "ab");
    EXPECT_EQ(cursor(), "24,2") << "AL bit 0 clear leaves the cursor where it was";
}

TEST_F(VideoBios, TeletypeDrawsInTheAttributeTheCellAlreadyHas) {
    gotoxy(2, 5);
    video(VIDEO_WRITE_CHAR_ATTR, '.', 0x4F, 1);
    type("Q\xB3");
    EXPECT_EQ(cell(2, 5).ch, 'Q');
    EXPECT_EQ(cell(2, 5).attr, 0x4F);
    EXPECT_EQ(cell(2, 6).ch, 0xB3);
    EXPECT_EQ(cell(2, 6).attr, pc::ATTR_NORMAL);
}

TEST_F(VideoBios, LineFeedOnTheLastRowScrollsThePageAndKeepsTheCursorThere) {
    fill_page();
    gotoxy(24, 5);
    video(VIDEO_WRITE_CHAR_ATTR, 'y', 0x1E, 1); // the cell under the cursor gives the new line's colour
    type("\n");
    EXPECT_EQ(m.video.row_bytes(0), std::string(80, 'B'));
    EXPECT_EQ(m.video.row_bytes(22), std::string(80, 'X'));
    EXPECT_EQ(m.video.row_bytes(23).substr(0, 7), "YYYYYyY");
    EXPECT_EQ(m.video.row_bytes(24), std::string(80, ' '));
    for (int col = 0; col < 80; ++col) EXPECT_EQ(cell(24, col).attr, 0x1E) << col;
    EXPECT_EQ(cursor(), "24,5");
}

TEST_F(VideoBios, WritingIntoTheLastCellScrollsAndStartsTheNewLine) {
    fill_page();
    gotoxy(24, 0);
    video(VIDEO_WRITE_CHAR_ATTR, 'Y', 0x30, 1);
    gotoxy(24, 79);
    type("!");
    EXPECT_EQ(m.video.row_bytes(0), std::string(80, 'B'));
    EXPECT_EQ(cell(23, 79).ch, '!');
    EXPECT_EQ(m.video.row_bytes(24), std::string(80, ' '));
    EXPECT_EQ(cell(24, 0).attr, 0x30); // the cell the cursor landed on, column 0
    EXPECT_EQ(cursor(), "24,0");
}

TEST_F(VideoBios, TeletypeControlCodesMoveTheCursorWithoutErasing) {
    BellCounter console;
    m.set_console(&console);
    gotoxy(7, 0);
    type("\b");
    EXPECT_EQ(cursor(), "7,0") << "backspace stops at the left edge";
    type("hello\b");
    EXPECT_EQ(cursor(), "7,4");
    EXPECT_EQ(m.video.row_bytes(7).substr(0, 5), "hello") << "backspace does not erase";
    type("\n");
    EXPECT_EQ(cursor(), "8,4") << "line feed keeps the column";
    type("\r");
    EXPECT_EQ(cursor(), "8,0");
    uint64_t before = m.video.version;
    type("\a");
    EXPECT_EQ(console.bells, 1);
    EXPECT_EQ(cursor(), "8,0");
    EXPECT_EQ(m.video.version, before) << "a bell changes nothing on the page";
    EXPECT_EQ(m.video.row_bytes(8), std::string(80, ' '));
    m.set_console(nullptr);
}

TEST_F(VideoBios, ScrollMovesOnlyTheWindowAndBlanksWithTheGivenAttribute) {
    fill_page();
    // Rows 5-10, columns 10-20, up two lines, new lines white on blue.
    video(VIDEO_SCROLL_UP, 2, 0x1F00, 0x050A, 0x0A14);
    for (int row = 0; row < 25; ++row) {
        for (int col = 0; col < 80; ++col) {
            bool inside = row >= 5 && row <= 10 && col >= 10 && col <= 20;
            pc::Cell want{uint8_t('A' + row), 0x07};
            if (inside) want = row <= 8 ? pc::Cell{uint8_t('A' + row + 2), 0x07} : pc::Cell{' ', 0x1F};
            ASSERT_EQ(cell(row, col).ch, want.ch) << row << "," << col;
            ASSERT_EQ(cell(row, col).attr, want.attr) << row << "," << col;
        }
    }
}

TEST_F(VideoBios, ScrollOfZeroOrTooManyLinesClearsTheWindow) {
    for (uint8_t lines : {0, 7, 200}) {
        fill_page();
        video(VIDEO_SCROLL_UP, lines, 0x7000, 0x0300, 0x084F);
        EXPECT_EQ(m.video.row_bytes(2), std::string(80, 'C')) << int(lines);
        EXPECT_EQ(m.video.row_bytes(3), std::string(80, ' ')) << int(lines);
        EXPECT_EQ(m.video.row_bytes(8), std::string(80, ' ')) << int(lines);
        EXPECT_EQ(cell(8, 79).attr, 0x70) << int(lines);
        EXPECT_EQ(m.video.row_bytes(9), std::string(80, 'J')) << int(lines);
    }
}

TEST_F(VideoBios, ScrollWindowOutsideThePageIsClippedOrIgnored) {
    fill_page();
    video(VIDEO_SCROLL_UP, 0, 0x0700, 0x1700, 0xFFFF); // bottom right beyond the page
    EXPECT_EQ(m.video.row_bytes(22), std::string(80, 'W'));
    EXPECT_EQ(m.video.row_bytes(23), std::string(80, ' '));
    EXPECT_EQ(m.video.row_bytes(24), std::string(80, ' '));
    fill_page();
    video(VIDEO_SCROLL_UP, 0, 0x0700, 0x1700, 0x164F); // top below bottom: an empty window
    for (int row = 0; row < 25; ++row) EXPECT_EQ(m.video.row_bytes(row), std::string(80, char('A' + row)));
}

TEST_F(VideoBios, WriteCharRepeatsWithoutMovingTheCursorAndDrawsControlCodes) {
    BellCounter console;
    m.set_console(&console);
    gotoxy(2, 3);
    video(VIDEO_WRITE_CHAR_ATTR, 'x', 0x2A, 5);
    EXPECT_EQ(cursor(), "2,3");
    EXPECT_EQ(m.video.row_bytes(2).substr(0, 10), "   xxxxx  ");
    EXPECT_EQ(cell(2, 7).attr, 0x2A);
    EXPECT_EQ(cell(2, 8).attr, 0x07);
    video(VIDEO_WRITE_CHAR_ATTR, '\a', 0x0C, 2);
    EXPECT_EQ(cell(2, 3).ch, 0x07);
    EXPECT_EQ(cell(2, 4).ch, 0x07);
    EXPECT_EQ(console.bells, 0) << "09h draws BEL as a glyph";
    m.set_console(nullptr);
}

TEST_F(VideoBios, WriteCharRunsOnAcrossRowsButStopsAtTheEndOfThePage) {
    fill_page();
    gotoxy(23, 78);
    video(VIDEO_WRITE_CHAR_ATTR, '#', 0x07, 500);
    EXPECT_EQ(m.video.row_bytes(0), std::string(80, 'A')) << "no scroll";
    EXPECT_EQ(m.video.row_bytes(23).substr(76), "XX##");
    EXPECT_EQ(m.video.row_bytes(24), std::string(80, '#'));
    EXPECT_EQ(cursor(), "23,78");
}

TEST_F(VideoBios, ReadCharGivesBackWhatWasWrittenAtTheCursor) {
    gotoxy(12, 40);
    video(VIDEO_WRITE_CHAR_ATTR, 0xDB, 0x9E, 1);
    pc_regs r = video(VIDEO_READ_CHAR_ATTR);
    EXPECT_EQ(r.al(), 0xDB);
    EXPECT_EQ(r.ah(), 0x9E);
    gotoxy(12, 41);
    r = video(VIDEO_READ_CHAR_ATTR);
    EXPECT_EQ(r.al(), ' ');
    EXPECT_EQ(r.ah(), 0x07);
}

TEST_F(VideoBios, CursorPositionsOffThePageAreKeptOnIt) {
    gotoxy(40, 200);
    EXPECT_EQ(cursor(), "24,79");
    type("z");
    EXPECT_EQ(cell(23, 79).ch, 'z') << "wrote into the last cell, then scrolled";
}

TEST_F(VideoBios, EveryChangeOfPageOrCursorTellsTheConsoleToRedraw) {
    uint64_t v = m.video.version;
    gotoxy(1, 1);
    EXPECT_GT(m.video.version, v);
    v = m.video.version;
    type("a");
    EXPECT_GT(m.video.version, v);
    v = m.video.version;
    video(VIDEO_SCROLL_UP, 1, 0x0700, 0, 0x184F);
    EXPECT_GT(m.video.version, v);
    v = m.video.version;
    video(VIDEO_WRITE_CHAR_ATTR, 'b', 0x07, 1);
    EXPECT_GT(m.video.version, v);
}

// --- Keyboard ---

class KeyboardBios : public ::testing::Test {
protected:
    pc_regs keyboard(uint8_t ah) {
        pc_regs r;
        r.ax = uint16_t(ah << 8);
        pc_int(INT_KEYBOARD, r);
        return r;
    }
    Machine m;
};

TEST_F(KeyboardBios, FifteenKeysFitAndTheSixteenthIsRefusedWithABeep) {
    BellCounter console;
    m.set_console(&console);
    for (int round = 0; round < 2; ++round) { // the second round runs across the ring's end
        for (uint16_t i = 0; i < pc::KEY_BUFFER_SIZE; ++i) EXPECT_TRUE(m.keyboard.push(uint16_t(0x1E61 + i)));
        EXPECT_FALSE(m.keyboard.push(0x2D00));
        EXPECT_EQ(console.bells, round + 1);
        for (uint16_t i = 0; i < pc::KEY_BUFFER_SIZE; ++i) EXPECT_EQ(keyboard(KEYBOARD_READ).ax, 0x1E61 + i);
        EXPECT_EQ(m.keyboard.count(), 0);
        m.keyboard.push(0x011B);
        keyboard(KEYBOARD_READ);
    }
    m.set_console(nullptr);
}

TEST_F(KeyboardBios, KeysTypedFasterThanTheBufferTakesThemWaitInTheConsoleInOrder) {
    BellCounter console;
    m.set_console(&console);
    // A paste of two thousand keys: the buffer fills, the rest waits, every key comes out in order.
    constexpr int PASTE = 2000;
    for (int i = 0; i < PASTE; ++i) console.type(m.keyboard, uint16_t(i + 1));
    EXPECT_EQ(m.keyboard.count(), pc::KEY_BUFFER_SIZE);
    EXPECT_EQ(console.typeahead(), size_t(PASTE - pc::KEY_BUFFER_SIZE));
    // A key typed while the paste waits goes after it, not into the room a read just made.
    EXPECT_EQ(keyboard(KEYBOARD_READ).ax, 1);
    ASSERT_EQ(m.keyboard.count(), pc::KEY_BUFFER_SIZE) << "the read made room and a waiting key took it";
    console.type(m.keyboard, 0x011B);
    for (int i = 2; i <= PASTE; ++i) ASSERT_EQ(keyboard(KEYBOARD_READ).ax, i);
    EXPECT_EQ(keyboard(KEYBOARD_READ).ax, 0x011B);
    EXPECT_EQ(console.bells, 0);

    // Past the console's limit the key is lost with a bell; the ones before it are kept.
    for (size_t i = 0; i < pc::KEY_BUFFER_SIZE + pc::Console::TYPEAHEAD_LIMIT + 1; ++i)
        console.type(m.keyboard, 0x1E61);
    EXPECT_EQ(console.bells, 1);
    EXPECT_EQ(console.typeahead(), pc::Console::TYPEAHEAD_LIMIT);
    m.set_console(nullptr);
}

TEST_F(KeyboardBios, StatusShowsAWaitingKeyAndLeavesItInTheBuffer) {
    m.keyboard.push(0x3B00); // F1
    m.keyboard.push(0x1C0D);
    pc_regs r = keyboard(KEYBOARD_STATUS);
    EXPECT_FALSE(r.zf());
    EXPECT_EQ(r.ax, 0x3B00);
    EXPECT_EQ(m.keyboard.count(), 2);
    r = keyboard(KEYBOARD_READ);
    EXPECT_EQ(r.ah(), 0x3B);
    EXPECT_EQ(r.al(), 0x00);
    EXPECT_EQ(keyboard(KEYBOARD_STATUS).ax, 0x1C0D);
    EXPECT_EQ(keyboard(KEYBOARD_READ).ax, 0x1C0D);
    EXPECT_EQ(m.keyboard.count(), 0);
}

TEST_F(KeyboardBios, PollingAnEmptyBufferLetsTimePassInsteadOfSpinning) {
    pc::Time before = m.now();
    pc_regs r = keyboard(KEYBOARD_STATUS);
    EXPECT_TRUE(r.zf());
    EXPECT_GT(m.now(), before);
    // A thousand polls take about a thousand ticks of virtual time, not a busy loop at one instant.
    for (int i = 0; i < 1000; ++i) keyboard(KEYBOARD_STATUS);
    EXPECT_GE(m.now() - before, 50 * pc::NS_PER_SECOND);
}

// Types one key at a given machine time.
struct LateKey : pc::TimedDevice {
    LateKey(Machine &machine, pc::Time when, uint16_t typed) : m(machine), at(when), key(typed) {}
    pc::Time next_event() override { return done ? pc::NEVER : at; }
    void advance(pc::Time now) override {
        if (!done && now >= at) {
            m.keyboard.push(key);
            done = true;
        }
    }
    Machine &m;
    pc::Time at;
    uint16_t key;
    bool done = false;
};

TEST_F(KeyboardBios, ReadWaitsForAKeyWithTheTimerRunning) {
    m.set_time_limit(60 * pc::NS_PER_SECOND);
    LateKey late(m, 5 * pc::NS_PER_SECOND, 0x2E03);
    m.add_device(&late);
    pc_cli(); // the ROM turns interrupts on itself while it waits
    pc_regs r = keyboard(KEYBOARD_READ);
    EXPECT_FALSE(m.interrupts_enabled()) << "the caller's flags come back";
    pc_sti();
    m.remove_device(&late);
    EXPECT_EQ(r.ax, 0x2E03);
    EXPECT_GE(m.now(), 5 * pc::NS_PER_SECOND);
    EXPECT_GE(m.keyboard.tick_count, 90u) << "ticks went on while the ROM waited";
}

// --- Timer ---

int user_ticks = 0;
void count_user_tick(pc_regs &) { ++user_ticks; }

class BiosTimer : public ::testing::Test {
protected:
    void SetUp() override {
        user_ticks = 0;
        m.set_vector(INT_USER_TICK, count_user_tick);
    }
    Machine m;
};

TEST_F(BiosTimer, TickCountsCallsTheUserHookAndEndsTheInterrupt) {
    pc_cli();
    m.pic.set_level(0, 0, true);
    ASSERT_EQ(m.pic.acknowledge(), pc::PIC_VECTOR_BASE);
    m.pic.set_level(0, 0, false);
    ASSERT_EQ(m.pic.isr(), 0x01);
    uint32_t before = m.keyboard.tick_count;
    pc_regs r;
    pc_int(INT_TIMER, r);
    EXPECT_EQ(m.keyboard.tick_count, before + 1);
    EXPECT_EQ(user_ticks, 1);
    EXPECT_EQ(m.pic.isr(), 0x00) << "EOI sent";
    pc_sti();
}

TEST_F(BiosTimer, CountWrapsAtMidnightAndRaisesTheFlag) {
    pc_cli();
    m.keyboard.tick_count = pc::TICKS_PER_DAY - 1;
    m.keyboard.midnight = 0;
    pc_regs r;
    pc_int(INT_TIMER, r);
    EXPECT_EQ(m.keyboard.tick_count, 0u);
    EXPECT_EQ(m.keyboard.midnight, 1);
    pc_sti();
}

TEST_F(BiosTimer, ASecondOfRunningTimeIsEighteenTicks) {
    uint32_t before = m.keyboard.tick_count;
    uint64_t timer_before = m.timer.ticks();
    pc_delay(1000);
    uint32_t counted = m.keyboard.tick_count - before;
    EXPECT_EQ(counted, m.timer.ticks() - timer_before) << "every tick of the timer was counted";
    EXPECT_GE(counted, 18u);
    EXPECT_LE(counted, 19u);
    EXPECT_EQ(user_ticks, int(counted));
    EXPECT_EQ(m.pic.isr(), 0x00);
}

} // namespace
