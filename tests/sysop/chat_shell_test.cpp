// The chat with both sides typing, byte for byte as the caller gets it, its endings, and the DOS shell
// and the one-command wrapper round trip with a real program as the command interpreter.

#include <sys/stat.h>

#include "tests/sysop/sysop_fixture.h"

namespace sysop_test {
namespace {

using door_unit::PcboardRecord;
using harness::KEY_ENTER;
using harness::KEY_ESC;

constexpr uint16_t CURSOR_UP = 0x4800;
constexpr uint16_t F(int n) { return harness::KEY_F(n); }

class Chat : public SysopCall {
protected:
    // The machine's clock at virtual time t after the start, as HH:MM:SS.
    std::string clock_at(harness::Time t) {
        int s = 14 * 3600 + 5 * 60 + 9 + int(t / harness::seconds(1));
        char text[9] = {char('0' + s / 36000),   char('0' + s / 3600 % 10), ':',
                        char('0' + s / 600 % 6), char('0' + s / 60 % 10),   ':',
                        char('0' + s % 60 / 10), char('0' + s % 10),        0};
        return text;
    }
};

TEST_F(Chat, BothSidesTypingReachBothScreensUntilTheSysopsEsc) {
    start("PCBOARD.SYS", PcboardRecord().bytes);
    sent();
    keys.key_at(seconds(10), F(10));
    // The caller's ESC is echoed like any key; only the sysop's ends the chat.
    line.send_at(seconds(11), "Hi\r\x1b");
    keys.key_at(seconds(12), harness::ascii_key('o'));
    keys.key_at(seconds(12) + ms(100), harness::ascii_key('k'));
    keys.key_at(seconds(12) + ms(200), CURSOR_UP);
    keys.key_at(seconds(12) + ms(300), KEY_ENTER);
    keys.key_at(seconds(13), KEY_ESC);
    line.send_at(seconds(14), "z");
    EXPECT_EQ(door_wait_key(), 'z');
    EXPECT_EQ(sent(), "\x1b[2J\x1b[H"
                      "Press (ESC) to end chat mode. Sysop chat active at " +
                          clock_at(seconds(10)) +
                          ".\r\nHi\r\n\x1b"
                          "ok\r\n\x1b[2J\x1b[H\r\nSysop chat ended at " +
                          clock_at(seconds(13)) + ".");
    EXPECT_EQ(harness::page_row(m, 1), "Sysop chat ended at " + clock_at(seconds(13)) + ".");
    EXPECT_EQ(call_ending, 0);
    door_exit();
}

TEST_F(Chat, NestedChatEndsWithItsOwnEscAndF8EndsTheCall) {
    start("PCBOARD.SYS", PcboardRecord().bytes);
    sent();
    keys.key_at(seconds(10), F(10));
    keys.key_at(seconds(11), F(10));
    keys.key_at(seconds(12), KEY_ESC);
    keys.key_at(seconds(13), harness::ascii_key('x'));
    keys.key_at(seconds(14), F(8));
    door_wait_key();
    EXPECT_EQ(call_ending, 1);
    EXPECT_EQ(sysop_return, 1);
    std::string got = sent();
    const std::string inner_end = "\x1b[2J\x1b[H\r\nSysop chat ended at " + clock_at(seconds(12)) + ".";
    const std::string outer_end = "\r\nSysop chat ended at " + clock_at(seconds(14)) + ".";
    EXPECT_NE(got.find(inner_end + "x"), std::string::npos) << got;
    // The outer chat ends with the call: no clear of the screen any more, the closing text still sent.
    EXPECT_EQ(got.substr(got.size() - outer_end.size()), outer_end);
    door_exit();
}

TEST_F(Chat, CarrierLossEndsItAndTheClosingTextStaysLocal) {
    start("PCBOARD.SYS", PcboardRecord().bytes);
    sent();
    keys.key_at(seconds(10), F(10));
    line.drop_carrier_at(seconds(11));
    door_wait_key();
    EXPECT_EQ(carrier_lost, 1);
    EXPECT_EQ(sent().find("ended"), std::string::npos);
    EXPECT_NE(harness::page_text(m).find("Sysop chat active at " + clock_at(seconds(10)) + ".\n\nSysop chat ended at "),
              std::string::npos)
        << harness::page_text(m);
    door_exit();
}

class Shell : public SysopCall {
protected:
    explicit Shell(const std::string &comspec = "") : SysopCall(with_comspec(comspec)) {}
    static pc::MachineConfig with_comspec(const std::string &comspec) {
        pc::MachineConfig c = sysop_config();
        if (!comspec.empty()) c.environment.push_back("COMSPEC=" + comspec);
        return c;
    }
    // A command interpreter of the sysop's: a script that notes its command tail and the time.
    void write_interpreter(const std::string &path) {
        door_unit::write_file(path, "#!/bin/sh\necho \"ran with [$*]\" >> \"" + dir.path().string() + "/ran.txt\"\n");
        chmod(path.c_str(), 0755);
    }
};

class ShellWithInterpreter : public Shell {
protected:
    ShellWithInterpreter() : Shell("/tmp/vorasin-sysop-shell-" + std::to_string(getpid()) + ".sh") {
        write_interpreter(pc_getenv_text());
    }
    ~ShellWithInterpreter() override { std::remove(pc_getenv_text().c_str()); }
    std::string pc_getenv_text() { return m.config().environment[0].substr(8); }
};

TEST_F(ShellWithInterpreter, F5RunsTheInterpreterWhileTheCallerWaitsAndComesBack) {
    start("PCBOARD.SYS", PcboardRecord().bytes);
    const std::string row24 = cells(24);
    door_puts("prompt> ");
    sent();
    harness::PortTrace fcr(m, 0x3FA, 0x3FA);
    keys.key_at(m.now() + seconds(1), F(5));
    // A key the caller sends meanwhile waits for the door.
    line.send_at(m.now() + seconds(1), "y");
    EXPECT_EQ(door_wait_key(), 'y');
    EXPECT_EQ(door_unit::read_file("ran.txt"), "ran with []\n");
    // The shell's session overwrote the local page: both screens start again from a clear.
    EXPECT_EQ(sent(), "\r\nSysop has exited to DOS, please standby ...\r\n"
                      "\r\n\x1b[2J\x1b[HSysop has returned. Thanks for waiting, JOHN.\r\n");
    EXPECT_EQ(screen_changed, 1);
    // The FIFOs are switched on again, the status line is back and output scrolls above it.
    bool fifo_on = false;
    for (const auto &a : fcr.accesses) fifo_on = fifo_on || a == harness::W(0x3FA, 0xC1);
    EXPECT_TRUE(fifo_on) << fcr.text();
    EXPECT_EQ(cells(24), row24);
    EXPECT_EQ(window_bottom, 22);
    EXPECT_EQ(tick_state.monitor_busy, 0);
    EXPECT_EQ(scr_get_attr(), 7);
    door_exit();
}

TEST_F(ShellWithInterpreter, RunPassesOneCommandAndTellsTheCallerNothing) {
    start("PCBOARD.SYS", PcboardRecord().bytes);
    sent();
    sysop_run("echo hello");
    EXPECT_EQ(door_unit::read_file("ran.txt"), "ran with [/c echo hello]\n");
    EXPECT_EQ(sent(), "\r\n\r\n");
    EXPECT_EQ(tick_state.monitor_busy, 0);
    door_exit();
}

TEST_F(Shell, WithoutComspecNothingRunsAndTheCallerIsStillGreeted) {
    start("PCBOARD.SYS", PcboardRecord().bytes);
    sent();
    m.keyboard.push(F(5));
    EXPECT_EQ(kbd_poll(), 0);
    EXPECT_EQ(sent(), "\r\nSysop has exited to DOS, please standby ...\r\n"
                      "\r\nSysop has returned. Thanks for waiting, JOHN.\r\n");
    // The monitor counts again: an idle minute asks for a redraw.
    status_refresh_flag = 0;
    m.delay(seconds(65));
    EXPECT_EQ(status_refresh_flag, 1);
    door_exit();
}

// A COMSPEC that names nothing to run: the reason is on the local screen and in the run's record, and the
// caller reads the same two lines as ever.
TEST_F(Shell, WrongComspecSaysWhyLocallyAndInTheRecord) {
    std::string plain = dir.path().string() + "/PLAIN.TXT";
    door_unit::write_file(plain, "not a program\n");
    chmod(plain.c_str(), 0644);
    const struct {
        std::string comspec;
        std::string reason;
    } cases[] = {
        {"", "COMSPEC=: not set, no shell run"},
        {"bin/sh", "COMSPEC=bin/sh: not a full path, no shell run"},
        {"/no/such/shell", "COMSPEC=/no/such/shell: not found, no shell run"},
        {plain, "COMSPEC=" + plain + ": not executable, no shell run"},
    };
    std::vector<std::string> notes;
    m.note = [&notes](const char *text) { notes.push_back(text); };
    start("PCBOARD.SYS", PcboardRecord().bytes);
    for (const auto &c : cases) {
        m.dos.set_environment(c.comspec.empty() ? std::vector<std::string>{}
                                                : std::vector<std::string>{"COMSPEC=" + c.comspec});
        notes.clear();
        sent();
        m.keyboard.push(F(5));
        EXPECT_EQ(kbd_poll(), 0);
        EXPECT_EQ(sent(), "\r\nSysop has exited to DOS, please standby ...\r\n"
                          "\r\nSysop has returned. Thanks for waiting, JOHN.\r\n")
            << c.comspec;
        EXPECT_NE(harness::page_text(m).find(c.reason), std::string::npos) << harness::page_text(m);
        EXPECT_EQ(notes, std::vector<std::string>{c.reason});
    }
    m.note = nullptr;
    door_exit();
}

} // namespace
} // namespace sysop_test
