// The keeper, the program's own terminal and the hang-up of what it leaves: see program.h.
#include "host/program.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/sys.h"

namespace host {

namespace {

using pc::Dos;

// A stalled terminal is given this long to take each write before the rest is dropped.
constexpr int WRITE_STALL_MS = 1000;

// While the child runs, a Ctrl-C or Ctrl-\ that the kernel raises for a terminal the child shares with this
// process is the child's business, not ours. A SIGINT or SIGQUIT that another process sends (BBS software
// ending the door) still reaches the handler that was in place. Only for the wait; the old dispositions
// come back afterwards.
struct sigaction g_int_before {};
struct sigaction g_quit_before {};

void on_wait_interrupt(int sig, siginfo_t *info, void *context) {
    if (info->si_code > 0) return; // from the kernel: typed at a terminal
    const struct sigaction &before = sig == SIGINT ? g_int_before : g_quit_before;
    if (before.sa_flags & SA_SIGINFO) before.sa_sigaction(sig, info, context);
    else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) before.sa_handler(sig);
    else if (before.sa_handler == SIG_DFL) {
        signal(sig, SIG_DFL);
        raise(sig);
    }
}

class KeyboardSignalsIgnored {
public:
    KeyboardSignalsIgnored() {
        struct sigaction sent_only {};
        sent_only.sa_sigaction = on_wait_interrupt;
        sent_only.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&sent_only.sa_mask);
        sigaction(SIGINT, &sent_only, &g_int_before);
        sigaction(SIGQUIT, &sent_only, &g_quit_before);
    }
    ~KeyboardSignalsIgnored() {
        sigaction(SIGINT, &g_int_before, nullptr);
        sigaction(SIGQUIT, &g_quit_before, nullptr);
    }
    KeyboardSignalsIgnored(const KeyboardSignalsIgnored &) = delete;
    KeyboardSignalsIgnored &operator=(const KeyboardSignalsIgnored &) = delete;
};

// The size of terminal from to terminal to, when to's differs (setting it signals to's foreground).
void copy_size(int from, int to) {
    winsize ws{}, now{};
    if (ioctl(from, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0) return;
    if (ioctl(to, TIOCGWINSZ, &now) == 0 && now.ws_row == ws.ws_row && now.ws_col == ws.ws_col) return;
    ioctl(to, TIOCSWINSZ, &ws);
}

// A terminal of the child's own: a pseudo-terminal whose master side the keeper (below) passes to and
// from the console's terminal. The child's session has it as its controlling terminal, with job control
// and Ctrl-C as on any terminal; when the keeper closes the master side, the kernel hangs the session up.
struct ChildTerminal {
    Fd master;
    Fd slave;

    bool open(int like) {
        master.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!master) return false;
        char name[128];
        if (grantpt(master.get()) != 0 || unlockpt(master.get()) != 0 ||
            ptsname_r(master.get(), name, sizeof name) != 0) {
            master.reset();
            return false;
        }
        slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!slave) {
            master.reset();
            return false;
        }
        // The sysop's own modes (erase key, line ends) and size.
        termios modes;
        if (tcgetattr(like, &modes) == 0) tcsetattr(slave.get(), TCSANOW, &modes);
        copy_size(like, master.get());
        fcntl(master.get(), F_SETFL, fcntl(master.get(), F_GETFL) | O_NONBLOCK);
        return true;
    }
};

// The console's terminal in raw modes while its bytes are passed to the child's terminal, whose own line
// discipline then does what the sysop's would (echo, erase, Ctrl-C); its modes come back afterwards.
class RawWhileRelayed {
public:
    explicit RawWhileRelayed(int fd) : fd_(fd) {
        if (tcgetattr(fd_, &saved_) != 0) {
            fd_ = -1;
            return;
        }
        termios raw = saved_;
        cfmakeraw(&raw);
        tcsetattr(fd_, TCSANOW, &raw);
    }
    ~RawWhileRelayed() {
        if (fd_ >= 0) tcsetattr(fd_, TCSANOW, &saved_);
    }
    RawWhileRelayed(const RawWhileRelayed &) = delete;
    RawWhileRelayed &operator=(const RawWhileRelayed &) = delete;

private:
    int fd_;
    termios saved_{};
};

// Every descriptor from first up closed, or with at_exec only marked to close at the exec.
void close_from(int first, bool at_exec) {
    if (syscall(SYS_close_range, unsigned(first), ~0u, at_exec ? unsigned(CLOSE_RANGE_CLOEXEC) : 0u) == 0) return;
    // A kernel without close_range: one by one, as far as the limit goes.
    long limit = sysconf(_SC_OPEN_MAX);
    for (int fd = first; fd < (limit > 0 ? limit : 1024); ++fd) {
        if (at_exec) fcntl(fd, F_SETFD, FD_CLOEXEC);
        else ::close(fd);
    }
}

