// Running a program as the host is configured: errorlevels, the configuration reaching the machine, the
// screen dump, a malformed variable stopping everything before it starts, and the signals that end it.
#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "host/hangup.h"
#include "host/run.h"
#include "host/screen_dump.h"
#include "kit/scratch_folder.h"
#include "pc/machine.h"

namespace {

const char *const VARIABLES[] = {"VPC_COM1",   "VPC_COM2",  "VPC_COM3",        "VPC_COM4",      "VPC_CONSOLE",
                                 "VPC_MEMORY", "VPC_CLOCK", "VPC_SCREEN_DUMP", "VPC_TEST_MARK", "VPC_TRACE"};

class RunProgram : public testing::Test {
protected:
    void SetUp() override {
        for (const char *v : VARIABLES) unsetenv(v);
        setenv("VPC_CONSOLE", "none", 1);
        setenv("VPC_CLOCK", "virtual:1994-07-15T23:59:30", 1);
        ASSERT_TRUE(folder_.made());
        dir_ = folder_.path().string();
        dump_ = dir_ + "/page.txt";
    }
    void TearDown() override {
        for (const char *v : VARIABLES) unsetenv(v);
    }
    int run(host::Program program) {
        char name[] = "door";
        char *argv[] = {name, nullptr};
        return host::run_program(1, argv, program);
    }
    std::string read_dump() {
        std::ifstream in(dump_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    harness::ScratchFolder folder_{"vpc-run-test"};
    std::string dir_, dump_;
};

void dos_print(const char *text) {
    for (const char *p = text; *p; ++p) {
        pc_regs r;
        r.set_ah(DOS_DISPLAY_CHAR);
        r.set_dl(uint8_t(*p));
        pc_int(INT_DOS, r);
    }
}

int g_reached_after_exit = 0;

TEST_F(RunProgram, ReturnValueIsTheErrorlevel) {
    EXPECT_EQ(run([](int, char **) { return 5; }), 5);
}

TEST_F(RunProgram, DosExitCodeIsTheErrorlevel) {
    g_reached_after_exit = 0;
    EXPECT_EQ(run([](int, char **) {
                  pc_regs r;
                  r.ax = uint16_t(DOS_EXIT << 8 | 7);
                  pc_int(INT_DOS, r);
                  g_reached_after_exit = 1;
                  return 0;
              }),
              7);
    EXPECT_EQ(g_reached_after_exit, 0);
}

TEST_F(RunProgram, MalformedVariableStopsBeforeTheProgramStarts) {
    setenv("VPC_MEMORY", "abc", 1);
    g_reached_after_exit = 0;
    testing::internal::CaptureStderr();
    int code = run([](int, char **) {
        g_reached_after_exit = 1;
        return 0;
    });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 2);
    EXPECT_EQ(g_reached_after_exit, 0);
    EXPECT_EQ(err, "door: VPC_MEMORY: expected a number of KiB, got 'abc'\n");
    EXPECT_FALSE(pc::Machine::exists());
}

TEST_F(RunProgram, ConfigurationReachesTheMachine) {
    setenv("VPC_MEMORY", "1", 1);
    setenv("VPC_COM2", "none,uart=8250", 1);
    setenv("VPC_TEST_MARK", "here", 1);
    EXPECT_EQ(run([](int, char **) {
                  pc::Machine &m = pc::Machine::current();
                  int result = 0;
                  if (!m.clock().is_virtual()) result |= 1;
                  pc_regs r;
                  r.set_ah(DOS_GET_DATE);
                  pc_int(INT_DOS, r);
                  if (r.cx != 1994 || r.dh() != 7 || r.dl() != 15) result |= 2;
                  void *small = pc_alloc(512);
                  if (!small || pc_alloc(1024)) result |= 4; // a 1 KiB heap
                  pc_release(small);
                  if (m.uart(1)->model() != pc::UartModel::U8250 || m.uart(0)->model() != pc::UartModel::U16550A)
                      result |= 8;
                  const char *mark = pc_getenv("VPC_TEST_MARK");
                  if (!mark || std::string(mark) != "here") result |= 16;
                  // Nothing is plugged into the ports: no carrier.
                  if (pc_in(uint16_t(pc::COM_PORTS[0].base + pc::UART_MSR)) & pc::MSR_DCD) result |= 32;
                  return result;
              }),
              0);
}

// The divisor latch of a port as the program finds it: DLAB set, DLL and DLM read, LCR as it was.
int divisor_of(int port) {
    uint16_t base = pc::COM_PORTS[port].base;
    uint8_t lcr = pc_in(uint16_t(base + pc::UART_LCR));
    pc_out(uint16_t(base + pc::UART_LCR), uint8_t(lcr | pc::LCR_DLAB));
    int d = pc_in(uint16_t(base + pc::UART_DLL)) | pc_in(uint16_t(base + pc::UART_DLM)) << 8;
    pc_out(uint16_t(base + pc::UART_LCR), lcr);
    return d;
}

TEST_F(RunProgram, BaudOptionPresetsThePortsDivisorAndTheOthersStayAt38400) {
    setenv("VPC_COM2", "none,baud=2400", 1);
    setenv("VPC_COM3", "none,uart=16450,baud=115200", 1);
    EXPECT_EQ(run([](int, char **) { return divisor_of(1); }), 48);
    EXPECT_EQ(run([](int, char **) { return divisor_of(2); }), 1);
    EXPECT_EQ(run([](int, char **) { return divisor_of(0) * 10 + divisor_of(3); }), 33);
}

TEST_F(RunProgram, BaudRateTheUartCannotMakeIsAnErrorNamingTheVariable) {
    setenv("VPC_COM4", "none,baud=110", 1);
    testing::internal::CaptureStderr();
    int code = run([](int, char **) { return 0; });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 2);
    EXPECT_EQ(err, "door: VPC_COM4: baud rate '110' does not divide 115200 (as 2400, 9600, 19200, 38400, 57600 or "
                   "115200)\n");
}

TEST_F(RunProgram, ScreenDumpHoldsThePageAtTheEnd) {
    setenv("VPC_SCREEN_DUMP", dump_.c_str(), 1);
    EXPECT_EQ(run([](int, char **) {
                  dos_print("Hello \xC4\xC4 sysop   \r\nsecond line");
                  pc_regs r;
                  r.ax = uint16_t(DOS_EXIT << 8 | 1);
                  pc_int(INT_DOS, r);
                  return 0;
              }),
              1);
    std::string expected = "Hello \xE2\x94\x80\xE2\x94\x80 sysop\nsecond line\n";
    for (int i = 2; i < 25; ++i) expected += "\n";
    EXPECT_EQ(read_dump(), expected);
}

// VPC_TRACE: every port access (time, R or W, port, value) and every hardware interrupt taken, in order.
TEST_F(RunProgram, TraceHoldsThePortAccessesAndInterrupts) {
    setenv("VPC_TRACE", dump_.c_str(), 1);
    EXPECT_EQ(run([](int, char **) {
                  pc_out(0x3FB, 0x03);
                  pc_in(0x3FD);
                  // The timer's tick, unmasked by the BIOS, comes within 55 ms.
                  pc_delay(60);
                  return 0;
              }),
              0);
    std::vector<std::string> lines;
    std::istringstream in(read_dump());
    for (std::string l; std::getline(in, l);) lines.push_back(l.substr(l.find(' ') + 1));
    ASSERT_GE(lines.size(), 3u) << read_dump();
    EXPECT_EQ(lines[0], "W 3FB 03");
    EXPECT_EQ(lines[1], "R 3FD 60");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "INT 08"), lines.end()) << read_dump();

    setenv("VPC_TRACE", (dir_ + "/missing/trace.txt").c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run([](int, char **) { return 4; }), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("door: VPC_TRACE: "), std::string::npos);
}

