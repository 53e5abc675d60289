// Figures of the caller's path on the real clock, each beside a reference measured in the same run and
// printed as a ratio to it, with the minimum, median and maximum over several runs:
//
//   - CPU per byte of door output to a TCP caller on a listening COM1, against a plain C sender writing
//     the same lines to a loopback socket, and the 8250's and 16450's against the 16550A's;
//   - the share of its pace that a caller reading 4 KB every 10 ms gets, and its longest wait for bytes,
//     against the same caller fed by the C sender;
//   - the bytes a second that 8 nodes streaming at once deliver to 8 fast callers, against 8 C senders;
//   - CPU share of a door waiting at the line editor, with the console none and with a tty console (on
//     a pseudo-terminal), against a bare loop that only wakes 18.2 times a second;
//   - the lock program's start to exit (a local call, no lock file) and its peak RSS, against
//     `flock -n FILE true` and `/bin/true`; a refused start (the lock file there) against `flock -n` on
//     a held lock; the guard admitting a caller to `/bin/true` against `flock -n FILE /bin/true`;
//   - the share of the line's rate at which the line editor and the chat take a caller typing without
//     pause at 9600, 38400 and 115200, and the host wake-ups per byte typed, against a C relay;
//   - the delay of the line editor's echo of a caller's key, against the modelled wire time: the
//     16550A's character time-out (four character times) at the port's 38400.
//
// Nothing is asserted; the targets are printed beside the figures.
//
//     bench_serial [--runs N] [--only bytes|reader|nodes|waiting|lock|echo|typing] [PATH_TO_VORASIN]
//
// (default: 5 runs of every figure, vorasin next to this program).
//
// Each door runs in a child process of its own (the library's state is global and made for one call per
// program); this process is the caller, on a loopback connection.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/sysop/sysop.h"
#include "host/run.h"
#include "kit/drop_files.h"
#include "kit/scratch_folder.h"

extern const char door_name[] = "bench_serial";

namespace {

constexpr long SEND_BYTES = 1L << 20; // door output per throughput run
constexpr int ECHO_KEYS = 200;        // keys typed per echo run
constexpr double WAIT_SECONDS = 4.0;  // a prompt left waiting, per run
constexpr int STARTS_PER_RUN = 20;    // program starts per run of the start-to-exit figure
constexpr int CONNECT_MS = 10000;
constexpr int READ_MS = 20000;
constexpr double TICK_HZ = 1193182.0 / 65536.0;
constexpr double WIRE_ECHO_US = 4 * 10 * 1e6 / 38400; // the character time-out at 38400, 8N1

double wall_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double cpu_of(const rusage &ru) {
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return cpu_of(ru);
}

[[noreturn]] void die(const char *what) {
    std::fprintf(stderr, "bench_serial: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

void write_file(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) die(path.c_str());
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// A DOOR.SYS of 52 lines: a remote caller on COM1 at 38400 with ANSI, or a local call.
std::string door_sys(bool remote) {
    harness::DoorSys d;
    d.set(1, remote ? "COM1:" : "COM0:")
        .set(10, "JANE CALLER")
        .set(11, "ANYTOWN, USA")
        .set(15, "110")
        .set(16, "42")
        .set(17, "01/15/26")
        .set(23, "1,2,3");
    for (const char *l :
         {"01/01/70", "C:\\BBS\\", "C:\\BBS\\GEN\\", "JANE SYSOP", "JANE", "02:00", "N", "N",          "Y", "7", "0",
          "01/15/26", "10:00",     "09:00",          "9999",       "0",    "0",     "0", "Bench call", "0", "0"})
        d.add(l);
    return d.text();
}

// Lines of 78 characters and CR LF, as a door shows a long text.
void text_line(char (&line)[81]) {
    for (int i = 0; i < 78; ++i) line[i] = char('!' + (i % 94));
    line[78] = '\r';
    line[79] = '\n';
    line[80] = 0;
}

// --- Minimum, median and maximum over the runs.

struct Spread {
    double min = 0, median = 0, max = 0;
};

Spread spread(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.max = v.back();
    s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    return s;
}

std::string shown(const std::vector<double> &v, double scale, const char *format) {
    Spread s = spread(v);
    char buf[160];
    std::string f = std::string(format) + " (min " + format + ", max " + format + ")";
    std::snprintf(buf, sizeof buf, f.c_str(), s.median * scale, s.min * scale, s.max * scale);
    return buf;
}

std::vector<double> ratios(const std::vector<double> &a, const std::vector<double> &b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (b[i] > 0) r.push_back(a[i] / b[i]);
    return r;
}

// One figure: the program's runs and the reference's runs of the same set, shown as medians with their
// spread and as their ratio run by run.
struct Figure {
    std::string name;
    const std::vector<double> &ours;
    std::string reference;
    const std::vector<double> &ref;
    double scale = 1; // from the runs' unit to the shown one
    const char *format = "%.3f";
    const char *unit = "";
};

// What a figure's median is held to: the figure itself or its ratio to the reference, at most or at
// least the value (in the shown unit); None prints no verdict.
struct Target {
    enum Kind { None, AtMost, AtLeast, RatioAtMost, RatioAtLeast } kind = None;
    double value = 0;
    const char *text = "none";
};

void report(const Figure &f, const Target &t = {}) {
    if (f.ours.empty()) {
        std::printf("%s: no run succeeded\n", f.name.c_str());
        return;
    }
    bool on_ratio = t.kind == Target::RatioAtMost || t.kind == Target::RatioAtLeast;
    double median = on_ratio ? spread(ratios(f.ours, f.ref)).median : spread(f.ours).median * f.scale;
    bool met = t.kind == Target::AtMost || t.kind == Target::RatioAtMost ? median <= t.value : median >= t.value;
    std::printf("%s: %s %s; %s: %s %s; ratio %s; target %s%s\n", f.name.c_str(),
                shown(f.ours, f.scale, f.format).c_str(), f.unit, f.reference.c_str(),
                shown(f.ref, f.scale, f.format).c_str(), f.unit, shown(ratios(f.ours, f.ref), 1, "%.2f").c_str(),
                t.text,
                t.kind == Target::None ? ""
                : met                  ? ": met"
                                       : ": not met");
}

// --- Child processes, each reporting its figures through a pipe.

struct Result {
    double cpu;
    double wall;
    long count;
};

int result_fd = -1;
// The caller's receive buffer, set before it connects (0: the system's default).
int caller_receive_buffer = 0;
char drop_path[] = "DOOR.SYS";
Result result{};

void send_result() {
    if (write(result_fd, &result, sizeof result) != ssize_t(sizeof result)) _exit(3);
}

struct Child {
    pid_t pid = -1;
    int results = -1; // read end of the child's result pipe
    int sock = -1;    // the caller's connection
    int pty = -1;     // the console's terminal, when the child has one
};

int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) die("bind");
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

// A pseudo-terminal of 80x25 for a tty console; the slave's name in slave.
int open_console_pty(std::string &slave) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) die("posix_openpt");
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ioctl(master, TIOCSWINSZ, &ws);
    slave = ptsname(master);
    return master;
}

