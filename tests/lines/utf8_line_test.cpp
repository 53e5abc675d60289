// The utf8 option as a caller on a UTF-8 terminal sees it: the PC's glyphs arrive as UTF-8, the rest of
// the door's bytes and everything the caller types pass unchanged.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "host/lines/utf8_line.h"
#include "tests/lines/line_driver.h"

namespace {

using lines_test::bytes;

// The caller's end: what it typed, what reached it, and how much more it takes before it stops reading.
struct Terminal : pc::Line {
    std::deque<uint8_t> typed;
    std::string shown;
    size_t room = size_t(-1);

    uint8_t modem_status() override { return pc::LINE_DCD | pc::LINE_CTS | pc::LINE_DSR; }
    void set_modem_control(bool, bool) override {}
    int receive(pc::Time) override {
        if (typed.empty()) return -1;
        int b = typed.front();
        typed.pop_front();
        return b;
    }
    bool can_send() override { return room > 0; }
    void send(uint8_t b) override {
        shown += char(b);
        --room;
    }
};

struct Utf8Line : testing::Test {
    Terminal *terminal = new Terminal;
    host::Utf8Line line{std::unique_ptr<pc::Line>(terminal)};
};

TEST_F(Utf8Line, GlyphsLeaveAsUtf8AndControlsAndTextAsTheyAre) {
    struct Case {
        std::string door_sends, caller_sees;
    } cases[] = {
        {"Hello\r\n", "Hello\r\n"},
        {"\x1b[1;33;40m\x07", "\x1b[1;33;40m\x07"},
        {"\xC4\xC4\xB3", "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x82"}, // box-drawing lines
        {"\x81\xE1\xFF", "\xC3\xBC\xC3\x9F\xC2\xA0"},             // u-umlaut, sharp s, no-break space
        {bytes("\x00\x7F"), bytes("\x00\x7F")},
        {"\x7F\x80\xFF", "\x7F\xC3\x87\xC2\xA0"}, // the last byte left as it is, then the first and last glyphs
    };
    for (const Case &c : cases) {
        terminal->shown.clear();
        lines_test::send_text(line, c.door_sends);
        EXPECT_EQ(terminal->shown, c.caller_sees) << c.door_sends;
    }
}

TEST_F(Utf8Line, TypedBytesReachTheDoorAsTyped) {
    for (unsigned char c : std::string("\xC3\xA9h\r\x1b[A")) terminal->typed.push_back(c);
    EXPECT_EQ(lines_test::take(line), "\xC3\xA9h\r\x1b[A");
}

TEST_F(Utf8Line, ACharacterThatDoesNotFitWaitsWholeUntilTheCallerReads) {
    terminal->room = 2;
    ASSERT_TRUE(line.can_send());
    line.send(0xC4); // three bytes: two go, one waits
    EXPECT_EQ(terminal->shown, "\xE2\x94");
    EXPECT_FALSE(line.can_send()) << "the UART must hold its next byte";
    terminal->room = 10;
    line.host_io();
    EXPECT_EQ(terminal->shown, "\xE2\x94\x80");
    EXPECT_TRUE(line.can_send());
}

} // namespace