TEST_F(RunProgram, UnwritableScreenDumpStopsBeforeTheProgramStarts) {
    // A folder that does not exist, and a folder in place of the file.
    for (std::string bad : {dir_ + "/missing/page.txt", dir_}) {
        setenv("VPC_SCREEN_DUMP", bad.c_str(), 1);
        g_reached_after_exit = 0;
        testing::internal::CaptureStderr();
        int code = run([](int, char **) {
            g_reached_after_exit = 1;
            return 4;
        });
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 2) << bad;
        EXPECT_EQ(g_reached_after_exit, 0) << bad;
        EXPECT_EQ(err.rfind("door: VPC_SCREEN_DUMP: " + bad + ": ", 0), 0u) << err;
    }
}

// SIGTERM from the BBS while the program sleeps in a long delay on the real clock: the delay ends at
// once, and the sysop's F8 is waiting at the keyboard for the program's next look.
TEST_F(RunProgram, SigtermCutsAWaitShortAndTypesF8) {
    setenv("VPC_CLOCK", "real", 1);
    auto started = std::chrono::steady_clock::now();
    int code = run([](int, char **) {
        raise(SIGTERM);
        pc_delay(10000);
        pc_regs r;
        r.set_ah(KEYBOARD_STATUS);
        pc_int(INT_KEYBOARD, r);
        return !r.zf() && r.ax == 0x4200 ? 0 : 3;
    });
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(code, 0) << "F8 is not the key waiting";
    // Cut short, not the ten seconds asked for (the margin is for a busy host).
    EXPECT_LT(seconds, 5.0) << "the delay took " << seconds << " s";
}

// Whether F8 is the key waiting, as the SIGTERM test reads it.
bool f8_waiting() {
    pc_regs r;
    r.set_ah(KEYBOARD_STATUS);
    pc_int(INT_KEYBOARD, r);
    return !r.zf() && r.ax == 0x4200;
}