// Runs body in a child process in folder node, which listens on port for the caller (this process)
// when port is not 0. With tty, the child's standard input and output are a pseudo-terminal.
Child start_child(const std::string &node, int port, bool tty, const std::function<void()> &body) {
    int pipefd[2];
    if (pipe(pipefd) != 0) die("pipe");
    Child c;
    std::string slave;
    if (tty) c.pty = open_console_pty(slave);
    c.pid = fork();
    if (c.pid < 0) die("fork");
    if (c.pid == 0) {
        close(pipefd[0]);
        result_fd = pipefd[1];
        if (chdir(node.c_str()) != 0) _exit(2);
        int in = open("/dev/null", O_RDWR);
        if (tty) {
            setsid();
            in = open(slave.c_str(), O_RDWR);
            ioctl(in, TIOCSCTTY, 0);
            close(c.pty);
        }
        dup2(in, STDIN_FILENO);
        dup2(in, STDOUT_FILENO);
        body();
        send_result();
        _exit(0);
    }
    close(pipefd[1]);
    c.results = pipefd[0];
    if (port == 0) return c;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    double deadline = wall_seconds() + CONNECT_MS / 1000.0;
    while (wall_seconds() < deadline) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (caller_receive_buffer > 0)
            setsockopt(s, SOL_SOCKET, SO_RCVBUF, &caller_receive_buffer, sizeof caller_receive_buffer);
        if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            int one = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            c.sock = s;
            return c;
        }
        close(s);
        usleep(5000);
    }
    std::fprintf(stderr, "bench_serial: the child did not answer on port %d\n", port);
    kill(c.pid, SIGKILL);
    std::exit(1);
}

// A door as the program of a child: COM1 listening on port, the console as asked, the real clock.
Child start_door(const std::string &node, host::Program program, bool tty, const std::string &options = "") {
    write_file(node + "/DOOR.SYS", door_sys(true));
    int port = free_port();
    return start_child(node, port, tty, [=] {
        std::string line = "listen:127.0.0.1:" + std::to_string(port) + options;
        setenv("VPC_COM1", line.c_str(), 1);
        setenv("VPC_CONSOLE", tty ? "tty" : "none", 1);
        setenv("VPC_CLOCK", "real", 1);
        if (tty) setenv("TERM", "xterm", 1);
        unsetenv("VPC_SCREEN_DUMP");
        char name[] = "bench_serial";
        char *argv[] = {name, drop_path, nullptr};
        host::run_program(2, argv, program);
    });
}

// What is there within ms (0: only what has arrived), also draining the console's terminal; -1 once the
// connection is closed.
ssize_t receive(const Child &c, char *buffer, size_t size, int ms) {
    pollfd p[2] = {{c.sock, POLLIN, 0}, {c.pty, POLLIN, 0}};
    int n = poll(p, c.pty >= 0 ? 2 : 1, ms);
    if (n <= 0) return 0;
    if (c.pty >= 0 && (p[1].revents & POLLIN)) {
        char junk[4096];
        [[maybe_unused]] ssize_t j = read(c.pty, junk, sizeof junk);
    }
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) return 0;
    ssize_t r = recv(c.sock, buffer, size, 0);
    return r > 0 ? r : -1;
}

void read_to_end(const Child &c) {
    char buffer[65536];
    double deadline = wall_seconds() + READ_MS / 1000.0;
    while (wall_seconds() < deadline)
        if (receive(c, buffer, sizeof buffer, 100) < 0) break;
}

// Waits for the child and collects its figures; a child still running after the bound is ended.
bool finish(Child &c, Result &r) {
    if (c.sock >= 0) close(c.sock);
    bool got = false;
    // The console's last screenful goes on being read meanwhile, or the child would wait to write it.
    double deadline = wall_seconds() + READ_MS / 1000.0;
    while (!got && wall_seconds() < deadline) {
        pollfd p[2] = {{c.results, POLLIN, 0}, {c.pty, POLLIN, 0}};
        if (poll(p, c.pty >= 0 ? 2 : 1, 100) <= 0) continue;
        if (c.pty >= 0 && (p[1].revents & POLLIN)) {
            char junk[4096];
            [[maybe_unused]] ssize_t j = read(c.pty, junk, sizeof junk);
        }
        if (p[0].revents & (POLLIN | POLLHUP)) {
            got = read(c.results, &r, sizeof r) == ssize_t(sizeof r);
            break;
        }
    }
    close(c.results);
    int status = 0;
    bool reaped = false;
    for (int i = 0; i < 100 && !reaped; ++i) {
        reaped = waitpid(c.pid, &status, WNOHANG) == c.pid;
        if (reaped) break;
        pollfd q{c.pty, POLLIN, 0};
        if (c.pty >= 0 && poll(&q, 1, 0) > 0) {
            char junk[4096];
            [[maybe_unused]] ssize_t j = read(c.pty, junk, sizeof junk);
        }
        usleep(50000);
    }
    if (!reaped) {
        kill(c.pid, SIGKILL);
        waitpid(c.pid, &status, 0);
        got = false;
    }
    if (c.pty >= 0) close(c.pty);
    return got;
}

