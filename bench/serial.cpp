// Figures of the caller's path on the real clock: how fast door output reaches a TCP caller on a
// listening COM1 and what it costs, how long a key typed by the caller takes to come back as the line
// editor's echo, how much CPU a door waiting at a prompt uses, and how long the lock program takes from
// start to exit. Nothing is asserted; the figures are printed.
//
//     bench_serial [PATH_TO_VORASIN]      (default: vorasin next to this program)
//
// Each door runs in a child process of its own (the library's state is global and made for one call per
// program); this process is the caller, on a loopback connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "door/door.h"
#include "host/run.h"

extern const char door_name[] = "bench_serial";

namespace {

constexpr long SEND_BYTES = 1L << 20;       // door output for the throughput figure
constexpr int ECHO_KEYS = 500;              // keys typed for the echo delay
constexpr double WAIT_SECONDS = 10.0;       // a prompt left waiting, for the idle CPU share
constexpr int LOCK_RUNS = 20;               // lock program runs for its start-to-exit time
constexpr int CONNECT_MS = 10000;
constexpr int READ_MS = 20000;

double wall_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double cpu_seconds(int who = RUSAGE_SELF) {
    rusage ru{};
    getrusage(who, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double cpu_of(const rusage &ru) {
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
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
std::string door_sys(bool remote, bool display) {
    const char *lines[] = {
        remote ? "COM1:" : "COM0:", "38400", "8", "1", "38400", display ? "Y" : "N", "N", "N", "N", "JANE CALLER",
        "ANYTOWN, USA", "555-0100", "555-0101", "PASSWORD", "110", "42", "01/15/26", "3600", "60", "GR", "23", "N",
        "1,2,3", "1", "12/31/99", "1", "Z", "0", "0", "0", "9999", "01/01/70", "C:\\BBS\\", "C:\\BBS\\GEN\\",
        "JANE SYSOP", "JANE", "02:00", "N", "N", "Y", "7", "0", "01/15/26", "10:00", "09:00", "9999", "0", "0", "0",
        "Bench call", "0", "0"};
    std::string text;
    for (const char *l : lines) text += std::string(l) + "\r\n";
    return text;
}

// --- The doors, each the program of one child process.

char drop_path[] = "DOOR.SYS";
int result_fd = -1;

struct Result {
    double cpu[2];
    double wall[2];
    long count;
};
Result result{};

void send_result() {
    if (write(result_fd, &result, sizeof result) != ssize_t(sizeof result)) _exit(3);
}

int sender_door(int, char **) {
    door_init(drop_path, "", nullptr);
    // Lines of 78 characters and CR LF, as a door shows a long text.
    char line[81];
    for (int i = 0; i < 78; ++i) line[i] = char('!' + (i % 94));
    line[78] = '\r';
    line[79] = '\n';
    line[80] = 0;
    long sent = 0;
    double c0 = cpu_seconds(), t0 = wall_seconds();
    while (sent < SEND_BYTES) {
        door_puts(line);
        sent += 80;
    }
    door_exit(); // drains the queue to the caller
    result.cpu[0] = cpu_seconds() - c0;
    result.wall[0] = wall_seconds() - t0;
    result.count = sent;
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

int waiting_door(int, char **) {
    door_init(drop_path, "", nullptr);
    double c0 = cpu_seconds(), t0 = wall_seconds();
    door_press_enter();
    result.cpu[0] = cpu_seconds() - c0;
    result.wall[0] = wall_seconds() - t0;
    char buffer[128];
    c0 = cpu_seconds();
    t0 = wall_seconds();
    door_input(buffer, 127);
    result.cpu[1] = cpu_seconds() - c0;
    result.wall[1] = wall_seconds() - t0;
    door_exit();
    return 0;
}

// --- The caller.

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

struct Child {
    pid_t pid = -1;
    int results = -1; // read end of the child's result pipe
    int sock = -1;    // the caller's connection
};

// Starts a door in a child process on a fresh node folder and calls it.
Child start_door(const std::string &node, host::Program program, bool display) {
    write_file(node + "/DOOR.SYS", door_sys(true, display));
    int port = free_port();
    int pipefd[2];
    if (pipe(pipefd) != 0) die("pipe");
    Child c;
    c.pid = fork();
    if (c.pid < 0) die("fork");
    if (c.pid == 0) {
        close(pipefd[0]);
        result_fd = pipefd[1];
        if (chdir(node.c_str()) != 0) _exit(2);
        std::string line = "listen:127.0.0.1:" + std::to_string(port);
        setenv("VPC_COM1", line.c_str(), 1);
        setenv("VPC_CONSOLE", "none", 1);
        setenv("VPC_CLOCK", "real", 1);
        unsetenv("VPC_SCREEN_DUMP");
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        char name[] = "bench_serial";
        char *argv[] = {name, drop_path, nullptr};
        host::run_program(2, argv, program);
        send_result();
        _exit(0);
    }
    close(pipefd[1]);
    c.results = pipefd[0];
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    double deadline = wall_seconds() + CONNECT_MS / 1000.0;
    while (wall_seconds() < deadline) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            int one = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            c.sock = s;
            return c;
        }
        close(s);
        usleep(20000);
    }
    std::fprintf(stderr, "bench_serial: the door did not answer on port %d\n", port);
    kill(c.pid, SIGKILL);
    std::exit(1);
}

// Receives what is there within ms (0: only what has arrived); -1 once the door has closed.
ssize_t receive(int sock, char *buffer, size_t size, int ms) {
    pollfd p{sock, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return 0;
    ssize_t n = recv(sock, buffer, size, 0);
    return n > 0 ? n : -1;
}

// Reads until the door closes the connection (bounded); returns the bytes read.
long read_to_end(int sock) {
    char buffer[65536];
    long total = 0;
    double deadline = wall_seconds() + READ_MS / 1000.0;
    while (wall_seconds() < deadline) {
        ssize_t n = receive(sock, buffer, sizeof buffer, 100);
        if (n < 0) break;
        total += n;
    }
    return total;
}

// Waits for the child and collects its figures; a child still running after the bound is ended.
bool finish(Child &c, Result &r) {
    if (c.sock >= 0) close(c.sock);
    bool got = false;
    pollfd p{c.results, POLLIN, 0};
    if (poll(&p, 1, READ_MS) > 0) got = read(c.results, &r, sizeof r) == ssize_t(sizeof r);
    close(c.results);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(c.pid, &status, WNOHANG) == 0; ++i) usleep(50000);
    if (waitpid(c.pid, &status, WNOHANG) == 0) {
        kill(c.pid, SIGKILL);
        waitpid(c.pid, &status, 0);
        return false;
    }
    return got;
}

void bench_throughput(const std::string &node, bool display) {
    Child c = start_door(node, sender_door, display);
    char buffer[65536];
    long total = 0;
    double first = 0, last = 0;
    double deadline = wall_seconds() + 60;
    while (wall_seconds() < deadline) {
        ssize_t n = receive(c.sock, buffer, sizeof buffer, 100);
        if (n < 0) break;
        if (n == 0) continue;
        if (total == 0) first = wall_seconds();
        total += n;
        last = wall_seconds();
    }
    Result r{};
    if (!finish(c, r) || total < SEND_BYTES) {
        std::printf("door_puts to a TCP caller: the run failed (%ld bytes received)\n", total);
        return;
    }
    double span = last - first;
    std::printf("door_puts to a TCP caller, local display %s: %.2f MB/s at the caller (%ld bytes in %.3f s); "
                "door CPU %.3f s, %.0f ns per byte\n",
                display ? "on " : "off", double(total) / span / 1e6, total, span, r.cpu[0], r.cpu[0] * 1e9 / double(r.count));
}

void bench_echo(const std::string &node) {
    Child c = start_door(node, echo_door, true);
    char buffer[4096];
    // Start-up's new line first.
    double settle = wall_seconds() + 0.5;
    while (wall_seconds() < settle) {
        if (receive(c.sock, buffer, sizeof buffer, 50) < 0) break;
    }
    std::vector<double> delays;
    for (int i = 0; i < ECHO_KEYS; ++i) {
        char key = char('a' + i % 26);
        if (i % 100 == 99) key = '\r'; // a full line never rings; Enter starts the next one
        double t0 = wall_seconds();
        if (send(c.sock, &key, 1, 0) != 1) break;
        if (key == '\r') {
            usleep(2000);
            while (receive(c.sock, buffer, sizeof buffer, 0) > 0) {
            }
            continue;
        }
        bool seen = false;
        double deadline = t0 + 5;
        while (!seen && wall_seconds() < deadline) {
            ssize_t n = receive(c.sock, buffer, sizeof buffer, 100);
            if (n < 0) break;
            seen = std::memchr(buffer, key, size_t(std::max<ssize_t>(n, 0))) != nullptr;
        }
        if (!seen) break;
        delays.push_back(wall_seconds() - t0);
    }
    const char quit[] = "\rQUIT\r";
    send(c.sock, quit, sizeof quit - 1, 0);
    read_to_end(c.sock);
    Result r{};
    finish(c, r);
    if (delays.empty()) {
        std::printf("echo at door_input: no echo came back\n");
        return;
    }
    std::sort(delays.begin(), delays.end());
    double sum = 0;
    for (double d : delays) sum += d;
    std::printf("echo at door_input (caller's send to the echo's arrival), %zu keys: median %.3f ms, mean %.3f ms, "
                "99th percentile %.3f ms, worst %.3f ms\n",
                delays.size(), delays[delays.size() / 2] * 1e3, sum / double(delays.size()) * 1e3,
                delays[delays.size() * 99 / 100] * 1e3, delays.back() * 1e3);
}

void bench_waiting(const std::string &node) {
    Child c = start_door(node, waiting_door, true);
    char buffer[4096];
    for (int step = 0; step < 2; ++step) {
        double until = wall_seconds() + WAIT_SECONDS;
        while (wall_seconds() < until) {
            if (receive(c.sock, buffer, sizeof buffer, 100) < 0) break;
        }
        char enter = '\r';
        send(c.sock, &enter, 1, 0);
    }
    read_to_end(c.sock);
    Result r{};
    if (!finish(c, r)) {
        std::printf("door waiting at a prompt: the run failed\n");
        return;
    }
    std::printf("door waiting at door_press_enter for %.1f s: %.3f%% of a core (%.4f s CPU)\n", r.wall[0],
                100.0 * r.cpu[0] / r.wall[0], r.cpu[0]);
    std::printf("door waiting at door_input for %.1f s: %.3f%% of a core (%.4f s CPU)\n", r.wall[1],
                100.0 * r.cpu[1] / r.wall[1], r.cpu[1]);
}

void bench_lock_program(const std::string &node, const std::string &vorasin) {
    write_file(node + "/DOOR.SYS", door_sys(false, true));
    std::string lock = node + "/VORASIN.DAT";
    std::vector<double> walls;
    double cpu = 0;
    for (int i = 0; i < LOCK_RUNS; ++i) {
        unlink(lock.c_str());
        double t0 = wall_seconds();
        pid_t pid = fork();
        if (pid < 0) die("fork");
        if (pid == 0) {
            if (chdir(node.c_str()) != 0) _exit(127);
            setenv("VPC_CONSOLE", "none", 1);
            setenv("VPC_CLOCK", "real", 1);
            unsetenv("VPC_COM1");
            unsetenv("VPC_SCREEN_DUMP");
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, STDIN_FILENO);
            dup2(devnull, STDOUT_FILENO);
            execl(vorasin.c_str(), "vorasin", "DOOR.SYS", static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage ru{};
        if (wait4(pid, &status, 0, &ru) != pid) die("wait4");
        walls.push_back(wall_seconds() - t0);
        cpu += cpu_of(ru);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("lock program: run %d ended with status %d, expected errorlevel 0 (is %s built?)\n", i + 1,
                        WIFEXITED(status) ? WEXITSTATUS(status) : -1, vorasin.c_str());
            return;
        }
    }
    double sum = 0;
    for (double w : walls) sum += w;
    std::sort(walls.begin(), walls.end());
    std::printf("lock program start to exit (local call, no lock file), %d runs: mean %.2f ms, fastest %.2f ms, "
                "slowest %.2f ms; CPU %.2f ms per run\n",
                LOCK_RUNS, sum / LOCK_RUNS * 1e3, walls.front() * 1e3, walls.back() * 1e3, cpu / LOCK_RUNS * 1e3);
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

} // namespace

int main(int argc, char **argv) {
    signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string vorasin = argc > 1 ? argv[1] : program_dir() + "/vorasin";
    char dir_template[] = "/tmp/bench-serial.XXXXXX";
    if (!mkdtemp(dir_template)) die("mkdtemp");
    std::string base = dir_template;
    std::string nodes[] = {base + "/send", base + "/send-display", base + "/echo", base + "/wait", base + "/lock"};
    for (const std::string &n : nodes) mkdir(n.c_str(), 0755);

    bench_throughput(nodes[0], false);
    bench_throughput(nodes[1], true);
    bench_echo(nodes[2]);
    bench_waiting(nodes[3]);
    bench_lock_program(nodes[4], vorasin);

    std::string clean = "rm -rf '" + base + "'";
    if (std::system(clean.c_str()) != 0) std::fprintf(stderr, "bench_serial: could not remove %s\n", base.c_str());
    return 0;
}
