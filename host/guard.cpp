#include "host/guard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>

#include "host/say.h"
#include "pc/dos.h"

namespace host {

const char LOCK_FILE[] = "VORASIN.DAT";
const char HOLDER_FILE[] = "VORASIN.DAT.guard";
const char MARK_PREFIX[] = "VORASIN.DAT.new.";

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
    // One call sets the handler and gives the disposition before; a signal found ignored that is to stay
    // so gets it back. Every signal is blocked meanwhile: one that came in between is dropped as the
    // ignored disposition returns, as it would have been.
    auto take = [&sa](int sig, bool always) {
        struct sigaction given {};
        sigaction(sig, &sa, &given);
        bool ignored = given.sa_handler == SIG_IGN;
        if (g_caught_count < std::size(g_caught)) g_caught[g_caught_count++] = {sig, ignored};
        if (!always && ignored) sigaction(sig, &given, nullptr);
    };
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    for (size_t i = 0; i < std::size(GUARD_SIGNALS); ++i) take(GUARD_SIGNALS[i], i < BBS_SIGNAL_COUNT);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) take(sig, false);
    sigprocmask(SIG_SETMASK, &g_given_mask, nullptr);
}

int guard_signal() { return g_signal; }

// ---- The lock --------------------------------------------------------------------------------------

namespace {

constexpr off_t GATE_BYTE = 0;
constexpr size_t RECORD_MAX = 1100;
// Every record is written whole at this length, blanks after its line: one write within the file's first
// page, which a kill finds done or not begun, never half done.
constexpr size_t RECORD_SIZE = 1024;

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

// What the holder's record says. A guard about to make the lock records that it is making it (making)
// and the name of its mark: a file of its own that the lock is then made as a second name of, so that
// the lock is known for this guard's from the moment it exists. Once made, the record names the lock
// itself (device, inode, time, size, bytes) and still the mark, which goes with the lock.
struct Holder {
    long pid = 0;
    bool making = false;
    std::string boot, host, mark;
    unsigned long long dev = 0, ino = 0, sum = 0;
    long long mtime_sec = 0, mtime_nsec = 0, size = 0;
};

std::string holder_line(const Holder &h) {
    char line[RECORD_MAX];
    const char *mark = h.mark.empty() ? "-" : h.mark.c_str();
    if (h.making)
        std::snprintf(line, sizeof line, "vorasin-guard-making pid=%ld boot=%s host=%s mark=%s\n", h.pid,
                      h.boot.c_str(), h.host.c_str(), mark);
    else
        std::snprintf(line, sizeof line,
                      "vorasin-guard pid=%ld boot=%s host=%s dev=%llu ino=%llu mtime=%lld.%09lld size=%lld sum=%016llx "
                      "mark=%s\n",
                      h.pid, h.boot.c_str(), h.host.c_str(), h.dev, h.ino, h.mtime_sec, h.mtime_nsec, h.size, h.sum,
                      mark);
    return line;
}

// A mark's name as a guard makes it: in this folder, and nothing a record could use to name another file.
bool mark_name_ok(const std::string &name) {
    if (name.size() <= sizeof MARK_PREFIX - 1 || name.compare(0, sizeof MARK_PREFIX - 1, MARK_PREFIX) != 0)
        return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.')) return false;
    return true;
}

bool parse_holder(std::string text, Holder &h) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    char boot[128], host[256], mark[128] = "-";
    int used = 0, n;
    h.making = text.compare(0, 21, "vorasin-guard-making ") == 0;
    if (h.making) {
        n = std::sscanf(text.c_str(), "vorasin-guard-making pid=%ld boot=%127s host=%255s mark=%127s%n", &h.pid,
                        boot, host, mark, &used);
        if (n != 4) return false;
    } else {
        n = std::sscanf(text.c_str(),
                        "vorasin-guard pid=%ld boot=%127s host=%255s dev=%llu ino=%llu mtime=%lld.%lld size=%lld "
                        "sum=%llx%n",
                        &h.pid, boot, host, &h.dev, &h.ino, &h.mtime_sec, &h.mtime_nsec, &h.size, &h.sum, &used);
        if (n != 9) return false;
        int more = 0;
        if (std::sscanf(text.c_str() + used, " mark=%127s%n", mark, &more) == 1) used += more;
    }
    if (used != int(text.size()) || h.pid <= 0) return false;
    h.boot = boot;
    h.host = host;
    h.mark = std::strcmp(mark, "-") == 0 ? std::string() : std::string(mark);
    if (!h.mark.empty() && !mark_name_ok(h.mark)) return false;
    if (h.making && h.mark.empty()) return false;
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
    std::string whole = line.substr(0, line.find('\n'));
    whole.resize(RECORD_SIZE - 1, ' ');
    whole += '\n';
    ssize_t n;
    do n = pwrite(fd, whole.data(), whole.size(), 0);
    while (n < 0 && errno == EINTR);
    struct stat st;
    if (n == ssize_t(whole.size()) && fstat(fd, &st) == 0 && st.st_size > off_t(whole.size()))
        [[maybe_unused]] int rc = ftruncate(fd, off_t(whole.size())); // a longer record of an older guard
}