// --- The doors.

int sender_door(int, char **) {
    door_init(drop_path, "", nullptr);
    char line[81];
    text_line(line);
    long sent = 0;
    double c0 = cpu_seconds(), t0 = wall_seconds();
    while (sent < SEND_BYTES) {
        door_puts(line);
        sent += 80;
    }
    door_exit(); // drains the queue to the caller
    result = {cpu_seconds() - c0, wall_seconds() - t0, sent};
    return 0;
}

// The same output once the caller has sent a byte: several nodes then start together.
int go_sender_door(int, char **) {
    door_init(drop_path, "", nullptr);
    while (door_getkey() == 0 && !call_ending) {}
    char line[81];
    text_line(line);
    long sent = 0;
    double c0 = cpu_seconds(), t0 = wall_seconds();
    while (sent < SEND_BYTES && !call_ending) {
        door_puts(line);
        sent += 80;
    }
    door_exit();
    result = {cpu_seconds() - c0, wall_seconds() - t0, sent};
    return 0;
}

int echo_door(int, char **) {
    door_init(drop_path, "", nullptr);
    char buffer[128];
    for (int lines = 0; lines < ECHO_KEYS; ++lines) {
        door_input(buffer, 127);
        if (call_ending || std::strcmp(buffer, "QUIT") == 0) break;
    }
    door_exit();
    return 0;
}

long wake_ups() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_nvcsw;
}

// The line editor taking a caller's typing, line after line, until QUIT; its host wake-ups counted.
int typing_door(int, char **) {
    door_init(drop_path, "", nullptr);
    long w0 = wake_ups();
    double c0 = cpu_seconds(), t0 = wall_seconds();
    char buffer[128];
    for (;;) {
        door_input(buffer, 127);
        if (call_ending || std::strcmp(buffer, "QUIT") == 0) break;
    }
    result = {cpu_seconds() - c0, wall_seconds() - t0, wake_ups() - w0};
    door_exit();
    return 0;
}

// The sysop's chat echoing the caller's typing, until the BBS ends the call (F8).
int chat_door(int, char **) {
    door_init(drop_path, "", nullptr);
    long w0 = wake_ups();
    double c0 = cpu_seconds(), t0 = wall_seconds();
    sysop_chat();
    result = {cpu_seconds() - c0, wall_seconds() - t0, wake_ups() - w0};
    door_exit();
    return 0;
}

int waiting_door(int, char **) {
    door_init(drop_path, "", nullptr);
    char buffer[128];
    double c0 = cpu_seconds(), t0 = wall_seconds();
    door_input(buffer, 127);
    result = {cpu_seconds() - c0, wall_seconds() - t0, 0};
    door_exit();
    return 0;
}

// --- The references.

// The references' end of a loopback TCP connection: one connection taken on port, with Nagle off.
int accept_one(int port) {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(l, 1) != 0) _exit(2);
    int s = accept(l, nullptr, nullptr);
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    close(l);
    return s;
}

// The same lines written to a loopback TCP socket with plain send() calls.
void plain_sender(int port) {
    int s = accept_one(port);
    char line[81];
    text_line(line);
    long sent = 0;
    double c0 = cpu_seconds(), t0 = wall_seconds();
    while (sent < SEND_BYTES) {
        ssize_t n = send(s, line, 80, 0);
        if (n <= 0) _exit(2);
        sent += n;
    }
    result = {cpu_seconds() - c0, wall_seconds() - t0, sent};
    close(s);
}

// The same once the caller has sent a byte.
void plain_go_sender(int port) {
    int s = accept_one(port);
    char go;
    if (recv(s, &go, 1, 0) != 1) _exit(2);
    char line[81];
    text_line(line);
    long sent = 0;
    double c0 = cpu_seconds(), t0 = wall_seconds();
    while (sent < SEND_BYTES) {
        ssize_t n = send(s, line, 80, 0);
        if (n <= 0) _exit(2);
        sent += n;
    }
    result = {cpu_seconds() - c0, wall_seconds() - t0, sent};
    close(s);
}

// A C program that sends back every byte as it comes.
void plain_relay(int port) {
    int s = accept_one(port);
    long w0 = wake_ups();
    double c0 = cpu_seconds(), t0 = wall_seconds();
    char b[4096];
    ssize_t n;
    bool quit = false;
    while (!quit && (n = recv(s, b, sizeof b, 0)) > 0) {
        quit = std::memchr(b, 'Q', size_t(n)) != nullptr;
        if (send(s, b, size_t(n), 0) != n) break;
    }
    result = {cpu_seconds() - c0, wall_seconds() - t0, wake_ups() - w0};
    close(s);
}

