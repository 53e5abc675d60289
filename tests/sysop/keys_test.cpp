// The sysop's keys at the local keyboard: the next/exit letter, the toggles kept in PCBOARD.SYS, the
// display switch, sending the caller back, and Ctrl-C, in whatever wait the door is in.

#include <functional>
#include <vector>

#include "tests/sysop/sysop_fixture.h"

namespace sysop_test {
namespace {

using door_unit::door_sys;
using door_unit::PcboardRecord;
using harness::KEY_CTRL_C;

constexpr uint16_t ALT_N = 0x3100, ALT_X = 0x2D00, ALT_H = 0x2300, CURSOR_UP = 0x4800;
constexpr uint16_t F(int n) { return harness::KEY_F(n); }

using SysopKeys = SysopCall;

TEST_F(SysopKeys, NextAndExitLettersBlinkInColumn74AndGoIntoTheImage) {
    struct Case {
        const char *what;
        std::vector<uint16_t> keys;
        char letter, attr;
    };
    const Case cases[] = {
        {"Alt-N", {ALT_N}, 'N', '!'},
        {"Alt-N twice", {ALT_N, ALT_N}, ' ', 'b'},
        {"Alt-X", {ALT_X}, 'X', '!'},
        {"Alt-X twice", {ALT_X, ALT_X}, ' ', 'b'},
        {"Alt-N then Alt-X", {ALT_N, ALT_X}, 'X', '!'},
        // An arrow key makes a redraw show the stored letter, where Alt-N's index would set it again.
        {"Alt-N, an arrow key, a redraw", {ALT_N, CURSOR_UP, 0}, 'N', '!'},
        {"Alt-N twice, an arrow key, a redraw", {ALT_N, ALT_N, CURSOR_UP, 0}, ' ', 'b'},
        // F9 leaves the index alone: the redraw after it applies the letter of Alt-N again.
        {"Alt-N twice, F9 twice", {ALT_N, ALT_N, F(9), F(9)}, 'N', '!'},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        door_reset_state();
        start("PCBOARD.SYS", PcboardRecord().bytes);
        for (uint16_t k : c.keys) {
            if (k == 0) status_refresh();
            else EXPECT_EQ(press(k), k == CURSOR_UP ? 2 : 0);
        }
        EXPECT_EQ(cells(24)[73], c.letter);
        EXPECT_EQ(attrs(24)[73], c.attr);
        EXPECT_EQ(image(8), uint8_t(c.letter));
        EXPECT_EQ(window_bottom, 22);
        door_exit();
        // The image goes back to the BBS with the letter.
        EXPECT_EQ(door_unit::read_file("PCBOARD.SYS")[8], c.letter);
    }
}

TEST_F(SysopKeys, TextDropFilesHaveNoLetterAndTheirTogglesReachTheDoor) {
    start("DOOR.SYS", door_sys());
    const std::string row24 = cells(24);
    for (uint16_t k : {ALT_N, ALT_X, F(3), F(4), F(7)}) {
        EXPECT_EQ(press(k), 2) << std::hex << k;
        EXPECT_EQ(kbd_last_key(), int16_t(k));
    }
    EXPECT_EQ(cells(24), row24);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(caller_info.drop_image), 9), door_sys().substr(0, 9));
    EXPECT_EQ(caller_info.printer_on, 0);
    // In the line editor such a key ends the line as Enter would.
    m.keyboard.push(F(3));
    char typed[10];
    door_input(typed, 9);
    EXPECT_STREQ(typed, "");
    EXPECT_EQ(extended_pending, 1);
    door_exit();
}

TEST_F(SysopKeys, PrinterPageBellAndAlarmTogglesShowOnRow25AndGoBackToTheBbs) {
    start("PCBOARD.SYS", PcboardRecord().bytes);
    struct Step {
        uint16_t key;
        const char *marks, *toggles;
    };
    const Step steps[] = {
        {F(3), "(P)", "-1-1 0 0"},
        {F(7), "(A)(P)", "-1-1 0-1"},
        {F(4), "(A)(B)(P)", "-1-1-1-1"},
        {F(3), "(A)(B)", "-1 0-1-1"},
    };
    for (const auto &s : steps) {
        EXPECT_EQ(press(s.key), 0);
        EXPECT_EQ(cells(25).substr(18, 27), pad(s.marks, 27)) << s.marks;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(caller_info.drop_image), 8), s.toggles);
    }
    EXPECT_EQ(caller_info.printer_on, 0);
    EXPECT_EQ(caller_info.page_bell, 1);
    EXPECT_EQ(caller_info.caller_alarm, 1);
    door_exit();
    EXPECT_EQ(door_unit::read_file("PCBOARD.SYS").substr(0, 8), "-1 0-1-1");
}