// In the child between fork and exec: standard input from in, output and error to out, or the machine's
// own where they are -1 (when even /dev/null could not be opened). With controlling, in is the child's
// own terminal and becomes its session's controlling terminal. Nothing else of the door's reaches the
// child: every descriptor above 2 is closed at the exec.
[[noreturn]] void start_child(const char *path, char *const argv[], char *const envp[], int report_fd, int in, int out,
                              bool controlling) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setsid();
    if (controlling) ioctl(in, TIOCSCTTY, 0);
    // Out of the way of the standard descriptors first, so that one dup2 cannot undo another.
    if (in >= 0) in = fcntl(in, F_DUPFD_CLOEXEC, 10);
    if (out >= 0) out = fcntl(out, F_DUPFD_CLOEXEC, 10);
    if (in >= 0) dup2(in, STDIN_FILENO);
    if (out >= 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
    }
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) fcntl(fd, F_SETFD, 0);
    close_from(3, true);
    execve(path, argv, envp);
    int error = errno;
    ssize_t ignored = ::write(report_fd, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

// The processes below this one, from /proc: children, their children, and so on.
std::vector<pid_t> descendants() {
    std::vector<std::pair<pid_t, pid_t>> all; // pid, parent
    if (DIR *proc = opendir("/proc")) {
        while (dirent *e = readdir(proc)) {
            char *end;
            long pid = std::strtol(e->d_name, &end, 10);
            if (*end || pid <= 0) continue;
            char path[64], stat[512];
            std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
            int fd = ::open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            ssize_t n = ::read(fd, stat, sizeof stat - 1);
            ::close(fd);
            if (n <= 0) continue;
            stat[n] = '\0';
            // "pid (name) state parent ...": the name may hold anything, the last ')' ends it.
            char *close_paren = std::strrchr(stat, ')');
            char state;
            long parent;
            if (!close_paren || std::sscanf(close_paren + 1, " %c %ld", &state, &parent) != 2) continue;
            all.emplace_back(pid_t(pid), pid_t(parent));
        }
        closedir(proc);
    }
    std::vector<pid_t> found{getpid()};
    for (size_t i = 0; i < found.size(); ++i)
        for (auto &[pid, parent] : all)
            if (parent == found[i]) found.push_back(pid);
    found.erase(found.begin());
    return found;
}

// What the keeper is given. Descriptors are -1 where there is none.
struct KeeperFds {
    int report = -1; // the child's report of a failed exec
    int in = -1;     // the child's standard input, or the sysop's terminal when relayed
    int out = -1;    // the child's standard output and error, or the sysop's terminal when relayed
    int master = -1; // the child's own terminal: relayed to and from in and out
    int slave = -1;
    int alive = -1;  // closes when the door is gone or wants the machine back
    int owner = -1;  // hangs up when whoever lent the sysop's terminal goes
    int result = -1; // where the child's wait status goes
};

// Passes what the child's terminal writes to the sysop's, and what the sysop types to the child's, until
// the child has gone, `alive` closes, or the sysop's terminal goes (its end, or its owner's: vpc-attach
// gone, the terminal is its login shell's again). True when the child's status is in status.
bool relay(pid_t child, const KeeperFds &k, int &status) {
    Fd exited(int(syscall(SYS_pidfd_open, child, 0)));
    bool output_open = k.master >= 0, input_open = k.master >= 0;
    char buf[4096];
    bool done = false, have_status = false;
    while (!done) {
        pid_t w = waitpid(child, &status, WNOHANG);
        if (w == child) {
            have_status = true;
            break;
        }
        if (w < 0 && errno != EINTR) break;
        int wait_ms = !exited ? 50 : k.master >= 0 ? 250 : -1; // 250: a look at the terminal's size
        pollfd fds[5] = {{k.alive, POLLIN, 0},
                         {exited.get(), POLLIN, 0},
                         {output_open ? k.master : -1, POLLIN, 0},
                         {input_open ? k.in : -1, POLLIN, 0},
                         {k.owner, POLLRDHUP, 0}};
        if (poll(fds, 5, wait_ms) < 0) continue;
        if (fds[0].revents) break;                                   // the door is gone, or wants the machine back
        if (fds[4].revents & (POLLRDHUP | POLLHUP | POLLERR)) break; // the terminal is its owner's again
        if (fds[2].revents) {
            ssize_t n = ::read(k.master, buf, sizeof buf);
            if (n > 0) write_all(k.out, buf, size_t(n), WRITE_STALL_MS);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) output_open = false; // nobody has it open
        }
        if (fds[3].revents) {
            ssize_t n = ::read(k.in, buf, sizeof buf);
            if (n > 0) {
                write_all(k.master, buf, size_t(n), WRITE_STALL_MS);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // The sysop's terminal went away: the child's session is hung up, as the terminal was.
                input_open = false;
                done = true;
            }
        }
        if (k.master >= 0) copy_size(k.in, k.master);
    }
    // What the child wrote last.
    while (output_open) {
        ssize_t n = ::read(k.master, buf, sizeof buf);
        if (n <= 0) break;
        write_all(k.out, buf, size_t(n), WRITE_STALL_MS);
    }
    return have_status;
}