// A loop that does nothing but wake at the PC's timer rate.
void bare_waker() {
    double c0 = cpu_seconds(), t0 = wall_seconds();
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    long wakes = 0;
    const long step = long(1e9 / TICK_HZ);
    while (wall_seconds() - t0 < WAIT_SECONDS) {
        next.tv_nsec += step;
        while (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        ++wakes;
    }
    result = {cpu_seconds() - c0, wall_seconds() - t0, wakes};
}

// A C program that answers each byte after the character time-out, as the model would at the least.
void plain_echo(int port) {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    int s = accept_one(port);
    char b;
    while (recv(s, &b, 1, 0) == 1) {
        timespec at;
        clock_gettime(CLOCK_MONOTONIC, &at);
        at.tv_nsec += long(WIRE_ECHO_US * 1000);
        if (at.tv_nsec >= 1000000000) {
            at.tv_nsec -= 1000000000;
            ++at.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        if (b == 'Q' || send(s, &b, 1, 0) != 1) break;
    }
    close(s);
}

// --- The lock check's peak RSS with each kind of line behind COM1.

enum class LineKind { Listen, Connect, Fd, Stdio };
const char *line_kind_name(LineKind k) {
    switch (k) {
    case LineKind::Listen: return "listen:";
    case LineKind::Connect: return "connect:";
    case LineKind::Fd: return "fd:N";
    default: return "stdio";
    }
}

// One start of the lock program on a remote call with COM1 on a line of the given kind, a caller at
// its far end that only reads; its peak RSS in bytes, 0 when it did not end with status 0.
double lock_rss_with_line(const std::string &node, const std::string &vorasin, LineKind kind) {
    unlink((node + "/VORASIN.DAT").c_str());
    write_file(node + "/DOOR.SYS", door_sys(true));
    int port = free_port();
    int listening = -1, pair[2] = {-1, -1};
    if (kind == LineKind::Connect) {
        listening = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listening, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listening, 1) != 0)
            die("listen");
    } else if (kind != LineKind::Listen) {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) die("socketpair");
    }
    pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        if (chdir(node.c_str()) != 0) _exit(127);
        std::string line = kind == LineKind::Listen    ? "listen:127.0.0.1:" + std::to_string(port)
                           : kind == LineKind::Connect ? "connect:127.0.0.1:" + std::to_string(port)
                           : kind == LineKind::Fd      ? "fd:" + std::to_string(pair[1])
                                                       : std::string("stdio");
        setenv("VPC_COM1", line.c_str(), 1);
        setenv("VPC_CONSOLE", "none", 1);
        setenv("VPC_CLOCK", "real", 1);
        unsetenv("VPC_SCREEN_DUMP");
        int devnull = open("/dev/null", O_RDWR);
        dup2(kind == LineKind::Stdio ? pair[1] : devnull, STDIN_FILENO);
        dup2(kind == LineKind::Stdio ? pair[1] : devnull, STDOUT_FILENO);
        if (pair[0] >= 0) close(pair[0]);
        char name[] = "vorasin", drop[] = "DOOR.SYS";
        char *argv[] = {name, drop, nullptr};
        execv(vorasin.c_str(), argv);
        _exit(127);
    }
    int caller = -1;
    if (kind == LineKind::Listen) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < 1000 && caller < 0; ++i) {
            int s = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
                caller = s;
            } else {
                close(s);
                usleep(2000);
            }
        }
    } else if (kind == LineKind::Connect) {
        caller = accept(listening, nullptr, nullptr);
        close(listening);
    } else {
        close(pair[1]);
        caller = pair[0];
    }
    char buffer[4096];
    double deadline = wall_seconds() + 10;
    while (caller >= 0 && wall_seconds() < deadline) {
        pollfd p{caller, POLLIN, 0};
        if (poll(&p, 1, 100) > 0 && read(caller, buffer, sizeof buffer) <= 0) break;
    }
    if (caller >= 0) close(caller);
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid) die("wait4");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
    return double(ru.ru_maxrss) * 1024;
}

// --- The figures, one run each.

// CPU per byte of the door and of the plain sender; 0 when a run failed. options: the line's, as
// ",uart=8250".
double door_cpu_per_byte(const std::string &node, const std::string &options = "") {
    Child c = start_door(node, sender_door, false, options);
    char buffer[65536];
    long total = 0;
    double deadline = wall_seconds() + 60;
    while (wall_seconds() < deadline) {
        ssize_t n = receive(c, buffer, sizeof buffer, 100);
        if (n < 0) break;
        total += n;
    }
    Result r{};
    if (!finish(c, r) || total < SEND_BYTES) return 0;
    return r.cpu / double(r.count);
}

double plain_cpu_per_byte(const std::string &node) {
    int port = free_port();
    Child c = start_child(node, port, false, [=] { plain_sender(port); });
    char buffer[65536];
    long total = 0;
    while (total < SEND_BYTES) {
        ssize_t n = receive(c, buffer, sizeof buffer, 1000);
        if (n < 0) break;
        total += n;
    }
    Result r{};
    if (!finish(c, r) || total < SEND_BYTES) return 0;
    return r.cpu / double(r.count);
}

// A caller that reads at most READER_CHUNK bytes every READER_PERIOD_MS, with a receive window of a
// caller's link, from the door or (plain) from the C sender: the share of its pace it got, from its
// first byte to its last, and the longest it waited between two reads that brought bytes (seconds);
// share 0 when a run failed.
constexpr size_t READER_CHUNK = 4096;
constexpr int READER_PERIOD_MS = 10;
constexpr int READER_WINDOW = 64 * 1024;

struct Reading {
    double share = 0;
    double longest_gap = 0;
};

