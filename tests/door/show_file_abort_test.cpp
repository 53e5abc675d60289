// The caller's Ctrl-K while the paged display's "More" question waits: the question it answers was
// purged from the caller's screen, so the wait ends with the display at once.

#include "tests/door/door_fixture.h"

namespace door_unit {
namespace {

class MoreAbort : public DoorCall {
protected:
    MoreAbort() {
        remote_call();
        caller_info.minutes_left_at_start = 60;
        time_stamp_start();
        work_buffer_set(static_cast<uint8_t *>(pc_alloc(WORK_BUFFER_SIZE)));
        caller_info.page_length = 3;
        std::string text;
        for (int i = 1; i <= 7; ++i) text += "line " + std::to_string(i) + "\r\n";
        write_file("NEWS.TXT", text);
    }
};

TEST_F(MoreAbort, CtrlKAtTheMoreQuestionEndsTheDisplayAtOnce) {
    // Long after the question is out: the caller has read the page and sends Ctrl-K, then nothing.
    line.send_at(seconds(5), "\x0b");
    pc::Time before = m.now();
    door_show_file("NEWS.TXT");
    EXPECT_LT(m.now() - before, seconds(6));
    EXPECT_EQ(keyboard_timeout, 0);
    EXPECT_EQ(call_ending, 0);
    std::string got = sent();
    EXPECT_NE(got.find("line 3\r\n"), std::string::npos);
    EXPECT_EQ(got.find("line 4"), std::string::npos);
    EXPECT_EQ(com_abort_enable, 0);
    EXPECT_EQ(com_abort_request, 0);
    // The door takes its next answer afresh.
    line.send_at(m.now(), "ok\r");
    char answer[10];
    door_input(answer, 9);
    EXPECT_STREQ(answer, "ok");
    com_close();
}

} // namespace
} // namespace door_unit
