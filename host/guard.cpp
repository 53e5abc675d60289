#include "host/guard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/say.h"

namespace host {

const char LOCK_FILE[] = "VORASIN.DAT";
const char HOLDER_FILE[] = "VORASIN.DAT.guard";

// ---- Signals ---------------------------------------------------------------------------------------

namespace {

// The BBS's three, taken whatever their disposition, then every other signal whose default would end
// the guard (and leave the lock) without a word, unless the BBS started it with that one ignored. The
// faults (SIGSEGV, SIGABRT, ...) are the guard's own and take their course.
constexpr int BBS_SIGNAL_COUNT = 3;
constexpr int GUARD_SIGNALS[] = {SIGHUP,  SIGTERM, SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE,
                                 SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPWR,  SIGSTKFLT, SIGIO};
sigset_t g_given_mask;
volatile sig_atomic_t g_signal = 0;
volatile pid_t g_child = 0;

void on_guard_signal(int sig, siginfo_t *info, void *) {
    int saved = errno;
    g_signal = sig;
    // A signal from the terminal went to the whole foreground group, the child with it; one the guard
    // raised itself (a write's SIGPIPE) is nobody else's business.
    bool own = info && (sig == SIGPIPE || sig == SIGXFSZ) && info->si_pid == getpid();
    if (g_child > 0 && !own && !(info && info->si_code == SI_KERNEL)) kill(g_child, sig);
    errno = saved;
}

void block_guard_signals(sigset_t *before) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : GUARD_SIGNALS) sigaddset(&set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, before);
}

// Every signal the guard catches, and what the BBS had made of it, for COMMAND.
struct Caught {
    int sig;
    bool ignored;
};
Caught g_caught[std::size(GUARD_SIGNALS) + 64];
size_t g_caught_count = 0;

} // namespace

void guard_catch_signals() {
    // Before a single one is caught: the mask COMMAND is to have.
    sigprocmask(SIG_SETMASK, nullptr, &g_given_mask);
    struct sigaction sa {};
    sa.sa_sigaction = on_guard_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_SIGINFO;
    g_caught_count = 0;
    auto take = [&sa](int sig, bool always) {
        struct sigaction given {};
        sigaction(sig, nullptr, &given);
        bool ignored = given.sa_handler == SIG_IGN;
        if (g_caught_count < std::size(g_caught)) g_caught[g_caught_count++] = {sig, ignored};
        if (always || !ignored) sigaction(sig, &sa, nullptr);
    };
    for (size_t i = 0; i < std::size(GUARD_SIGNALS); ++i) take(GUARD_SIGNALS[i], i < BBS_SIGNAL_COUNT);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) take(sig, false);
}

int guard_signal() { return g_signal; }

// ---- The lock --------------------------------------------------------------------------------------