Reading slow_reader(const std::string &node, bool plain) {
    int port = free_port();
    caller_receive_buffer = READER_WINDOW;
    Child c =
        plain ? start_child(node, port, false, [=] { plain_sender(port); }) : start_door(node, sender_door, false);
    caller_receive_buffer = 0;
    char buffer[READER_CHUNK];
    long total = 0;
    double first = 0, last = 0, gap = 0;
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    double deadline = wall_seconds() + 60;
    bool open = true;
    while (open && wall_seconds() < deadline) {
        next.tv_nsec += READER_PERIOD_MS * 1000000L;
        while (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        size_t got = 0;
        while (got < READER_CHUNK) {
            ssize_t n = recv(c.sock, buffer, READER_CHUNK - got, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                open = false;
                break;
            }
            if (n < 0) break;
            got += size_t(n);
        }
        if (got == 0) continue;
        double now = wall_seconds();
        // The start-up's first page is not part of the stream.
        if (total >= 4096 && last > 0) gap = std::max(gap, now - last);
        if (first == 0) first = now;
        last = now;
        total += long(got);
    }
    Result r{};
    if (!finish(c, r) || total < SEND_BYTES || last <= first) return {};
    double pace = double(READER_CHUNK) / (READER_PERIOD_MS / 1000.0);
    return {double(total) / (last - first + READER_PERIOD_MS / 1000.0) / pace, gap};
}

// NODES doors (or plain C senders) streaming at once, each to a caller of its own that reads as fast as
// it can: the bytes a second all of them delivered, from the go sent to all to the last byte; 0 when a
// run failed.
constexpr int NODES = 8;

double nodes_streaming(const std::string &base, bool plain) {
    std::vector<Child> children;
    for (int i = 0; i < NODES; ++i) {
        std::string node = base + "/stream" + std::to_string(i);
        mkdir(node.c_str(), 0755);
        int port = free_port();
        children.push_back(plain ? start_child(node, port, false, [=] { plain_go_sender(port); })
                                 : start_door(node, go_sender_door, false));
    }
    char buffer[65536];
    // The doors' first pages first.
    double settle = wall_seconds() + 0.3;
    while (wall_seconds() < settle)
        for (auto &c : children) receive(c, buffer, sizeof buffer, 5);
    double t0 = wall_seconds(), end = t0;
    for (auto &c : children) {
        char go = 'g';
        send(c.sock, &go, 1, 0);
    }
    long total = 0;
    std::vector<bool> open(children.size(), true);
    size_t still = children.size();
    double deadline = t0 + 60;
    while (still && wall_seconds() < deadline) {
        std::vector<pollfd> p;
        for (auto &c : children) p.push_back({c.sock, POLLIN, 0});
        if (poll(p.data(), nfds_t(p.size()), 100) <= 0) continue;
        for (size_t i = 0; i < children.size(); ++i) {
            if (!open[i] || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = recv(children[i].sock, buffer, sizeof buffer, 0);
            if (n <= 0) {
                open[i] = false;
                --still;
                continue;
            }
            total += n;
            end = wall_seconds();
        }
    }
    bool ok = still == 0;
    for (auto &c : children) {
        Result r{};
        ok = finish(c, r) && ok;
    }
    if (!ok || total < NODES * SEND_BYTES || end <= t0) return 0;
    return double(NODES * SEND_BYTES) / (end - t0);
}

// The times a process (all its threads) went to sleep of its own accord since it started, as the
// kernel counts them; -1 when they cannot be read.
long voluntary_switches(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", int(pid));
    DIR *tasks = opendir(path);
    if (!tasks) return -1;
    long total = 0;
    while (dirent *e = readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        std::string status = std::string(path) + "/" + e->d_name + "/status";
        FILE *f = std::fopen(status.c_str(), "r");
        if (!f) continue;
        char line[256];
        long n = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1) total += n;
        std::fclose(f);
    }
    closedir(tasks);
    return total;
}

// The CPU share of a door waiting at the line editor, with the bare waker running meanwhile; the
// waker's share in reference. wakes: the door's wake-ups a second while it waits, from the second
// second of the wait to its end (its start-up and the page it draws first left out, the Enter after).
double door_waiting_share(const std::string &node, bool tty, double &reference, double &wakes) {
    Child waker = start_child(node, 0, false, bare_waker);
    Child c = start_door(node, waiting_door, tty);
    char buffer[4096];
    double start = wall_seconds(), until = start + WAIT_SECONDS;
    double settled = 0;
    long settled_switches = -1;
    while (wall_seconds() < until) {
        if (receive(c, buffer, sizeof buffer, 100) < 0) break;
        if (settled_switches < 0 && wall_seconds() >= start + 1) {
            settled = wall_seconds();
            settled_switches = voluntary_switches(c.pid);
        }
    }
    long end_switches = voluntary_switches(c.pid);
    double end = wall_seconds();
    wakes = settled_switches >= 0 && end_switches >= settled_switches && end > settled
                ? double(end_switches - settled_switches) / (end - settled)
                : -1;
    char enter = '\r';
    send(c.sock, &enter, 1, 0);
    read_to_end(c);
    Result r{}, w{};
    bool ok = finish(c, r);
    reference = finish(waker, w) ? w.cpu / w.wall : 0;
    return ok ? r.cpu / r.wall : -1;
}

// The median delay from a key's send to its echo's arrival, in seconds, from the door or (plain) from
// the C program that only waits the character time-out; 0 when no echo came back.
double echo_delay(const std::string &node, bool plain) {
    int port = free_port();
    Child c = plain ? start_child(node, port, false, [=] { plain_echo(port); }) : start_door(node, echo_door, false);
    char buffer[4096];
    double settle = wall_seconds() + 0.3; // start-up's new line first
    while (wall_seconds() < settle)
        if (receive(c, buffer, sizeof buffer, 50) < 0) break;
    std::vector<double> delays;
    for (int i = 0; i < ECHO_KEYS; ++i) {
        char key = char('a' + i % 26);
        if (i % 50 == 49) key = '\r'; // a full line never rings; Enter starts the next one
        double t0 = wall_seconds();
        if (send(c.sock, &key, 1, 0) != 1) break;
        if (key == '\r') {
            usleep(2000);
            while (receive(c, buffer, sizeof buffer, 0) > 0) {}
            continue;
        }
        bool seen = false;
        double deadline = t0 + 5;
        while (!seen && wall_seconds() < deadline) {
            ssize_t n = receive(c, buffer, sizeof buffer, 100);
            if (n < 0) break;
            seen = n > 0 && std::memchr(buffer, key, size_t(n)) != nullptr;
        }
        if (!seen) break;
        delays.push_back(wall_seconds() - t0);
        usleep(3000); // a caller types; the door is idle again when the next key comes
    }
    const char quit[] = "\rQUIT\r";
    send(c.sock, quit, sizeof quit - 1, 0);
    read_to_end(c);
    Result r{};
    finish(c, r);
    return spread(delays).median;
}

// A caller typing without pause at the line's full rate for TYPE_SECONDS: a byte every character time
// (letters, and for the line editor a CR after every 60). The share of the configured rate at which
// the echo came back (the bytes typed over the time from the first letter echoed to the last, letters
// lost counting against it), and the host wake-ups of the program per byte typed; 0 when a run failed.
struct Typing {
    double share = 0;
    double wakes_per_byte = 0;
};

constexpr double TYPE_SECONDS = 1.5;
constexpr unsigned TYPE_SPEEDS[] = {9600, 38400, 115200};

enum class Typist { Editor, Chat, Relay };

Typing type_at_full_rate(const std::string &node, unsigned baud, Typist who) {
    int port = free_port();
    std::string options = ",baud=" + std::to_string(baud);
    Child c = who == Typist::Relay    ? start_child(node, port, false, [=] { plain_relay(port); })
              : who == Typist::Editor ? start_door(node, typing_door, false, options)
                                      : start_door(node, chat_door, false, options);
    char buffer[65536];
    double settle = wall_seconds() + 0.3; // start-up's output first
    while (wall_seconds() < settle)
        if (receive(c, buffer, sizeof buffer, 50) < 0) break;
    const double slot = 10.0 / baud;
    const long bytes = long(TYPE_SECONDS / slot);
    long letters = 0, echoed = 0;
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    double first_echo = 0, last_echo = 0;
    auto take = [&](int ms) {
        ssize_t n = receive(c, buffer, sizeof buffer, ms);
        long before = echoed;
        for (ssize_t i = 0; i < n; ++i)
            if (buffer[i] >= 'a' && buffer[i] <= 'z') ++echoed;
        if (echoed > before) {
            last_echo = wall_seconds();
            if (before == 0) first_echo = last_echo;
        }
        return n;
    };
    for (long i = 0; i < bytes; ++i) {
        char b = who == Typist::Editor && i % 61 == 60 ? '\r' : char('a' + i % 26);
        if (b != '\r') ++letters;
        next.tv_nsec += long(slot * 1e9);
        while (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        if (send(c.sock, &b, 1, 0) != 1) break;
        take(0);
    }
    double deadline = wall_seconds() + 5;
    while (echoed < letters && wall_seconds() < deadline)
        if (take(20) < 0) break;
    if (who == Typist::Chat) {
        kill(c.pid, SIGTERM);
    } else {
        const char quit[] = "\rQUIT\r";
        send(c.sock, quit, sizeof quit - 1, 0);
    }
    read_to_end(c);
    Result r{};
    if (!finish(c, r) || letters == 0 || echoed < 2 || last_echo <= first_echo) return {};
    // From the first echo to the last: the delay of the echo, whatever it is, counts once.
    Typing t;
    double typed = double(bytes - 1) * double(echoed) / double(letters);
    t.share = typed / (last_echo - first_echo) / (baud / 10.0);
    t.wakes_per_byte = double(r.count) / double(bytes);
    return t;
}

// The start-to-exit time of a command, summed over starts, and the largest peak RSS (bytes).
struct Starts {
    double seconds = 0;
    double rss = 0;
};

// How a start is made: the lock program's settings (a local call, or COM1 on standard input), the
// status it is to end with, and a file for its standard input.
struct StartSetup {
    bool door = false;
    bool caller_on_stdin = false;
    int status = 0;
    std::string input = "/dev/null";
    bool keep_lock = false; // the lock file is left as it is (else removed before the start)
};

// One start of command in node; false when it did not end with the expected status.
bool start_to_exit(const std::string &node, const std::vector<std::string> &command, const StartSetup &how, Starts &s) {
    std::vector<char *> argv;
    for (const std::string &a : command) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::string lock = node + "/VORASIN.DAT";
    if (!how.keep_lock) unlink(lock.c_str());
    double t0 = wall_seconds();
    pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        if (chdir(node.c_str()) != 0) _exit(127);
        if (how.door) {
            setenv("VPC_CONSOLE", "none", 1);
            setenv("VPC_CLOCK", "real", 1);
            if (how.caller_on_stdin) setenv("VPC_COM1", "stdio", 1);
            else unsetenv("VPC_COM1");
            unsetenv("VPC_SCREEN_DUMP");
        }
        int in = open(how.input.c_str(), O_RDONLY);
        int devnull = open("/dev/null", O_RDWR);
        dup2(in, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid) die("wait4");
    s.seconds += wall_seconds() - t0;
    s.rss = std::max(s.rss, double(ru.ru_maxrss) * 1024);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != how.status) {
        std::printf("%s: ended with status %d, expected %d\n", argv[0], WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                    how.status);
        return false;
    }
    return true;
}

std::string program_dir() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    std::string p(path);
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

std::string find_program(const char *name) {
    for (const char *dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
        std::string p = std::string(dir) + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return name;
}

// --- The sets of figures, each run taking turns with its reference so that a load on the host weighs on
// both alike.

struct Bench {
    int runs = 5;
    std::string vorasin;
    std::unique_ptr<harness::ScratchFolder> scratch; // removed with everything in it at the end
    std::string base, node, lock_node;
};

void bytes_figures(const Bench &b) {
    std::vector<double> door_byte, plain_byte;
    for (int i = 0; i < b.runs; ++i) {
        double d = door_cpu_per_byte(b.node), p = plain_cpu_per_byte(b.node);
        if (d == 0 || p == 0) continue;
        door_byte.push_back(d);
        plain_byte.push_back(p);
    }
    report({"CPU per byte sent to a TCP caller", door_byte, "plain C sender", plain_byte, 1e6, "%.3f", "us"},
           {Target::RatioAtMost, 10, "<= 10x the C sender"});
    // The UARTs without FIFO take one byte per interrupt by design.
    for (const char *model : {"8250", "16450"}) {
        std::vector<double> older, fifo;
        for (int i = 0; i < b.runs; ++i) {
            double o = door_cpu_per_byte(b.node, std::string(",uart=") + model), f = door_cpu_per_byte(b.node);
            if (o == 0 || f == 0) continue;
            older.push_back(o);
            fifo.push_back(f);
        }
        report(
            {std::string("CPU per byte sent to a TCP caller, ") + model, older, "the 16550A", fifo, 1e6, "%.3f", "us"},
            {Target::RatioAtMost, 3, "<= 3x the 16550A"});
    }
}

void reader_figures(const Bench &b) {
    std::vector<double> door_share, plain_share, door_gap, plain_gap;
    for (int i = 0; i < b.runs; ++i) {
        Reading d = slow_reader(b.node, false), p = slow_reader(b.node, true);
        if (d.share == 0 || p.share == 0) continue;
        door_share.push_back(d.share);
        plain_share.push_back(p.share);
        door_gap.push_back(d.longest_gap);
        plain_gap.push_back(p.longest_gap);
    }
    report({"bytes delivered to a caller reading 4 KB every 10 ms", door_share, "the C sender to the same caller",
            plain_share, 100, "%.1f", "% of its pace"},
           {Target::AtLeast, 90, ">= 90% of its pace"});
    report({"longest wait of that caller for bytes", door_gap, "the C sender to the same caller", plain_gap, 1e3,
            "%.1f", "ms"},
           {Target::AtMost, 50, "<= 50 ms"});
}

void nodes_figures(const Bench &b) {
    std::vector<double> doors, plain;
    for (int i = 0; i < b.runs; ++i) {
        double d = nodes_streaming(b.base, false), p = nodes_streaming(b.base, true);
        if (d == 0 || p == 0) continue;
        doors.push_back(d);
        plain.push_back(p);
    }
    report({"bytes a second of 8 nodes streaming to fast callers", doors, "8 C senders", plain, 1.0 / (1 << 20), "%.1f",
            "MiB/s"},
           {Target::RatioAtLeast, 0.5, ">= 50% of the C senders"});
}

void waiting_figures(const Bench &b) {
    for (bool tty : {false, true}) {
        std::vector<double> door_share, bare_share, door_wakes, bare_wakes;
        for (int i = 0; i < b.runs; ++i) {
            double reference = 0, wakes = 0;
            double share = door_waiting_share(b.node, tty, reference, wakes);
            if (share < 0 || reference <= 0 || wakes < 0) continue;
            door_share.push_back(share);
            bare_share.push_back(reference);
            door_wakes.push_back(wakes);
            bare_wakes.push_back(TICK_HZ);
        }
        std::string console = tty ? ", tty console" : ", no console";
        report({"CPU of a door waiting at a prompt" + console, door_share, "bare loop waking 18.2/s", bare_share, 100,
                "%.4f", "% of a core"},
               {Target::AtMost, 0.02, "<= 0.02%"});
        report({"Wake-ups of a door waiting at a prompt" + console, door_wakes, "the timer's rate", bare_wakes, 1,
                "%.2f", "a second"},
               {Target::AtMost, 1, "<= 1 a second"});
    }
}

void typing_figures(const Bench &b) {
    for (unsigned baud : TYPE_SPEEDS) {
        std::vector<double> editor, chat, relay, editor_wakes, chat_wakes, relay_wakes;
        for (int i = 0; i < b.runs; ++i) {
            Typing e = type_at_full_rate(b.node, baud, Typist::Editor),
                   h = type_at_full_rate(b.node, baud, Typist::Chat),
                   p = type_at_full_rate(b.node, baud, Typist::Relay);
            if (e.share == 0 || h.share == 0 || p.share == 0) continue;
            editor.push_back(e.share);
            chat.push_back(h.share);
            relay.push_back(p.share);
            editor_wakes.push_back(e.wakes_per_byte);
            chat_wakes.push_back(h.wakes_per_byte);
            relay_wakes.push_back(p.wakes_per_byte);
        }
        std::string at = " at " + std::to_string(baud);
        Target rate{Target::AtLeast, 98, ">= 98% of the rate"}, wakes{Target::AtMost, 0.125, "<= 1 per 8 bytes"};
        report({"line editor taking typing at the full rate" + at, editor, "a C relay", relay, 100, "%.1f",
                "% of the rate"},
               rate);
        report({"chat taking typing at the full rate" + at, chat, "a C relay", relay, 100, "%.1f", "% of the rate"},
               rate);
        report(
            {"host wake-ups per byte typed, line editor" + at, editor_wakes, "a C relay", relay_wakes, 1, "%.3f", ""},
            wakes);
        report({"host wake-ups per byte typed, chat" + at, chat_wakes, "a C relay", relay_wakes, 1, "%.3f", ""}, wakes);
    }
}

void lock_figures(const Bench &b) {
    std::string flock = find_program("flock"), bin_true = find_program("true");
    std::string lock_file = b.lock_node + "/DOOR.SYS";
    StartSetup door{true}, plain{};
    std::vector<double> lock_time, flock_time, true_time, lock_rss, flock_rss;
    for (int i = 0; i < b.runs; ++i) {
        Starts l, f, t;
        bool ok = true;
        for (int k = 0; k < STARTS_PER_RUN && ok; ++k)
            ok = start_to_exit(b.lock_node, {b.vorasin, "DOOR.SYS"}, door, l) &&
                 start_to_exit(b.lock_node, {flock, "-n", lock_file, bin_true}, plain, f) &&
                 start_to_exit(b.lock_node, {bin_true}, plain, t);
        if (!ok) break;
        lock_time.push_back(l.seconds / STARTS_PER_RUN);
        flock_time.push_back(f.seconds / STARTS_PER_RUN);
        true_time.push_back(t.seconds / STARTS_PER_RUN);
        lock_rss.push_back(l.rss);
        flock_rss.push_back(f.rss);
    }
    report({"lock check start to exit", lock_time, "flock -n FILE true", flock_time, 1e3, "%.3f", "ms"},
           {Target::RatioAtMost, 1, "<= 1x flock"});
    report({"lock check start to exit", lock_time, "/bin/true", true_time, 1e3, "%.3f", "ms"});
    report({"peak RSS of the lock check", lock_rss, "flock", flock_rss, 1.0 / (1 << 20), "%.2f", "MiB"},
           {Target::AtMost, 2, "<= 2 MiB"});

    // A refused start: the lock file is there, the caller (COM1 on standard input) presses Enter at the
    // notice; against flock -n giving up on a lock another process holds.
    std::string refused_node = b.base + "/refused", enter = b.base + "/enter";
    mkdir(refused_node.c_str(), 0755);
    write_file(refused_node + "/DOOR.SYS", door_sys(true));
    write_file(refused_node + "/VORASIN.DAT", "held");
    write_file(enter, "\r");
    std::string held = refused_node + "/held";
    write_file(held, "");
    int holder = open(held.c_str(), O_RDONLY);
    if (holder < 0 || ::flock(holder, LOCK_EX) != 0) die("flock");
    StartSetup refused{true, true, 1, enter, true}, given_up{false, false, 1, "/dev/null", true};
    // The guard admitting a caller on a local call to /bin/true, against flock -n running it.
    StartSetup admitted{true};
    std::vector<double> refused_time, held_time, guard_time, flock_run_time;
    for (int i = 0; i < b.runs; ++i) {
        Starts r, h, g, f;
        bool ok = true;
        for (int k = 0; k < STARTS_PER_RUN && ok; ++k)
            ok = start_to_exit(refused_node, {b.vorasin, "DOOR.SYS"}, refused, r) &&
                 start_to_exit(refused_node, {flock, "-n", held, bin_true}, given_up, h) &&
                 start_to_exit(b.lock_node, {b.vorasin, "DOOR.SYS", "--", bin_true}, admitted, g) &&
                 start_to_exit(b.lock_node, {flock, "-n", lock_file, bin_true}, plain, f);
        if (!ok) break;
        refused_time.push_back(r.seconds / STARTS_PER_RUN);
        held_time.push_back(h.seconds / STARTS_PER_RUN);
        guard_time.push_back(g.seconds / STARTS_PER_RUN);
        flock_run_time.push_back(f.seconds / STARTS_PER_RUN);
    }
    close(holder);
    report({"refused start to exit", refused_time, "flock -n on a held lock", held_time, 1e3, "%.3f", "ms"},
           {Target::RatioAtMost, 1, "<= 1x flock"});
    report({"guard admitting a caller to /bin/true, start to exit", guard_time, "flock -n FILE /bin/true",
            flock_run_time, 1e3, "%.3f", "ms"},
           {Target::RatioAtMost, 1, "<= 1x flock"});

    for (LineKind kind : {LineKind::Listen, LineKind::Connect, LineKind::Fd, LineKind::Stdio}) {
        std::vector<double> rss, reference;
        for (int i = 0; i < b.runs; ++i) {
            double r = lock_rss_with_line(b.node, b.vorasin, kind);
            Starts f;
            if (r == 0 || !start_to_exit(b.lock_node, {flock, "-n", lock_file, bin_true}, plain, f)) continue;
            rss.push_back(r);
            reference.push_back(f.rss);
        }
        report({std::string("peak RSS of the lock check, COM1 on ") + line_kind_name(kind), rss, "flock", reference,
                1.0 / (1 << 20), "%.2f", "MiB"},
               {Target::AtMost, 2, "<= 2 MiB"});
    }
}

void echo_figures(const Bench &b) {
    std::vector<double> echo, wire, plain_echo;
    for (int i = 0; i < b.runs; ++i) {
        double d = echo_delay(b.node, false), p = echo_delay(b.node, true);
        if (d == 0 || p == 0) continue;
        echo.push_back(d);
        plain_echo.push_back(p);
        wire.push_back(WIRE_ECHO_US / 1e6);
    }
    report(
        {"echo at the line editor", echo, "modelled wire time (4 character times at 38400)", wire, 1e6, "%.1f", "us"});
    report({"echo at the line editor, against the C program", echo, "a C program echoing after the character time-out",
            plain_echo, 1e6, "%.1f", "us"},
           {Target::RatioAtMost, 1.1, "<= 1.1x the C program"});
    std::vector<double> above, plain_above;
    for (double e : echo) above.push_back(e - WIRE_ECHO_US / 1e6);
    for (double e : plain_echo) plain_above.push_back(e - WIRE_ECHO_US / 1e6);
    report({"echo above the modelled wire time", above, "a C program echoing after the character time-out", plain_above,
            1e6, "%.1f", "us"});
}

struct Set {
    const char *name;
    void (*run)(const Bench &);
};
constexpr Set SETS[] = {{"bytes", bytes_figures},     {"reader", reader_figures}, {"nodes", nodes_figures},
                        {"waiting", waiting_figures}, {"typing", typing_figures}, {"lock", lock_figures},
                        {"echo", echo_figures}};

// The arguments; false (with a message) when they name no set of figures.
bool parse_arguments(int argc, char **argv, Bench &b, std::string &only) {
    b.vorasin = program_dir() + "/vorasin";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) b.runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
        else b.vorasin = argv[i];
    }
    bool known = only.empty();
    for (const Set &set : SETS) known = known || only == set.name;
    if (!known) std::fprintf(stderr, "bench_serial: --only %s: no such set of figures\n", only.c_str());
    // The starts run in a folder of their own: the program's path must not depend on this one.
    if (char *full = realpath(b.vorasin.c_str(), nullptr)) {
        b.vorasin = full;
        std::free(full);
    }
    return known;
}

// The scratch folders: one node for the doors, one for the lock program's local starts.
void make_folders(Bench &b) {
    b.scratch = std::make_unique<harness::ScratchFolder>("bench-serial");
    if (!b.scratch->made()) die("mkdtemp");
    b.base = b.scratch->path().string();
    b.node = b.base + "/node";
    b.lock_node = b.base + "/lock";
    mkdir(b.node.c_str(), 0755);
    mkdir(b.lock_node.c_str(), 0755);
    write_file(b.lock_node + "/DOOR.SYS", door_sys(false));
}

} // namespace

int main(int argc, char **argv) {
    signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Bench b;
    std::string only;
    if (!parse_arguments(argc, argv, b, only)) return 2;
    make_folders(b);
    std::printf("%d runs; medians, with the minimum and maximum over the runs\n", b.runs);
    for (const Set &set : SETS)
        if (only.empty() || only == set.name) set.run(b);
    return 0;
}