// Moves fd to target (a descriptor number below 10), keeping it across nothing: the keeper execs nothing.
// Where there is no fd, whatever of the door's had the number target is closed.
int move_to(int fd, int target) {
    if (fd < 0) {
        ::close(target);
        return -1;
    }
    return dup2(fd, target) < 0 ? -1 : target;
}

// The keeper: a process between the door and the child that outlives the door. It has no controlling
// terminal, so that it may read and set the sysop's terminal even when that is the terminal of which the
// door is a background job. It starts the child, relays its terminal, and when the child ends, or the
// door ends or asks it to stop (`alive` closes), it hangs up on whatever of the child's is left, as a
// terminal's hang-up would: the child's terminal closed, SIGHUP and SIGCONT to every process below it,
// then SIGKILL to those still there a moment later. As their subreaper it inherits those whose parents
// died, so nothing escapes by being orphaned. Writes the child's wait status to `result`.
[[noreturn]] void keep(const char *path, char *const argv[], char *const envp[], KeeperFds k) {
    // Its own session: a signal for the door's process group does not end it before it has done its work.
    setsid();
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    bool controlling = k.slave >= 0;
    pid_t child = fork();
    if (child == 0) {
        if (controlling) start_child(path, argv, envp, k.report, k.slave, k.slave, true);
        start_child(path, argv, envp, k.report, k.in, k.out, false);
    }
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGCHLD && sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &ign, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    // Nothing else of the door's is held here: not its caller's line, its sockets or its files.
    KeeperFds high;
    for (auto [from, to] : {std::pair{k.in, &high.in},
                            {k.out, &high.out},
                            {k.master, &high.master},
                            {k.alive, &high.alive},
                            {k.result, &high.result},
                            {k.owner, &high.owner}})
        *to = from >= 0 ? fcntl(from, F_DUPFD_CLOEXEC, 10) : -1;
    KeeperFds own;
    own.in = move_to(high.in, 3);
    own.out = move_to(high.out, 4);
    own.master = move_to(high.master, 5);
    own.alive = move_to(high.alive, 6);
    own.result = move_to(high.result, 7);
    own.owner = move_to(high.owner, 8);
    int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2 && null >= 0; ++fd) dup2(null, fd);
    if (null > 2) ::close(null);
    close_from(9, false);
    if (!controlling) {
        ::close(3);
        ::close(4);
        own.in = own.out = -1;
    }

    std::optional<RawWhileRelayed> raw;
    if (controlling) raw.emplace(own.in);
    int status = 0;
    bool have_status = child > 0 && relay(child, own, status);
    raw.reset();
    if (own.master >= 0) ::close(own.master);
    int64_t kill_at = monotonic_ms() + Dos::EXEC_STOP_MS;
    bool hung_up = false;
    for (;;) {
        int st;
        pid_t w;
        while ((w = waitpid(-1, &st, WNOHANG)) > 0)
            if (w == child && !have_status) {
                status = st;
                have_status = true;
            }
        if (w < 0 && errno == ECHILD) break;
        bool kill_now = monotonic_ms() >= kill_at;
        if (!hung_up || kill_now) {
            for (pid_t pid : descendants()) {
                if (kill_now) {
                    kill(pid, SIGKILL);
                } else {
                    kill(pid, SIGHUP);
                    kill(pid, SIGCONT);
                }
            }
            hung_up = true;
        }
        timespec pause{0, 10'000'000};
        nanosleep(&pause, nullptr);
    }
    if (have_status) {
        ssize_t ignored = ::write(own.result, &status, sizeof status);
        (void)ignored;
    }
    _exit(0);
}

