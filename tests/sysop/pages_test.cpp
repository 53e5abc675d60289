// Alt-H through the key help and port status pages and back, the port page for each UART and line
// state, and the caller page coming back after an idle minute while the door waits for input.

#include <functional>

#include "tests/sysop/sysop_fixture.h"

namespace sysop_test {
namespace {

using door_unit::door_sys;
using door_unit::PcboardRecord;

constexpr uint16_t ALT_H = 0x2300;
const std::string bar(80, 'b');

using StatusPages = SysopCall;

const std::string help24 = "1 " + pad(" Alt ->  N=Next X=DOS H=Com port status", 78);
const std::string help25 = "  " + pad(" F3=Print F4=Page F5=Shell F7=CallAlarm F8=Exit Door F9=Screen F10=Chat", 78);

// A port page: the fields of each row at their columns (1, 20 and 50).
std::string port_row(const std::string &first, const std::string &middle, const std::string &lines) {
    return pad(pad(first, 19) + middle, 49) + pad(lines, 31);
}

TEST_F(StatusPages, AltHCyclesCallerHelpPortAndCallerAgain) {
    start("PCBOARD.SYS", PcboardRecord().bytes);
    const std::string caller24 = cells(24), caller25 = cells(25);
    door_puts("text");
    const int16_t row = scr_row(), col = scr_col();

    EXPECT_EQ(press(ALT_H), 0);
    EXPECT_EQ(cells(24), help24);
    EXPECT_EQ(cells(25), help25);
    EXPECT_EQ(attrs(24), "cc" + std::string(78, 'b'));
    EXPECT_EQ(attrs(25), bar);

    EXPECT_EQ(press(ALT_H), 0);
    EXPECT_EQ(cells(24), port_row("1  DTE Baud: 38400", " ErrCorr: No", " CTS: 1 DCD: 1"));

    EXPECT_EQ(press(ALT_H), 0);
    EXPECT_EQ(cells(24), caller24);
    EXPECT_EQ(cells(25), caller25);
    // The door's cursor and window are where they were.
    EXPECT_EQ(scr_row(), row);
    EXPECT_EQ(scr_col(), col);
    EXPECT_EQ(window_bottom, 22);
    door_exit();
}

// The port page of a fresh call, once the caller's line is in the given state.
class PortPage : public SysopCall {
protected:
    explicit PortPage(pc::UartModel uart = pc::UartModel::U16550A) : SysopCall(sysop_config(uart)) {}
    void draw(const std::function<void()> &line_state, uint16_t overflows) {
        door_reset_state();
        line.signals_at(m.now(), pc::LINE_DCD | pc::LINE_CTS | pc::LINE_DSR);
        start("PCBOARD.SYS", PcboardRecord().bytes);
        line_state();
        m.delay(ms(50));
        com_port.tx_overflows = overflows;
        // As Alt-H from the key help page draws it.
        status_page = STATUS_HELP_PAGE;
        status_next_page();
    }
    void end_call() {
        com_port.tx_overflows = 0;
        com_port.xoff_received = 0;
        door_exit();
    }
};

class PortPage8250 : public PortPage {
protected:
    PortPage8250() : PortPage(pc::UartModel::U8250) {}
};

const std::string plain24 = "cc" + std::string(78, 'b');

TEST_F(PortPage, EachLineState) {
    struct Case {
        const char *what;
        std::function<void()> line_state;
        uint16_t overflows;
        std::string row24, attrs24, row25, attrs25;
    };
    const std::string lines_up = " CTS: 1 DCD: 1", fifo = " Uart   : 16550A FIFO enabled";
    auto nothing = [] {};
    const Case cases[] = {
        {"carrier, CTS and DSR", nothing, 0, port_row("1  DTE Baud: 38400", " ErrCorr: No", lines_up), plain24,
         port_row("   Carrier : 2400", fifo, " DSR: 1 DTR: 1"), bar},
        {"the carrier, CTS and DSR gone", [&] { line.signals_at(m.now(), 0); }, 0,
         port_row("1  DTE Baud: 38400", " ErrCorr: No", " CTS: 0 DCD: 0"), plain24,
         port_row("   Carrier : 2400", fifo, " DSR: 0 DTR: 1"), bar},
        {"the caller holds output, the queue overflowed", [&] { line.send_at(m.now(), "\x13"); }, 3,
         pad(port_row("1  DTE Baud: 38400", " ErrCorr: No", lines_up), 66) + "TQUEUE FULL   ",
         std::string(2, 'c') + std::string(64, 'b') + std::string(11, '!') + "bbb",
         pad(port_row("   Carrier : 2400", fifo, " DSR: 1 DTR: 1"), 66) + "FLOW" + std::string(10, ' '),
         std::string(66, 'b') + "!!!!" + std::string(10, 'b')},
        // Only the low byte of the overflow count raises the warning.
        {"256 overflows", nothing, 256, port_row("1  DTE Baud: 38400", " ErrCorr: No", lines_up), plain24,
         port_row("   Carrier : 2400", fifo, " DSR: 1 DTR: 1"), bar},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        draw(c.line_state, c.overflows);
        EXPECT_EQ(cells(24), c.row24);
        EXPECT_EQ(attrs(24), c.attrs24);
        EXPECT_EQ(cells(25), c.row25);
        EXPECT_EQ(attrs(25), c.attrs25);
        end_call();
    }
}

TEST_F(PortPage8250, WithAndWithoutCarrier) {
    draw([] {}, 0);
    EXPECT_EQ(cells(24), port_row("1  DTE Baud: 38400", " ErrCorr: No", " CTS: 1 DCD: 1"));
    EXPECT_EQ(cells(25), port_row("   Carrier : 2400", " Uart   : 8250/16450", " DSR: 1 DTR: 1"));
    end_call();
    draw([&] { line.drop_carrier_at(m.now()); }, 0);
    EXPECT_EQ(cells(24), port_row("1  DTE Baud: 38400", " ErrCorr: No", " CTS: 1 DCD: 0"));
    EXPECT_EQ(cells(25), port_row("   Carrier : 2400", " Uart   : 8250/16450", " DSR: 1 DTR: 1"));
    EXPECT_EQ(attrs(25), bar);
    end_call();
}

TEST_F(StatusPages, LocalCallShowsLocalAndNoUart) {
    start("DOOR.SYS", door_sys());
    press(ALT_H);
    press(ALT_H);
    EXPECT_EQ(cells(24), port_row("1  DTE Baud: 38400", " ErrCorr: No", " CTS: 1 DCD: 0"));
    EXPECT_EQ(cells(25), port_row("   Carrier : Local", " Uart   : N/A", " DSR: 0 DTR: 0"));
    door_exit();
}

TEST_F(StatusPages, CallerPageComesBackAfterAnIdleMinuteWhileTheDoorWaits) {
    struct Case {
        const char *what;
        std::function<void()> wait;
    };
    char typed[10];
    const Case cases[] = {
        {"the line editor", [&] { door_input(typed, 9); }},
        {"the key wait", [] { door_wait_key(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        door_reset_state();
        start("PCBOARD.SYS", PcboardRecord().bytes);
        press(ALT_H);
        ASSERT_EQ(cells(24), help24);
        // No key for a counted minute (about 61.6 s), then the caller's Enter.
        pc::DateTime t = m.local_time();
        int minute = (t.hour * 60 + t.minute + (t.second + 62) / 60) % 1440;
        const std::string clock = {char('0' + minute / 600), char('0' + minute / 60 % 10), ':',
                                   char('0' + minute % 60 / 10), char('0' + minute % 10)};
        line.send_at(m.now() + seconds(65), "\r");
        c.wait();
        EXPECT_EQ(cells(24), "1 " + pad("(2400) JOHN SMITH", 66) + clock + " 10:00 ");
        EXPECT_EQ(status_page, STATUS_CALLER_PAGE);
        EXPECT_EQ(status_refresh_flag, 0);
        door_exit();
    }
}

} // namespace
} // namespace sysop_test
