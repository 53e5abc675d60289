// What the caller receives and what the sysop sees for every write: colours, clear screen, cursor
// controls, and which side gets a copy.

#include "tests/door/door_fixture.h"

namespace door_unit {
namespace {

using Output = DoorCall;

struct ColourCase {
    int16_t asked;
    bool ansi;
    const char *caller_gets;
    uint8_t local_attribute;
};

TEST_F(Output, ColourSelectsTheTableSequenceAndTheLocalAttribute) {
    const ColourCase cases[] = {
        {0, true, "\x1b[0m", 0},         {1, true, "\x1b[34;40;40m", 1},  {2, true, "\x1b[0;32;40m", 2},
        {3, true, "\x1b[0;36;40m", 3},   {4, true, "\x1b[0;31;40m", 4},   {5, true, "\x1b[0;35;40m", 5},
        {6, true, "\x1b[0;33;40m", 6},   {7, true, "\x1b[0;37;40m", 7},   {8, true, "\x1b[1;30;40m", 8},
        {9, true, "\x1b[1;34;40m", 9},   {10, true, "\x1b[1;32;40m", 10}, {11, true, "\x1b[1;36;40m", 11},
        {12, true, "\x1b[1;31;40m", 12}, {13, true, "\x1b[1;35;40m", 13}, {14, true, "\x1b[1;33;40m", 14},
        {15, true, "\x1b[1;37;40m", 15}, {16, true, "\x1b[0;30;47m", 16}, {17, true, "\x1b[0;31;47m", 17},
        {18, true, "\x1b[0;37;40m", 7},  {-1, true, "\x1b[0;37;40m", 7},  {12, false, "", 7},
    };
    remote_call();
    for (const auto &c : cases) {
        caller_info.ansi_on = c.ansi ? 1 : 0;
        door_color(c.asked);
        EXPECT_EQ(sent(), c.caller_gets) << "colour " << c.asked;
        EXPECT_EQ(scr_get_attr(), c.local_attribute) << "colour " << c.asked;
    }
}

TEST_F(Output, ColourTextIsDrawnLocallyInTheColourNumberAsAttribute) {
    remote_call();
    door_color(14);
    door_puts("Hi");
    EXPECT_EQ(sent(), "\x1b[1;33;40mHi");
    EXPECT_EQ(row(0), "Hi");
    EXPECT_EQ(attr(0, 0), 14);
    EXPECT_EQ(attr(0, 1), 14);
}

TEST_F(Output, CallerWithoutAnsiStillHasTheLocalConsoleFollowTheColour) {
    remote_call(false);
    caller_info.display_on = 0;
    door_color(11);
    EXPECT_EQ(sent(), "");
    // The console driver got light grey, though the display is off.
    EXPECT_EQ(m.ansi.attribute(), 0x07);
    door_color(7);
    caller_info.ansi_on = 1;
    caller_info.display_on = 1;
    door_color(12);
    EXPECT_EQ(m.ansi.attribute(), 0x0C);
}

TEST_F(Output, DisplayOffSendsTextToTheCallerOnly) {
    remote_call();
    caller_info.display_on = 0;
    door_puts("abc");
    door_putc('d');
    EXPECT_EQ(sent(), "abcd");
    EXPECT_EQ(row(0), "");
    // Control sequences for an ANSI caller stay off the local screen too.
    m.video.cells[3][3].ch = 'A';
    door_color(12);
    door_cls();
    EXPECT_EQ(sent(), "\x1b[1;31;40m\x1b[2J\x1b[H");
    EXPECT_EQ(row(3), "   A");
    EXPECT_EQ(m.ansi.attribute(), 0x07);
}

TEST_F(Output, AfterCarrierLossStringsStayLocalButSingleCharactersGoOut) {
    remote_call();
    carrier_lost = 1;
    door_puts("lost");
    door_putc('x');
    EXPECT_EQ(sent(), "x");
    EXPECT_EQ(row(0), "lostx");
}

TEST_F(Output, LocalCallShowsOnlyTheLocalCopy) {
    local_call();
    door_puts("local");
    door_newline();
    door_color(10);
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(row(0), "local");
    EXPECT_EQ(m.video.cursor_row, 1);
}

TEST_F(Output, PutsListSendsEveryTextInOrder) {
    remote_call();
    door_puts_list("one ", "two ", "three", nullptr);
    EXPECT_EQ(sent(), "one two three");
    EXPECT_EQ(row(0), "one two three");
}

TEST_F(Output, ClearScreenForAnAnsiCallerClearsTheWindowButNotTheStatusRows) {
    remote_call();
    m.video.cells[0][0].ch = 'A';
    m.video.cells[22][5].ch = 'B';
    m.video.cells[23][0].ch = 'S';
    m.video.cells[24][79].ch = 'T';
    door_cls();
    EXPECT_EQ(sent(), "\x1b[2J\x1b[H");
    EXPECT_EQ(row(0), "");
    EXPECT_EQ(row(22), "");
    EXPECT_EQ(row(23), "S");
    EXPECT_EQ(m.video.cells[24][79].ch, 'T');
}

TEST_F(Output, ClearScreenWithoutAnsiSendsOneFormFeedAndStillClearsLocally) {
    remote_call(false);
    caller_info.display_on = 0;
    m.video.cells[3][3].ch = 'A';
    door_cls();
    EXPECT_EQ(sent(), "\x0c");
    EXPECT_EQ(row(3), "");
}

TEST_F(Output, ClearScreenDoesNothingOnceTheCallIsEnding) {
    remote_call();
    m.video.cells[3][3].ch = 'A';
    call_ending = 1;
    door_cls();
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(row(3), "   A");
}

TEST_F(Output, CursorControlsReachAnsiCallersOnlyAndOnlyInsideTheScreen) {
    remote_call();
    door_goto(25, 80);
    EXPECT_EQ(sent(), "\x1b[25;80H");
    door_goto(10, 1);
    EXPECT_EQ(sent(), "\x1b[10;1H");
    door_goto(26, 1);
    door_goto(1, 81);
    door_goto(0, 5);
    EXPECT_EQ(sent(), "");
    door_clear_line(3);
    EXPECT_EQ(sent(), "\x1b[3;1H\x1b[K");
    caller_info.ansi_on = 0;
    door_goto(1, 1);
    door_clear_eol();
    door_clear_line(2);
    EXPECT_EQ(sent(), "");
}

TEST_F(Output, BackspaceErasesOnBothSides) {
    remote_call();
    door_puts("abcd");
    sent();
    door_backspace(3);
    EXPECT_EQ(sent(), "\b \b\b \b\b \b");
    EXPECT_EQ(row(0), "a");
    EXPECT_EQ(m.video.cursor_col, 1);
    door_backspace(0);
    door_backspace(-2);
    EXPECT_EQ(sent(), "");
}

} // namespace
} // namespace door_unit
