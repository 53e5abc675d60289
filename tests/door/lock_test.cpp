// The lock program as sysop and caller see it: the first caller is let in and the lock file made, the
// next one is refused with the notice and the Enter prompt, and two nodes racing for the door never
// both get in.

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>

#include "tests/door/door_fixture.h"
#include "tests/door/vt100_screen.h"

// The lock program's sources are built into the program itself; the tests compile them in here.
#include "app/lock.cpp"

namespace door_unit {
namespace {

const std::string lock_contents =
    "This door has been locked using Vorasin v1.0\r\r\nCopyright (C) 2026 The Vorasin developers";

class Lock : public DoorCall {
protected:
    Lock() = default;
    explicit Lock(const pc::MachineConfig &config) : DoorCall(config) {}
    // The program run as the BBS runs it; the errorlevel it ends with.
    int run(const std::string &drop_path, const std::string &option = "") {
        std::snprintf(arg1_, sizeof arg1_, "%s", drop_path.c_str());
        std::snprintf(arg2_, sizeof arg2_, "%s", option.c_str());
        char *argv[] = {name_, arg1_, option.empty() ? nullptr : arg2_, nullptr};
        int argc = option.empty() ? 2 : 3;
        int code = -1;
        try {
            code = vorasin_program(argc, argv);
        } catch (const pc::ProgramExit &e) {
            code = e.code;
        }
        m.delay(ms(20));
        return code;
    }
    char name_[8] = "VORASIN";
    char arg1_[128], arg2_[64];
};

TEST_F(Lock, FirstCallerCreatesTheLockFileThenTheNextIsRefused) {
    write_file("DOOR.SYS", door_sys());
    EXPECT_EQ(run("DOOR.SYS"), 0);
    EXPECT_EQ(read_file("VORASIN.DAT"), lock_contents);
    EXPECT_EQ(lock_contents.size(), 44u + 3u + 41u);
    // Nothing but the farewell blank shows on success, above the status line.
    for (int r = 0; r < 23; ++r) EXPECT_EQ(row(r), "") << "row " << r + 1;

    door_reset_state();
    m.video.reset();
    keys.type_at(m.now() + seconds(1), "\r");
    EXPECT_EQ(run("DOOR.SYS"), 1);
    EXPECT_EQ(row(2), " Sorry, JOHN, this door is in use on another node,");
    EXPECT_EQ(read_file("VORASIN.DAT"), lock_contents);
}

TEST_F(Lock, RefusalScreenInItsColoursForARemoteCaller) {
    write_file("VORASIN.DAT", "x");
    write_file("PCBOARD.SYS", PcboardRecord().bytes);
    line.send_at(seconds(2), "\r");
    EXPECT_EQ(run("PCBOARD.SYS"), 1);

    const std::string banner = " Vorasin - v1.0 - Copyright (C) 2026 The Vorasin developers";
    std::string erase;
    for (int i = 0; i < 28; ++i) erase += " \x1b[2D";
    EXPECT_EQ(line.received,
              "\r\n"                       // the end of start-up
              "\x1b[1;36;40m\x1b[2J\x1b[H" // colour 11, clear screen
              "\x1b[1;33;40m" +
                  banner +
                  "\r\n\r\n"
                  "\x1b[1;32;40m Sorry, \x1b[1;33;40mJOHN\x1b[1;32;40m, this door is in use on another node,\r\n"
                  " or has been locked for maintenance.\r\n\r\n"
                  "\x1b[1;36;40m Please try again later!\r\n\r\n"
                  "\x1b[1;31;40m Press (Enter) to continue: " +
                  erase + "\r\n\x1b[1;35;40m ");

    EXPECT_EQ(row(0), banner);
    EXPECT_EQ(attr(0, 1), 14);
    EXPECT_EQ(row(2), " Sorry, JOHN, this door is in use on another node,");
    EXPECT_EQ(attr(2, 1), 10);
    EXPECT_EQ(attr(2, 8), 14);
    EXPECT_EQ(attr(2, 12), 10);
    EXPECT_EQ(row(3), " or has been locked for maintenance.");
    EXPECT_EQ(row(5), " Please try again later!");
    EXPECT_EQ(attr(5, 1), 11);
    EXPECT_EQ(row(7), ""); // the Enter prompt was erased
    // PCBOARD.SYS went back to the BBS unchanged.
    EXPECT_EQ(read_file("PCBOARD.SYS"), PcboardRecord().bytes);
}

TEST_F(Lock, CallerWithoutAFirstNameIsStillRefused) {
    write_file("VORASIN.DAT", "");
    write_file("DOOR.SYS", door_sys("COM0:", ""));
    keys.type_at(seconds(1), "\r");
    EXPECT_EQ(run("DOOR.SYS"), 1);
    EXPECT_EQ(row(2), " Sorry, , this door is in use on another node,");
}

TEST_F(Lock, DirectoryOrReadOnlyFileNamedLikeTheLockRefuses) {
    write_file("DOOR.SYS", door_sys());
    std::filesystem::create_directory("vorasin.dat");
    keys.type_at(seconds(1), "\r");
    EXPECT_EQ(run("DOOR.SYS"), 1);
    EXPECT_TRUE(std::filesystem::is_directory("vorasin.dat"));

    std::filesystem::remove("vorasin.dat");
    write_file("VORASIN.DAT", "");
    chmod("VORASIN.DAT", 0444);
    door_reset_state();
    keys.type_at(m.now() + seconds(1), "\r");
    EXPECT_EQ(run("DOOR.SYS"), 1);
    EXPECT_EQ(read_file("VORASIN.DAT"), "");
}

TEST_F(Lock, NoCarrierAndTheLockPresentShowsTheRefusalLocallyAndEndsAtOnce) {
    line.signals_at(0, pc::LINE_DSR | pc::LINE_CTS);
    write_file("VORASIN.DAT", "");
    write_file("PCBOARD.SYS", PcboardRecord().bytes);
    EXPECT_EQ(run("PCBOARD.SYS"), 1);
    EXPECT_LT(m.now(), seconds(10));
    EXPECT_EQ(line.received.find("Sorry"), std::string::npos);
    // The screen is not cleared once the call is ending: the refusal follows start-up's new line.
    EXPECT_EQ(row(1), " Vorasin - v1.0 - Copyright (C) 2026 The Vorasin developers");
    EXPECT_EQ(row(3), " Sorry, JOHN, this door is in use on another node,");
    EXPECT_NE(harness::page_text(m).find("CARRIER LOST!!"), std::string::npos);
}

TEST_F(Lock, NoCarrierAndNoLockStillCreatesItAndEndsWithErrorlevel0) {
    line.signals_at(0, pc::LINE_DSR | pc::LINE_CTS);
    write_file("PCBOARD.SYS", PcboardRecord().bytes);
    EXPECT_EQ(run("PCBOARD.SYS"), 0);
    EXPECT_EQ(read_file("VORASIN.DAT"), lock_contents);
    EXPECT_NE(harness::page_text(m).find("CARRIER LOST!!"), std::string::npos);
}

TEST_F(Lock, RefusedCallerWhoNeverPressesEnterIsDisconnectedAfterFiveIdleMinutes) {
    write_file("VORASIN.DAT", "");
    write_file("PCBOARD.SYS", PcboardRecord().bytes);
    EXPECT_EQ(run("PCBOARD.SYS"), 1);
    EXPECT_GE(m.now(), minutes(5));
    EXPECT_LT(m.now(), minutes(6));
    EXPECT_EQ(exit_reason, exit_keyboard_timeout);
    EXPECT_NE(line.received.find("\r\n\x1b[1;35;40m\r\n\aAutomatic disconnect, Keyboard Timeout!"), std::string::npos);
}

// The longest time the modem saw DTR dropped.
pc::Time longest_dtr_drop(const harness::ScriptedLine &line) {
    pc::Time longest = 0, dropped_at = 0;
    bool down = false;
    for (const auto &c : line.control_history) {
        if (!c.dtr && !down) dropped_at = c.at;
        if (c.dtr && down) longest = std::max(longest, c.at - dropped_at);
        down = !c.dtr;
    }
    return longest;
}

// Whatever a refused caller's line does, the call ends with one of its farewells and errorlevel 1, in
// bounded time: the Enter prompt, the idle watch, the carrier watch and the drain's bound see to it.
TEST_F(Lock, RefusalEndsProperlyWhateverTheCallersLineDoes) {
    struct Case {
        const char *what;
        void (*script)(harness::ScriptedLine &line, pc::Time start); // times from the run's start
        int reasons;                                                 // bit per exit_reason that may end this call
        bool hang_up = false; // the carrier went after the port was opened: the modem is hung up
    };
    const int normal = 1 << exit_normal, carrier = 1 << exit_carrier_lost, timeout = 1 << exit_keyboard_timeout;
    const Case cases[] = {
        {"garbage, every byte but CR, then Enter",
         [](harness::ScriptedLine &l, pc::Time t) {
             std::string junk;
             for (int i = 0; i < 256; ++i)
                 if (i != 13) junk.push_back(char(i));
             l.send_at(t + seconds(1), junk + junk + "\r");
         },
         normal},
        {"a flood far beyond the receive ring, then Enter",
         [](harness::ScriptedLine &l, pc::Time t) { l.send_at(t + seconds(1), std::string(20000, 'x') + "\r"); },
         normal | timeout},
        {"XOFF and never XON", [](harness::ScriptedLine &l, pc::Time t) { l.send_at(t, "\x13"); }, timeout},
        {"CTS held low from the start",
         [](harness::ScriptedLine &l, pc::Time t) { l.signals_at(t, pc::LINE_DCD | pc::LINE_DSR); }, timeout},
        {"connection cut at once", [](harness::ScriptedLine &l, pc::Time t) { l.drop_carrier_at(t + harness::us(50)); },
         carrier},
        {"connection cut during the refusal",
         [](harness::ScriptedLine &l, pc::Time t) { l.drop_carrier_at(t + ms(40)); }, carrier},
        {"connection cut at the prompt",
         [](harness::ScriptedLine &l, pc::Time t) { l.drop_carrier_at(t + seconds(3)); }, carrier, true},
        {"connection cut after a bell",
         [](harness::ScriptedLine &l, pc::Time t) { l.drop_carrier_at(t + minutes(2) + seconds(20)); }, carrier, true},
        {"connection cut while XOFF holds the output",
         [](harness::ScriptedLine &l, pc::Time t) {
             l.send_at(t, "\x13");
             l.drop_carrier_at(t + seconds(10));
         },
         carrier, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        harness::ScriptedLine caller;
        m.uart(0)->attach(&caller);
        door_reset_state();
        m.video.reset();
        pc::Time start = m.now();
        c.script(caller, start);
        write_file("VORASIN.DAT", "");
        write_file("PCBOARD.SYS", PcboardRecord().bytes);
        EXPECT_EQ(run("PCBOARD.SYS"), 1);
        EXPECT_TRUE(c.reasons & (1 << exit_reason)) << "ended with farewell " << int(exit_reason);
        EXPECT_LT(m.now() - start, minutes(9)) << "five idle minutes and the drain's bound at most";
        EXPECT_EQ(read_file("PCBOARD.SYS").size(), 128u);
        if (exit_reason == exit_carrier_lost) {
            EXPECT_NE(harness::page_text(m).find("CARRIER LOST!!"), std::string::npos);
        }
        if (c.hang_up) {
            // The lock program asks for the hang-up: DTR down for two seconds, then the modem's command.
            EXPECT_GE(longest_dtr_drop(caller), seconds(2));
            ASSERT_GE(caller.received.size(), 5u);
            EXPECT_EQ(caller.received.substr(caller.received.size() - 5), "ATH1\r");
        }
        m.uart(0)->attach(&line);
    }
}

TEST_F(Lock, StartupFailureEndsWithErrorlevel1AndNoLockFile) {
    EXPECT_EQ(run("DOOR.SYS"), 1);
    EXPECT_FALSE(std::filesystem::exists("VORASIN.DAT"));
    EXPECT_EQ(run("DOOR.SYS", "PORT:zz"), 1);
}

TEST_F(Lock, LockFileThatCannotBeMadeIsReportedAndTheCallerGoesIn) {
    write_file("DOOR.SYS", door_sys());
    write_file("OTHER.TXT", "");
    // Every handle but the drop file's is taken, as on a system with too few FILES.
    for (;;) {
        pc_regs r;
        r.ax = uint16_t(DOS_OPEN << 8 | DOS_ACCESS_READ | DOS_SHARE_DENY_NONE);
        r.ptr = const_cast<char *>("OTHER.TXT");
        pc_int(INT_DOS, r);
        if (r.cf()) break;
    }
    pc_regs r;
    r.set_ah(DOS_CLOSE);
    r.bx = 19;
    pc_int(INT_DOS, r);
    EXPECT_EQ(run("DOOR.SYS"), 0);
    EXPECT_FALSE(std::filesystem::exists("VORASIN.DAT"));
    EXPECT_EQ(row(1), "Error creating VORASIN.DAT - notify sysop!");
    EXPECT_EQ(attr(1, 0), 11);
}

// Another node creates the lock file just after this node found it absent.
pc_vector dos_before_race = nullptr;
void racing_dos(pc_regs &r) {
    bool testing_lock =
        r.ah() == DOS_ATTRIBUTES && r.ptr && std::strcmp(static_cast<char *>(r.ptr), "VORASIN.DAT") == 0;
    dos_before_race(r);
    if (testing_lock && r.cf()) write_file("VORASIN.DAT", "the other node's");
}

TEST_F(Lock, NodeThatLosesTheRaceForTheLockIsRefused) {
    write_file("DOOR.SYS", door_sys());
    dos_before_race = m.vector(INT_DOS);
    m.set_vector(INT_DOS, racing_dos);
    keys.type_at(seconds(1), "\r");
    EXPECT_EQ(run("DOOR.SYS"), 1);
    EXPECT_EQ(read_file("VORASIN.DAT"), "the other node's");
    EXPECT_EQ(row(2), " Sorry, JOHN, this door is in use on another node,");
}

// One node in a process of its own, started when the parent says go; its exit status is the errorlevel.
int node_process(const std::string &drop_dir, int go_fd) {
    char go;
    if (read(go_fd, &go, 1) != 1) return 99;
    pc::Machine node;
    door_reset_state();
    node.keyboard.push(harness::KEY_ENTER);
    std::string path = drop_dir + "/DOOR.SYS";
    char arg1[128];
    std::snprintf(arg1, sizeof arg1, "%s", path.c_str());
    char name[] = "VORASIN";
    char *argv[] = {name, arg1, nullptr};
    try {
        return vorasin_program(2, argv);
    } catch (const pc::ProgramExit &e) {
        return e.code;
    }
}

TEST(LockRace, TwoNodesStartingTogetherLetExactlyOneCallerIn) {
    for (int round = 0; round < 20; ++round) {
        ScratchDir dir;
        for (const char *node : {"NODE1", "NODE2"}) {
            std::filesystem::create_directory(node);
            write_file(std::string(node) + "/DOOR.SYS", door_sys());
        }
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        pid_t pids[2];
        for (int i = 0; i < 2; ++i) {
            pids[i] = fork();
            ASSERT_GE(pids[i], 0);
            if (pids[i] == 0) {
                close(go[1]);
                _exit(node_process(i == 0 ? "NODE1" : "NODE2", go[0]));
            }
        }
        close(go[0]);
        ASSERT_EQ(write(go[1], "gg", 2), 2);
        close(go[1]);
        int admitted = 0, refused = 0;
        for (pid_t pid : pids) {
            int status = 0;
            waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            int code = WEXITSTATUS(status);
            if (code == 0) ++admitted;
            if (code == 1) ++refused;
        }
        EXPECT_EQ(admitted, 1) << "round " << round;
        EXPECT_EQ(refused, 1) << "round " << round;
        EXPECT_EQ(read_file("VORASIN.DAT"), lock_contents);
    }
}

// What the caller's own terminal shows, when it is one that does not home on a clear (telnet in an
// xterm, after its three lines), against the sysop's page: the same text on the same rows.
class CallersTerminal : public Lock {
protected:
    CallersTerminal() : Lock(with_shell()) {}
    static pc::MachineConfig with_shell() {
        pc::MachineConfig c;
        c.environment.push_back("COMSPEC=" + shell_path());
        return c;
    }
    static std::string shell_path() { return "/tmp/vorasin-lock-shell-" + std::to_string(getpid()) + ".sh"; }
    void SetUp() override {
        // A shell session that fills the sysop's screen and more.
        write_file(shell_path(), "#!/bin/sh\nfor i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 "
                                 "25 26 27 28; do echo \"line $i\"; done\n");
        chmod(shell_path().c_str(), 0755);
        write_file("VORASIN.DAT", "x");
        write_file("PCBOARD.SYS", PcboardRecord().bytes);
    }
    void TearDown() override { std::remove(shell_path().c_str()); }

    // The caller's screen from what reached it before time t.
    Vt100Screen callers_screen(harness::Time t = pc::NEVER) const {
        Vt100Screen screen;
        screen.feed("Trying 127.0.0.1...\r\nConnected to localhost.\r\nEscape character is '^]'.\r\n");
        std::string got;
        for (size_t i = 0; i < line.received.size() && line.received_at[i] < t; ++i) got += line.received[i];
        screen.feed(got);
        return screen;
    }
    void expect_same_screens(const Vt100Screen &caller) {
        for (int r = 0; r < 23; ++r) EXPECT_EQ(caller.row(r), row(r)) << "row " << r + 1;
    }
    // When the caller had the whole of the given text (the end of its last copy).
    harness::Time when_sent(const std::string &text) const {
        size_t at = line.received.rfind(text);
        return at == std::string::npos ? 0 : line.received_at[at + text.size() - 1] + 1;
    }
};

const std::string enter_prompt = " Press (Enter) to continue:";

TEST_F(CallersTerminal, RefusalAndFarewellStandWhereTheSysopsPageHasThem) {
    line.send_at(seconds(2), "\r");
    EXPECT_EQ(run("PCBOARD.SYS"), 1);
    Vt100Screen caller = callers_screen(when_sent("Press (Enter) to continue: "));
    EXPECT_EQ(caller.row(0), " Vorasin - v1.0 - Copyright (C) 2026 The Vorasin developers");
    EXPECT_EQ(caller.row(7), enter_prompt);
    expect_same_screens(callers_screen());
}

TEST_F(CallersTerminal, AfterAChatTheEnterPromptIsShownAgain) {
    keys.key_at(seconds(2), harness::KEY_F(10));
    for (char c : std::string("hello")) keys.key_at(seconds(3), harness::ascii_key(c));
    keys.key_at(seconds(4), harness::KEY_ESC);
    line.send_at(seconds(8), "\r");
    EXPECT_EQ(run("PCBOARD.SYS"), 1);
    Vt100Screen caller = callers_screen(seconds(8));
    EXPECT_EQ(caller.row(1).substr(0, 20), "Sysop chat ended at ");
    EXPECT_EQ(caller.row(3), enter_prompt);
    expect_same_screens(callers_screen());
}

TEST_F(CallersTerminal, AfterTheShellBothScreensAgreeAndTheEnterPromptIsShownAgain) {
    keys.key_at(seconds(2), harness::KEY_F(5));
    line.send_at(seconds(8), "\r");
    EXPECT_EQ(run("PCBOARD.SYS"), 1);
    Vt100Screen caller = callers_screen(seconds(8));
    EXPECT_EQ(caller.row(0), "Sysop has returned. Thanks for waiting, JOHN.");
    EXPECT_EQ(caller.row(3), enter_prompt);
    expect_same_screens(callers_screen());
}

} // namespace
} // namespace door_unit