namespace {

constexpr off_t GATE_BYTE = 0;
constexpr size_t RECORD_MAX = 512;

off_t life_byte(long pid) { return off_t(1) + off_t(pid); }

bool lock_byte(int fd, short type, off_t at, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    int rc;
    do rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Whether some open file holds the byte (this guard's own locks never count).
bool byte_held(int fd, off_t at) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true; // cannot tell: taken as alive
    return fl.l_type != F_UNLCK;
}

std::string text_of_file(const char *path) {
    char buf[128];
    FILE *f = std::fopen(path, "re");
    if (!f) return {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    std::string s(buf, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    for (char &c : s)
        if (c == ' ' || c < 0x20) c = '_';
    return s;
}

const std::string &boot_id() {
    static const std::string id = [] {
        std::string s = text_of_file("/proc/sys/kernel/random/boot_id");
        return s.empty() ? std::string("unknown") : s;
    }();
    return id;
}

const std::string &host_name() {
    static const std::string name = [] {
        char buf[256] = {};
        if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return std::string("unknown");
        std::string s(buf);
        for (char &c : s)
            if (c == ' ' || c < 0x20) c = '_';
        return s;
    }();
    return name;
}

// FNV-1a over the file's bytes, with their count: the lock's contents as its guard made them.
bool file_sum(const char *path, unsigned long long &sum, long long &size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    sum = 1469598103934665603ull;
    size = 0;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return false;
        }
        for (ssize_t i = 0; i < n; ++i) sum = (sum ^ uint8_t(buf[i])) * 1099511628211ull;
        size += n;
    }
    close(fd);
    return true;
}

// What the holder's record says.
struct Holder {
    long pid = 0;
    std::string boot, host;
    unsigned long long dev = 0, ino = 0, sum = 0;
    long long mtime_sec = 0, mtime_nsec = 0, size = 0;
};

std::string holder_line(const Holder &h) {
    char line[RECORD_MAX];
    std::snprintf(line, sizeof line, "vorasin-guard pid=%ld boot=%s host=%s dev=%llu ino=%llu mtime=%lld.%09lld size=%lld sum=%016llx\n",
                  h.pid, h.boot.c_str(), h.host.c_str(), h.dev, h.ino, h.mtime_sec, h.mtime_nsec, h.size, h.sum);
    return line;
}

bool parse_holder(const std::string &text, Holder &h) {
    char boot[128], host[256];
    int used = 0;
    int n = std::sscanf(text.c_str(),
                        "vorasin-guard pid=%ld boot=%127s host=%255s dev=%llu ino=%llu mtime=%lld.%lld size=%lld "
                        "sum=%llx\n%n",
                        &h.pid, boot, host, &h.dev, &h.ino, &h.mtime_sec, &h.mtime_nsec, &h.size, &h.sum, &used);
    if (n != 9 || used != int(text.size()) || h.pid <= 0) return false;
    h.boot = boot;
    h.host = host;
    return true;
}

std::string read_holder(int fd) {
    char buf[RECORD_MAX];
    ssize_t n;
    do n = pread(fd, buf, sizeof buf, 0);
    while (n < 0 && errno == EINTR);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

void write_holder(int fd, const std::string &line) {
    if (ftruncate(fd, 0) != 0) return;
    ssize_t n;
    do n = pwrite(fd, line.data(), line.size(), 0);
    while (n < 0 && errno == EINTR);
}

// The lock file as it stands: the same file as the record's, its bytes unchanged since. same_kernel:
// the device number means the same here as where the record was written (over a network file system
// each machine numbers its mounts itself).
bool is_recorded_lock(const char *path, const Holder &h, bool same_kernel) {
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if ((same_kernel && st.st_dev != h.dev) || st.st_ino != h.ino || st.st_mtim.tv_sec != h.mtime_sec ||
        st.st_mtim.tv_nsec != h.mtime_nsec || st.st_size != h.size)
        return false;
    unsigned long long sum;
    long long size;
    return file_sum(path, sum, size) && sum == h.sum && size == h.size;
}

// Removes the lock when it is still the recorded one. The name is taken away first (atomically) and the
// file it named checked: a lock that someone put in the place of the recorded one between the look and
// the removal is put back.
bool remove_recorded_lock(const Holder &h, bool same_kernel) {
    if (!is_recorded_lock(LOCK_FILE, h, same_kernel)) return false;
    std::string aside = std::string(LOCK_FILE) + ".removing." + std::to_string(long(getpid()));
    if (rename(LOCK_FILE, aside.c_str()) != 0) return false;
    if (is_recorded_lock(aside.c_str(), h, same_kernel)) {
        unlink(aside.c_str());
        return true;
    }
    if (renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, LOCK_FILE, RENAME_NOREPLACE) != 0)
        say("vorasin: warning: a lock that replaced VORASIN.DAT is left as %s", aside.c_str());
    return false;
}

Holder holder_of(const char *path, long pid) {
    Holder h;
    h.pid = pid;
    h.boot = boot_id();
    h.host = host_name();
    struct stat st;
    if (lstat(path, &st) == 0) {
        h.dev = st.st_dev;
        h.ino = st.st_ino;
        h.mtime_sec = st.st_mtim.tv_sec;
        h.mtime_nsec = st.st_mtim.tv_nsec;
    }
    long long size = 0;
    if (!file_sum(path, h.sum, size)) size = 0;
    h.size = size;
    return h;
}

} // namespace

LockKeeper::~LockKeeper() {
    if (fd_ >= 0) close(fd_);
}

void LockKeeper::prepare(const char *program, long stale_after_minutes) {
    program_ = program;
    int fd;
    // As the lock file itself, for every account that may run a node (the umask decides).
    do fd = open(HOLDER_FILE, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0666);
    while (fd < 0 && errno == EINTR);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const char *why = fd < 0 ? std::strerror(errno) : "not a regular file";
        if (fd >= 0) close(fd);
        say("%s: warning: cannot keep %s: %s (a lock left by a guard that is gone is not replaced)", program,
            HOLDER_FILE, why);
        return;
    }
    if (!lock_byte(fd, F_WRLCK, life_byte(long(getpid())), false) || !lock_byte(fd, F_WRLCK, GATE_BYTE, true)) {
        say("%s: warning: cannot lock %s: %s (a lock left by a guard that is gone is not replaced)", program,
            HOLDER_FILE, std::strerror(errno));
        close(fd);
        return;
    }
    fd_ = fd;

    Holder h;
    if (parse_holder(read_holder(fd_), h)) {
        bool same_kernel = h.boot == boot_id();
        std::string why;
        if (same_kernel) {
            if (!byte_held(fd_, life_byte(h.pid))) why = "its guard is gone";
        } else if (h.host == host_name()) {
            why = "this machine has restarted since its guard made it";
        } else if (stale_after_minutes > 0 && time(nullptr) - h.mtime_sec > stale_after_minutes * 60) {
            why = "its guard on " + h.host + " made it more than " + std::to_string(stale_after_minutes) +
                  " minutes ago";
        }
        if (!why.empty()) {
            struct stat lock_st;
            if (lstat(LOCK_FILE, &lock_st) != 0) {
                write_holder(fd_, ""); // the lock went with its guard; only the record was left
            } else if (remove_recorded_lock(h, same_kernel)) {
                write_holder(fd_, "");
                replaced_ = why;
            }
        }
    }
    lock_byte(fd_, F_UNLCK, GATE_BYTE, false);
}