TEST_F(SysopKeys, ScreenKeyBlanksTheLocalDisplayAndBringsItBack) {
    start("PCBOARD.SYS", PcboardRecord().bytes);
    const std::string row24 = cells(24);
    door_puts("before");
    EXPECT_EQ(press(F(9)), 0);
    EXPECT_EQ(harness::page_text(m), std::string(25, '\n'));
    EXPECT_EQ(caller_info.display_on, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(caller_info.drop_image), 2), " 0");
    // The caller still gets everything; the sysop sees nothing, not even the status keys.
    sent();
    door_puts("hidden");
    press(ALT_H);
    EXPECT_EQ(harness::page_text(m), std::string(25, '\n'));
    EXPECT_EQ(sent(), "hidden");

    EXPECT_EQ(press(F(9)), 0);
    EXPECT_EQ(harness::page_row(m, 0), "<Screen Display On>");
    EXPECT_EQ(cells(24), row24);
    EXPECT_EQ(attrs(25), std::string(80, 'b'));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(caller_info.drop_image), 2), "-1");
    EXPECT_EQ(window_bottom, 22);
    door_puts(" after");
    EXPECT_EQ(harness::page_row(m, 0), "<Screen Display On> after");
    door_exit();
    EXPECT_EQ(door_unit::read_file("PCBOARD.SYS").substr(0, 2), "-1");
}

TEST_F(SysopKeys, ExitKeyAtTheEnterPromptSendsTheCallerBackWithTheSysopsFarewell) {
    start("PCBOARD.SYS", PcboardRecord().bytes);
    sent();
    keys.key_at(m.now() + seconds(2), F(8));
    door_press_enter();
    EXPECT_EQ(sysop_return, 1);
    EXPECT_EQ(call_ending, 1);
    door_exit();
    std::string got = sent();
    const std::string farewell = "\r\n\x1b[1;35;40m\r\n\x07Sysop has requested your return to the board...";
    ASSERT_GE(got.size(), farewell.size());
    EXPECT_EQ(got.substr(got.size() - farewell.size()), farewell);
}

// The caller holds the output (with XOFF, or its modem with CTS) while a long text fills the queue: the
// sysop's F8 ends the wait for room at once, and the farewell goes out when the caller lets go, or is
// given up at the drain's bound when it never does.
TEST_F(SysopKeys, ExitKeyWhileTheCallerHoldsAFullQueueEndsTheCallAtOnce) {
    const std::string farewell = "\r\n\x1b[1;35;40m\r\n\x07Sysop has requested your return to the board...";
    const std::string text(6000, 'x');
    struct Case {
        const char *what;
        bool by_xoff, let_go;
    };
    const Case cases[] = {
        {"XOFF, then XON after the F8", true, true},
        {"XOFF for good", true, false},
        {"CTS low, back after the F8", false, true},
        {"CTS low for good", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        door_reset_state();
        start("PCBOARD.SYS", PcboardRecord().bytes);
        sent();
        if (c.by_xoff) line.send_at(m.now(), "\x13");
        else line.drop_cts_at(m.now() + ms(1));
        m.delay(ms(10));
        harness::Time f8 = m.now() + seconds(5);
        keys.key_at(f8, F(8));
        door_puts(text.c_str());
        EXPECT_LT(m.now() - f8, seconds(1));
        EXPECT_EQ(sysop_return, 1);
        EXPECT_EQ(line.received, "") << "nothing could go out";
        if (c.let_go && c.by_xoff) line.send_at(m.now() + seconds(2), "\x11");
        if (c.let_go && !c.by_xoff) line.raise_cts_at(m.now() + seconds(2));
        harness::Time end = m.now();
        door_exit();
        m.delay(ms(10));
        EXPECT_EQ(line.received, c.let_go ? farewell : "");
        // One pass of the drain without progress: a 55 ms wait for each byte of the farewell.
        EXPECT_LT(m.now() - end, ms(farewell.size() * 55 + 500));
        line.received.clear();
        line.raise_cts_at(m.now());
    }
}

TEST_F(SysopKeys, LocalCtrlCEndsEveryWaitAndTheCall) {
    struct Case {
        const char *what;
        std::function<void()> wait;
    };
    char typed[20];
    const Case cases[] = {
        {"the Enter prompt", [] { door_press_enter(); }},
        {"the line editor", [&] { door_input(typed, 19); }},
        {"the key wait", [] { EXPECT_EQ(door_wait_key(), 1); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        door_reset_state();
        start("PCBOARD.SYS", PcboardRecord().bytes);
        harness::Time before = m.now();
        keys.key_at(m.now() + seconds(3), KEY_CTRL_C);
        c.wait();
        EXPECT_EQ(call_ending, 1);
        EXPECT_EQ(keyboard_timeout, 0);
        EXPECT_LT(m.now() - before, seconds(4));
        EXPECT_EQ(m.keyboard.peek(), 0) << "the Ctrl-C was left for someone else";
        door_exit();
        // The farewell is the ordinary one: Ctrl-C is no return asked by the sysop.
        EXPECT_EQ(int(exit_reason), int(exit_normal));
    }
}

} // namespace
} // namespace sysop_test
