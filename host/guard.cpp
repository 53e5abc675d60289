#include "host/guard.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <algorithm>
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
constexpr size_t ABOUT_COMMAND_ROOM = 400;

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
    // Its second line, for the sysop (`vorasin --status`): when the guard made the lock, when it last
    // renewed the record (its sign of life), and the node, caller and COMMAND it admitted. Nothing here
    // decides whether the lock is stale but the record file's own modification time, which the renewal
    // moves on.
    HolderAbout about;
};

// A value of the second line in one word: bytes outside printable ASCII, blanks and % as %XX.
std::string about_word(const std::string &value) {
    std::string out;
    for (char ch : value) {
        uint8_t c = uint8_t(ch);
        if (c > 0x20 && c < 0x7F && c != '%') {
            out += ch;
        } else {
            char esc[4];
            std::snprintf(esc, sizeof esc, "%%%02X", c);
            out += esc;
        }
    }
    return out.empty() ? "-" : out;
}

std::string from_about_word(const std::string &word) {
    if (word == "-") return {};
    std::string out;
    for (size_t i = 0; i < word.size(); ++i) {
        unsigned v;
        if (word[i] == '%' && i + 2 < word.size() && std::sscanf(word.c_str() + i + 1, "%2x", &v) == 1) {
            out += char(v);
            i += 2;
        } else {
            out += word[i];
        }
    }
    return out;
}

std::string about_line(const HolderAbout &a) {
    std::string line = "about since=" + std::to_string(a.since) + " renewed=" + std::to_string(a.renewed) +
                       " node=" + about_word(a.node) + " caller=" + about_word(a.caller) + " command=";
    // The record is one block: a long COMMAND is cut to what fits.
    std::string command;
    for (char c : a.command) {
        std::string word = about_word(std::string(1, c));
        if (command.size() + word.size() > ABOUT_COMMAND_ROOM) break;
        command += word;
    }
    return line + (command.empty() ? "-" : command);
}

void parse_about(const std::string &line, HolderAbout &a) {
    char node[128], caller[256], command[1024];
    if (std::sscanf(line.c_str(), "about since=%lld renewed=%lld node=%127s caller=%255s command=%1023s", &a.since,
                    &a.renewed, node, caller, command) != 5) {
        a = HolderAbout{};
        return;
    }
    a.node = from_about_word(node);
    a.caller = from_about_word(caller);
    a.command = from_about_word(command);
}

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
    if (h.about.since == 0) return line;
    return line + about_line(h.about) + "\n";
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
    size_t end = text.find('\n');
    if (end != std::string::npos) {
        std::string second = text.substr(end + 1);
        text.resize(end);
        while (!second.empty() && (second.back() == ' ' || second.back() == '\n')) second.pop_back();
        parse_about(second, h.about);
    }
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