void LockKeeper::claim() {
    if (fd_ >= 0) lock_byte(fd_, F_WRLCK, GATE_BYTE, true);
    Holder h = holder_of(LOCK_FILE, long(getpid()));
    dev_ = h.dev;
    ino_ = h.ino;
    mtime_sec_ = h.mtime_sec;
    mtime_nsec_ = h.mtime_nsec;
    claimed_ = true;
    if (fd_ >= 0) {
        write_holder(fd_, holder_line(h));
        lock_byte(fd_, F_UNLCK, GATE_BYTE, false);
    }
}

void LockKeeper::release() {
    if (!claimed_) return;
    claimed_ = false;
    if (fd_ >= 0) lock_byte(fd_, F_WRLCK, GATE_BYTE, true);
    Holder h;
    bool recorded = fd_ >= 0 && parse_holder(read_holder(fd_), h) && h.pid == long(getpid()) && h.boot == boot_id();
    if (!recorded) {
        // No record to go by (it could not be kept): the lock as this guard saw it after making it.
        h = holder_of(LOCK_FILE, long(getpid()));
        if (h.dev != dev_ || h.ino != ino_ || h.mtime_sec != mtime_sec_ || h.mtime_nsec != mtime_nsec_) h.size = -1;
    }
    struct stat st;
    if (!(h.size >= 0 && remove_recorded_lock(h, true)) && lstat(LOCK_FILE, &st) == 0)
        say("%s: warning: VORASIN.DAT is no longer the lock this guard made: left as it is", program_);
    if (recorded) write_holder(fd_, "");
    if (fd_ >= 0) lock_byte(fd_, F_UNLCK, GATE_BYTE, false);
}

// ---- COMMAND ---------------------------------------------------------------------------------------

namespace {

// In the child, between fork and exec: only calls that are safe there.
[[noreturn]] void exec_command(char **command, pid_t guard, int report_fd) {
    for (size_t i = 0; i < g_caught_count; ++i) {
        struct sigaction sa {};
        sa.sa_handler = g_caught[i].ignored ? SIG_IGN : SIG_DFL;
        sigemptyset(&sa.sa_mask);
        sigaction(g_caught[i].sig, &sa, nullptr);
    }
    // Should the guard be killed, its door hears of it as of a hang-up.
    prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (getppid() != guard) _exit(129);
    sigprocmask(SIG_SETMASK, &g_given_mask, nullptr);
    execvp(command[0], command);
    int e = errno;
    [[maybe_unused]] ssize_t n = write(report_fd, &e, sizeof e);
    _exit(e == ENOENT ? 127 : 126);
}

} // namespace

CommandEnd guard_run_command(const char *program, char **command) {
    CommandEnd end;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        end.status = 1;
        end.outcome = std::string("command not started: ") + std::strerror(errno);
        say("%s: %s", program, end.outcome.c_str());
        return end;
    }
    sigset_t before;
    block_guard_signals(&before);
    pid_t guard = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        exec_command(command, guard, report[1]);
    }
    int fork_error = errno;
    close(report[1]);
    if (pid < 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        close(report[0]);
        end.status = 1;
        end.outcome = std::string("command not started: ") + std::strerror(fork_error);
        say("%s: %s", program, end.outcome.c_str());
        return end;
    }
    g_child = pid;
    sigprocmask(SIG_SETMASK, &before, nullptr);

    int exec_error = 0;
    ssize_t n;
    do n = read(report[0], &exec_error, sizeof exec_error);
    while (n < 0 && errno == EINTR);
    close(report[0]);

    int st = 0;
    pid_t got;
    do got = waitpid(pid, &st, 0);
    while (got < 0 && errno == EINTR);
    block_guard_signals(&before);
    g_child = 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);

    if (n == sizeof exec_error) {
        end.status = WIFEXITED(st) ? WEXITSTATUS(st) : 127;
        end.outcome = std::string("command could not be run: ") + command[0] + ": " + std::strerror(exec_error);
        say("%s: %s", program, end.outcome.c_str());
    } else if (got == pid && WIFSIGNALED(st)) {
        end.status = 128 + WTERMSIG(st);
        end.outcome = std::string("command ended by ") + (sigabbrev_np(WTERMSIG(st)) ? "SIG" : "signal ") +
                      (sigabbrev_np(WTERMSIG(st)) ? sigabbrev_np(WTERMSIG(st)) : std::to_string(WTERMSIG(st)));
    } else if (got == pid) {
        end.status = WEXITSTATUS(st);
        end.outcome = "command ended with status " + std::to_string(end.status);
    } else {
        end.status = 1;
        end.outcome = std::string("command lost: ") + std::strerror(errno);
    }
    return end;
}

std::string drop_file_problem(const char *path) {
    if (!path || !*path) return "no drop file named";
    struct stat st;
    if (stat(path, &st) != 0) return errno == ENOENT ? "no such file" : std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? "a directory, not a regular file" : "not a regular file";
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == EACCES ? "permission denied" : std::strerror(errno);
    close(fd);
    return {};
}

} // namespace host