// The lock file as it stands: the same file as the record's, its bytes unchanged since; or, for a
// guard that was making it, another name of that guard's mark. same_kernel: the device number means the
// same here as where the record was written (over a network file system each machine numbers its mounts
// itself).
bool is_recorded_lock(const char *path, const Holder &h, bool same_kernel) {
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (h.making) {
        struct stat mark;
        return lstat(h.mark.c_str(), &mark) == 0 && S_ISREG(mark.st_mode) && mark.st_dev == st.st_dev &&
               mark.st_ino == st.st_ino;
    }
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

// When the recorded lock was made, as the file system tells: for a guard that was making it, the time
// of its mark.
long long made_at(const Holder &h) {
    if (!h.making) return h.mtime_sec;
    struct stat st;
    if (lstat(LOCK_FILE, &st) == 0 || lstat(h.mark.c_str(), &st) == 0) return st.st_mtim.tv_sec;
    return 0;
}

LockKeeper *g_maker = nullptr;

int make_lock(const char *path) { return g_maker ? g_maker->make(path) : pc::DOS_CREATE_NEW_NOT_TAKEN; }

std::string new_mark_name() {
    unsigned long long r = 0;
    if (getrandom(&r, sizeof r, GRND_NONBLOCK) != ssize_t(sizeof r)) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        r = (unsigned long long)(ts.tv_nsec) ^ ((unsigned long long)(ts.tv_sec) << 30);
    }
    char name[64];
    std::snprintf(name, sizeof name, "%s%ld.%016llx", MARK_PREFIX, long(getpid()), r);
    return name;
}

} // namespace

LockKeeper::~LockKeeper() {
    if (g_maker == this) {
        g_maker = nullptr;
        pc::dos_set_create_new(nullptr);
    }
    if (fd_ >= 0) close(fd_);
}

int LockKeeper::make(const char *path) {
    if (fd_ < 0 || !mark_.empty() || (std::strcmp(path, LOCK_FILE) != 0 && std::strcmp(path, "./VORASIN.DAT") != 0))
        return pc::DOS_CREATE_NEW_NOT_TAKEN;
    lock_byte(fd_, F_WRLCK, GATE_BYTE, true);
    auto fail = [this](int e) {
        lock_byte(fd_, F_UNLCK, GATE_BYTE, false);
        errno = e;
        return -1;
    };
    // Under the gate the name is free or taken for good: a lock that exists keeps its record.
    struct stat st;
    if (lstat(LOCK_FILE, &st) == 0) return fail(EEXIST);
    Holder h;
    h.pid = long(getpid());
    h.making = true;
    h.boot = boot_id();
    h.host = host_name();
    h.mark = new_mark_name();
    // The record first, then the mark, then the lock as the mark's second name: whatever moment this
    // guard is killed at, the next start finds the record naming all there is.
    write_holder(fd_, holder_line(h));
    int fd;
    do fd = open(h.mark.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int e = errno;
        write_holder(fd_, "");
        return fail(e);
    }
    if (linkat(AT_FDCWD, h.mark.c_str(), AT_FDCWD, LOCK_FILE, 0) != 0) {
        int e = errno;
        close(fd);
        unlink(h.mark.c_str());
        write_holder(fd_, "");
        if (e == EEXIST || e == ENOSPC || e == EDQUOT || e == EROFS || e == EACCES || e == EIO) return fail(e);
        // A file system without second names: the lock is made as usual, and recorded after.
        lock_byte(fd_, F_UNLCK, GATE_BYTE, false);
        return pc::DOS_CREATE_NEW_NOT_TAKEN;
    }
    mark_ = h.mark;
    lock_byte(fd_, F_UNLCK, GATE_BYTE, false);
    return fd;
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
        } else if (stale_after_minutes > 0 && time(nullptr) - made_at(h) > stale_after_minutes * 60) {
            why = "its guard on " + h.host + " made it more than " + std::to_string(stale_after_minutes) +
                  " minutes ago";
        }
        if (!why.empty()) {
            struct stat lock_st;
            bool gone = lstat(LOCK_FILE, &lock_st) != 0; // the lock went with its guard (or never was)
            bool removed = !gone && remove_recorded_lock(h, same_kernel);
            if (removed) replaced_ = why;
            // A guard that was making the lock and did not make it leaves its mark and the record only;
            // a lock that is not the recorded one stays, and so does the record that speaks for it.
            if (gone || removed || (h.making && !is_recorded_lock(LOCK_FILE, h, same_kernel))) {
                if (!h.mark.empty()) unlink(h.mark.c_str());
                write_holder(fd_, "");
            }
        }
    }
    lock_byte(fd_, F_UNLCK, GATE_BYTE, false);
    g_maker = this;
    pc::dos_set_create_new(make_lock);
}

void LockKeeper::claim() {
    if (fd_ >= 0) lock_byte(fd_, F_WRLCK, GATE_BYTE, true);
    Holder h = holder_of(LOCK_FILE, long(getpid()));
    h.mark = mark_;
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
    if (!mark_.empty()) unlink(mark_.c_str());
    mark_.clear();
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