// Waits for the keeper, asking stop at the start and after each signal; once it says so, the keeper is
// told to hang up (its end of `alive` closed) and killed should it still be there a moment after its own
// deadline. Signals are let in only inside the wait, so that none comes between the question and the
// wait unseen. False when there is no keeper.
bool wait_for_keeper(pid_t keeper, Fd &alive, bool (*stop)()) {
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    Fd exited(int(syscall(SYS_pidfd_open, keeper, 0)));
    int64_t kill_at = -1;
    bool killed = false;
    int status;
    pid_t waited;
    while ((waited = waitpid(keeper, &status, WNOHANG)) == 0 || (waited < 0 && errno == EINTR)) {
        if (kill_at < 0 && stop && stop()) {
            alive.reset();
            kill_at = monotonic_ms() + Dos::EXEC_STOP_MS + 200;
        }
        int64_t wait_ms = !exited ? 50 : -1; // without a pidfd, a look every 50 ms
        if (kill_at >= 0 && !killed) {
            int64_t left = kill_at - monotonic_ms();
            if (left <= 0) {
                kill(keeper, SIGKILL);
                killed = true;
            } else if (wait_ms < 0 || left < wait_ms) {
                wait_ms = left;
            }
        }
        timespec ts{time_t(wait_ms / 1000), long(wait_ms % 1000) * 1000000};
        pollfd fd{exited.get(), POLLIN, 0};
        ppoll(&fd, !exited ? 0 : 1, wait_ms < 0 ? nullptr : &ts, &before);
    }
    exited.reset();
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return waited == keeper;
}

} // namespace

pc::HostProgramEnd run_program(const pc::HostProgram &program) {
    pc::HostProgramEnd end;
    // Everything the child needs is built before the fork: after it, the child may not allocate.
    std::string path = program.path;
    std::vector<std::string> args = program.arguments;
    std::vector<char *> argv;
    argv.push_back(path.data());
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = program.environment;
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The child reports a failed exec through this pipe; it closes on a successful one. The keeper
    // reports how the child ended through the next, and waits for the end of the last.
    Fd report_r, report_w, result_r, result_w, alive_r, alive_w;
    if (!make_pipe(report_r, report_w) || !make_pipe(result_r, result_w) || !make_pipe(alive_r, alive_w)) {
        end.how = pc::HostProgramEnd::NO_DESCRIPTORS;
        return end;
    }

    int in = program.in, out = program.out;
    bool console_terminal = in >= 0 && out >= 0 && isatty(in) && isatty(out);
    ChildTerminal own;
    if (console_terminal && !own.open(in)) console_terminal = false;
    // Without a console's terminal the program gets nothing: the machine's own standard descriptors
    // may be the caller's line.
    Fd nothing;
    if (in < 0 || out < 0) {
        nothing.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
        in = out = nothing.get();
    }
    if (console_terminal && program.typed_ahead) {
        std::string typed = program.typed_ahead();
        if (!typed.empty()) write_all(own.master.get(), typed.data(), typed.size(), WRITE_STALL_MS);
    }
    KeyboardSignalsIgnored quiet;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        end.how = pc::HostProgramEnd::NO_PROCESS;
        return end;
    }
    if (pid == 0) {
        KeeperFds k;
        k.report = report_w.get();
        k.in = in;
        k.out = out;
        if (console_terminal) {
            k.master = own.master.get();
            k.slave = own.slave.get();
            k.owner = program.owner;
        }
        k.alive = alive_r.get();
        k.result = result_w.get();
        keep(path.c_str(), argv.data(), envp.data(), k);
    }
    report_w.reset();
    result_w.reset();
    alive_r.reset();
    own.slave.reset();
    own.master.reset();
    nothing.reset();

    int error = 0;
    ssize_t got;
    do got = ::read(report_r.get(), &error, sizeof error);
    while (got < 0 && errno == EINTR);
    report_r.reset();

    bool waited = wait_for_keeper(pid, alive_w, program.stop);
    alive_w.reset();
    int status = 0;
    ssize_t had;
    do had = ::read(result_r.get(), &status, sizeof status);
    while (had < 0 && errno == EINTR);
    waited = waited && had == ssize_t(sizeof status);

    if (got == ssize_t(sizeof error)) {
        end.how = pc::HostProgramEnd::EXEC_FAILED;
        end.error = error;
    } else if (waited) {
        end.how = pc::HostProgramEnd::ENDED;
        end.status = status;
    }
    return end;
}

void run_programs_on_host() { pc::dos_set_program_runner(run_program); }

} // namespace host