// The record's one or two lines.
void write_holder(int fd, const std::string &line) {
    std::string whole = line;
    while (!whole.empty() && whole.back() == '\n') whole.pop_back();
    if (whole.size() > RECORD_SIZE - 1) whole.resize(whole.find('\n')); // only the first line, whole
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

// The record's last sign of life: its modification time, set by the file system that holds it (over NFS
// and SMB, the server's clock) whenever a guard writes it.
long long sign_of_life(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? (long long)st.st_mtim.tv_sec : 0;
}

std::string lease_text(long seconds) {
    if (seconds % 60 == 0) return std::to_string(seconds / 60) + (seconds == 60 ? " minute" : " minutes");
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// Why the guard a record names counts as gone, or empty while it may be running. fd: the record.
// same_kernel: the record was written under this kernel (its device numbers mean the same here).
std::string gone_why(int fd, const Holder &h, long stale_after_seconds, bool &same_kernel) {
    same_kernel = h.boot == boot_id();
    if (same_kernel) return byte_held(fd, life_byte(h.pid)) ? "" : "its guard is gone";
    if (h.host == host_name()) return "this machine has restarted since its guard made it";
    if (stale_after_seconds > 0 && time(nullptr) - sign_of_life(fd) > stale_after_seconds)
        return "its guard on " + h.host + " has shown no sign of life for more than " + lease_text(stale_after_seconds);
    return "";
}

bool other_machine(const Holder &h) { return h.boot != boot_id() && h.host != host_name(); }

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
    about_.since = about_.renewed = time(nullptr);
    if (who_) who_(about_.node, about_.caller);
    h.about = about_;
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

void LockKeeper::prepare(const char *program, long stale_after_seconds) {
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
        bool same_kernel;
        std::string why = gone_why(fd_, h, stale_after_seconds, same_kernel);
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

void LockKeeper::describe(std::function<void(std::string &, std::string &)> who, std::string command) {
    who_ = std::move(who);
    about_.command = std::move(command);
}

void LockKeeper::claim() {
    if (fd_ >= 0) lock_byte(fd_, F_WRLCK, GATE_BYTE, true);
    Holder h = holder_of(LOCK_FILE, long(getpid()));
    h.mark = mark_;
    if (about_.since == 0) about_.since = time(nullptr);
    about_.renewed = time(nullptr);
    if (who_) who_(about_.node, about_.caller);
    h.about = about_;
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

void LockKeeper::renew() {
    if (fd_ < 0 || !claimed_) return;
    // A gate held by someone else for more than a moment: this renewal is skipped, the next one comes.
    bool gate = false;
    for (int i = 0; i < 50 && !(gate = lock_byte(fd_, F_WRLCK, GATE_BYTE, false)); ++i) usleep(20000);
    if (!gate) return;
    Holder h;
    if (parse_holder(read_holder(fd_), h) && h.pid == long(getpid()) && h.boot == boot_id() && !h.making) {
        about_.renewed = time(nullptr);
        h.about = about_;
        write_holder(fd_, holder_line(h));
        // Over a network file system the write reaches the server now, where the other machines look.
        struct statfs fs;
        if (fstatfs(fd_, &fs) == 0 && (fs.f_type == NFS_SUPER_MAGIC || fs.f_type == SMB_SUPER_MAGIC ||
                                       (unsigned long)fs.f_type == 0xFF534D42ul /* cifs */ ||
                                       (unsigned long)fs.f_type == 0xFE534D42ul /* smb2 */))
            fdatasync(fd_);
    }
    lock_byte(fd_, F_UNLCK, GATE_BYTE, false);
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

// ---- Who holds the lock ----------------------------------------------------------------------------

namespace {

// Takes the gate, waiting a few seconds at most; a read lock needs only read access to the record.
bool take_gate(int fd, short type) {
    for (int i = 0; i < 250; ++i) {
        if (lock_byte(fd, type, GATE_BYTE, false)) return true;
        if (errno != EAGAIN && errno != EACCES) return false;
        usleep(20000);
    }
    errno = ETIMEDOUT;
    return false;
}

// The judgement of a start, on the record open as fd (-1: there is none), under the gate.
void judge(int fd, long stale_after_seconds, LockView &view, Holder &h, bool &recorded, bool &same_kernel) {
    view = LockView{};
    recorded = false;
    same_kernel = true;
    bool parsed = fd >= 0 && parse_holder(read_holder(fd), h);
    if (fd >= 0) view.record_mtime = sign_of_life(fd);
    if (parsed) {
        view.pid = h.pid;
        view.host = h.host;
        view.boot = h.boot;
        view.about = h.about;
        view.making = h.making;
        view.other_machine = other_machine(h);
    }
    struct stat st;
    if (lstat(LOCK_FILE, &st) != 0) {
        view.state = LockView::State::Free;
        return;
    }
    view.lock_mtime = st.st_mtim.tv_sec;
    view.lock_size = st.st_size;
    same_kernel = !parsed || h.boot == boot_id();
    if (!parsed || !is_recorded_lock(LOCK_FILE, h, same_kernel)) {
        view.state = LockView::State::Foreign;
        return;
    }
    recorded = true;
    view.why = gone_why(fd, h, stale_after_seconds, same_kernel);
    view.state = view.why.empty() ? LockView::State::Live : LockView::State::Stale;
}

int open_record(int flags) {
    int fd;
    do fd = open(HOLDER_FILE, flags | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0666);
    while (fd < 0 && errno == EINTR);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

} // namespace

bool look_at_lock(long stale_after_seconds, LockView &view, std::string &error) {
    int fd = open_record(O_RDONLY);
    if (fd < 0 && errno != ENOENT) {
        int e = errno;
        struct stat st;
        if (lstat(LOCK_FILE, &st) != 0 && errno == ENOENT) {
            view = LockView{};
            return true; // no lock: nothing the record could add
        }
        error = std::string(HOLDER_FILE) + ": " + (e == EINVAL ? "not a regular file" : std::strerror(e));
        return false;
    }
    bool gate = fd >= 0 && take_gate(fd, F_RDLCK);
    Holder h;
    bool recorded, same_kernel;
    judge(fd, stale_after_seconds, view, h, recorded, same_kernel);
    if (gate) lock_byte(fd, F_UNLCK, GATE_BYTE, false);
    if (fd >= 0) close(fd);
    return true;
}

bool unlock_lock(long stale_after_seconds, bool force, LockView &view, bool &removed, std::string &error) {
    removed = false;
    // Made when absent, as a start makes it: the gate then always stands between this and a start.
    int fd = open_record(O_RDWR | O_CREAT);
    if (fd < 0) {
        error = std::string(HOLDER_FILE) + ": " + (errno == EINVAL ? "not a regular file" : std::strerror(errno));
        return false;
    }
    if (fd >= 0 && !take_gate(fd, F_WRLCK)) {
        error = std::string("cannot take the gate of ") + HOLDER_FILE + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    Holder h;
    bool recorded, same_kernel;
    judge(fd, stale_after_seconds, view, h, recorded, same_kernel);
    bool ok = true;
    auto clear_record = [&] {
        if (fd < 0) return;
        if (!h.mark.empty()) unlink(h.mark.c_str());
        write_holder(fd, "");
    };
    switch (view.state) {
    case LockView::State::Free: break;
    case LockView::State::Live:
        if (!force) break;
        [[fallthrough]];
    case LockView::State::Stale:
        if (remove_recorded_lock(h, same_kernel)) {
            removed = true;
            clear_record();
        } else {
            ok = false;
            error = "the lock changed while it was being removed: left as it is";
        }
        break;
    case LockView::State::Foreign:
        // Nobody's by the record: a sysop's lock, the lock program's alone, or one that was changed. A
        // record whose guard is gone goes with it; a live guard's record stays, for that guard's release.
        if (unlink(LOCK_FILE) == 0) {
            removed = true;
            bool sk;
            if (fd >= 0 && view.pid > 0 && !gone_why(fd, h, stale_after_seconds, sk).empty()) clear_record();
        } else {
            ok = false;
            error = std::string("cannot remove ") + LOCK_FILE + ": " + std::strerror(errno);
        }
        break;
    }
    if (fd >= 0) {
        lock_byte(fd, F_UNLCK, GATE_BYTE, false);
        close(fd);
    }
    return ok;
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

CommandEnd guard_run_command(const char *program, char **command, const std::function<void()> &every,
                             long every_seconds) {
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
    if (every && every_seconds > 0) {
        // Woken by COMMAND's end (its pidfd) or at the interval; without pidfds, a poll of the child.
        int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
        struct timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        next.tv_sec += every_seconds;
        for (;;) {
            got = waitpid(pid, &st, WNOHANG);
            if (got != 0 && !(got < 0 && errno == EINTR)) break;
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            long long left_ms = (next.tv_sec - now.tv_sec) * 1000LL + (next.tv_nsec - now.tv_nsec) / 1000000;
            if (left_ms <= 0) {
                every();
                clock_gettime(CLOCK_MONOTONIC, &next);
                next.tv_sec += every_seconds;
                continue;
            }
            if (pidfd >= 0) {
                pollfd p{pidfd, POLLIN, 0};
                poll(&p, 1, int(left_ms));
            } else {
                usleep(useconds_t(std::min(left_ms, 50LL) * 1000));
            }
        }
        if (pidfd >= 0) close(pidfd);
    } else {
        do got = waitpid(pid, &st, 0);
        while (got < 0 && errno == EINTR);
    }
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