// Sends sig to this process from another one, as BBS software or a stranger would.
void send_from_outside(int sig) {
    pid_t me = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        kill(me, sig);
        _exit(0);
    }
    waitpid(pid, nullptr, 0);
}

int g_signal_under_test = 0;
const char *g_limited_path = nullptr;

// Every signal whose default would end the program and that can be caught is taken as SIGTERM is: the
// wait is cut short and F8 is typed. SIGPIPE and SIGXFSZ sent by another process too.
TEST_F(RunProgram, EveryCatchableTerminatingSignalEndsTheProgramAsSigtermDoes) {
    setenv("VPC_CLOCK", "real", 1);
    const int signals[] = {SIGUSR1, SIGUSR2, SIGALRM,   SIGPIPE, SIGXCPU,  SIGXFSZ, SIGVTALRM,
                           SIGPROF, SIGPWR,  SIGSTKFLT, SIGIO,   SIGRTMIN, SIGRTMAX};
    for (int sig : signals) {
        g_signal_under_test = sig;
        auto started = std::chrono::steady_clock::now();
        int code = run([](int, char **) {
            send_from_outside(g_signal_under_test);
            pc_delay(10000);
            return f8_waiting() ? 0 : 3;
        });
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(code, 0) << strsignal(sig) << ": F8 is not the key waiting";
        EXPECT_LT(seconds, 5.0) << strsignal(sig) << ": the delay took " << seconds << " s of its 10";
    }
}

// The program's own write to a pipe whose reader has gone, or past the file size limit, fails as a
// write and is no signal to end.
TEST_F(RunProgram, OwnWriteToAClosedPipeOrPastTheSizeLimitOnlyFails) {
    setenv("VPC_CLOCK", "real", 1);
    std::string file = dir_ + "/limited";
    g_limited_path = file.c_str();
    int code = run([](int, char **) {
        int p[2];
        if (pipe(p) != 0) return 4;
        ::close(p[0]);
        errno = 0;
        bool pipe_failed = write(p[1], "x", 1) < 0 && errno == EPIPE;
        ::close(p[1]);
        rlimit before{}, limit{};
        getrlimit(RLIMIT_FSIZE, &before);
        limit = before;
        limit.rlim_cur = 1;
        setrlimit(RLIMIT_FSIZE, &limit);
        int fd = ::open(g_limited_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        errno = 0;
        bool size_failed = write(fd, "xy", 2) == 1 && write(fd, "z", 1) < 0 && errno == EFBIG;
        ::close(fd);
        setrlimit(RLIMIT_FSIZE, &before);
        pc_delay(100);
        if (!pipe_failed || !size_failed) return 5;
        return f8_waiting() ? 6 : 0;
    });
    std::remove(file.c_str());
    EXPECT_EQ(code, 0) << "4: no pipe, 5: a write did not fail as a write, 6: taken as a request to end";
}

// Once the program has ended with its errorlevel, a signal changes nothing: the handlers stay to the
// exit. In a child, so that a fault kills only it.
TEST_F(RunProgram, SignalsAfterTheEndLeaveTheErrorlevel) {
    pid_t pid = fork();
    if (pid == 0) {
        int code = run([](int, char **) { return 5; });
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGALRM}) send_from_outside(sig);
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by " << strsignal(WTERMSIG(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
}

// A hang-up or an end signal in one run is that run's: the next run in the same process starts with
// neither, so that it still waits for a caller on a listen: or pty line and a guard goes on into its
// command.
TEST_F(RunProgram, SignalsOfOneRunAreNotTheNextRuns) {
    for (int sig : {SIGHUP, SIGTERM}) {
        g_signal_under_test = sig;
        run([](int, char **) {
            send_from_outside(g_signal_under_test);
            pc_delay(100);
            return 0;
        });
        EXPECT_EQ(run([](int, char **) { return host::wait_given_up() ? 3
                                                : host::end_signal()  ? 4
                                                                      : 0; }), 0)
            << strsignal(sig) << " of the last run (3: a wait would be given up, 4: an end signal)";
    }
}

TEST(ScreenDump, TrailingBlanksGoButOtherCharactersStay) {
    pc::Machine m;
    auto put = [&](int row, int col, const char *s) {
        for (; *s; ++s, ++col) m.video.cells[row][col] = pc::Cell{uint8_t(*s), 0x1F};
    };
    put(0, 0, "  indented");
    put(1, 3, "\x01 \xDB");
    m.video.cells[1][10].ch = 0x00; // shows as a blank
    put(2, 78, "\xFF");             // a no-break space is a character, not a blank
    put(24, 79, "z");
    std::string text = host::screen_text(m.video);
    std::string expected = "  indented\n   \xE2\x98\xBA \xE2\x96\x88\n" + std::string(78, ' ') + "\xC2\xA0\n";
    for (int i = 3; i < 24; ++i) expected += "\n";
    expected += std::string(79, ' ') + "z\n";
    EXPECT_EQ(text, expected);
}

} // namespace
