// Keys from the caller and the sysop, and the line editor as the caller sees it echo.

#include "tests/door/door_fixture.h"

namespace door_unit {
namespace {

class Input : public DoorCall {
protected:
    Input() {
        remote_call();
        caller_info.minutes_left_at_start = 60;
        time_stamp_start();
    }
    char buffer[128];
};

TEST_F(Input, FullLineRingsTheBellForEveryExtraCharacter) {
    line.send("abcde\r");
    door_input(buffer, 3);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(sent(), "abc\a\a");
    EXPECT_EQ(row(0), "abc");
}

TEST_F(Input, BackspaceErasesTypedCharactersOnlyAndNotOnAnEmptyLine) {
    line.send("\bab\b\r");
    door_input(buffer, 10);
    EXPECT_STREQ(buffer, "a");
    EXPECT_EQ(sent(), "ab\b \b");
    EXPECT_EQ(row(0), "a");
}

TEST_F(Input, ControlBytesAndTheUpperHalfAreNeitherStoredNorEchoed) {
    line.send(std::string("a\x01\x1b\x7f\x80\xff\tz\r"));
    door_input(buffer, 10);
    EXPECT_STREQ(buffer, "a\x7fz");
    EXPECT_EQ(sent(), "a\x7fz");
}

TEST_F(Input, CallersTwoByteKeyEndsTheLineLikeEnter) {
    line.send(std::string("ab\0\x48", 4));
    line.send_at(seconds(1), "c\r");
    door_input(buffer, 10);
    EXPECT_STREQ(buffer, "ab");
    EXPECT_EQ(extended_key, 18432);
}

TEST_F(Input, NulThenFourteenIsSkippedAndTheNextByteEndsTheLine) {
    line.send(std::string("x\0\x0e"
                          "A",
                          4));
    line.send_at(seconds(1), "y\r");
    door_input(buffer, 10);
    EXPECT_STREQ(buffer, "x");
    EXPECT_EQ(extended_key, 0x4100);
}

TEST_F(Input, LocalArrowKeyEndsTheLineAndTheSysopCanTypeToo) {
    keys.type_at(0, "hi");
    keys.key_at(ms(500), 0x4800);
    door_input(buffer, 10);
    EXPECT_STREQ(buffer, "hi");
    EXPECT_EQ(sent(), "hi");
    EXPECT_EQ(extended_pending, 1);
}

TEST_F(Input, LocalKeyComesBeforeAWaitingCallerKey) {
    line.send("r");
    m.delay(ms(10));
    m.keyboard.push(harness::ascii_key('l'));
    EXPECT_EQ(door_getkey(), 'l');
    EXPECT_EQ(key_source, KEY_SOURCE_LOCAL);
    EXPECT_EQ(door_getkey(), 'r');
    EXPECT_EQ(key_source, KEY_SOURCE_REMOTE);
    EXPECT_EQ(door_getkey(), 0);
    EXPECT_EQ(key_source, KEY_SOURCE_NONE);
}

TEST_F(Input, LineEditorReturnsWithWhatWasTypedWhenTimeRunsOut) {
    caller_info.minutes_left_at_start = 0;
    time_stamp_start();
    line.send("ab");
    door_input(buffer, 10);
    EXPECT_STREQ(buffer, "ab");
    EXPECT_EQ(time_expired, 1);
    EXPECT_EQ(call_ending, 1);
    // The clock started at 10:00:00; the balance turns negative at the next minute.
    EXPECT_EQ(std::string(clock_text), "10:01:00");
}

TEST_F(Input, KeyWaitGivesTheFirstKeyOrOneWhenTheCallEnds) {
    line.send_at(seconds(3), "k");
    EXPECT_EQ(door_wait_key(), 'k');
    line.drop_carrier_at(m.now() + seconds(1));
    EXPECT_EQ(door_wait_key(), 1);
    EXPECT_EQ(carrier_lost, 1);
    // A key that comes once the call is ending is not taken for an answer.
    m.keyboard.push(harness::ascii_key('z'));
    EXPECT_EQ(door_wait_key(), 1);
}

TEST_F(Input, KeyWaitEndsWhenTheCallersTimeRunsOut) {
    caller_info.minutes_left_at_start = 0;
    time_stamp_start();
    EXPECT_EQ(door_wait_key(), 1);
    EXPECT_EQ(time_expired, 1);
    EXPECT_EQ(keyboard_timeout, 0);
    // The clock started at 10:00:00; the balance turns negative at the next minute.
    EXPECT_EQ(std::string(clock_text), "10:01:00");
}

} // namespace
} // namespace door_unit
