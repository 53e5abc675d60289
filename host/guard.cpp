#include "host/guard.h"

#include <fcntl.h>
#include <signal.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/random.h>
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
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <functional>
#include <vector>

#include "host/hangup.h"
#include "host/say.h"
#include "pc/dos.h"

extern char **environ;

namespace host {

const char LOCK_FILE[] = "VORASIN.DAT";
const char HOLDER_FILE[] = "VORASIN.DAT.guard";
const char MARK_PREFIX[] = "VORASIN.DAT.new.";
const char REMOVING_PREFIX[] = "VORASIN.DAT.removing.";

// ---- Signals ---------------------------------------------------------------------------------------

namespace {

// The BBS's three, taken whatever their disposition, then every other signal whose default would end
// the guard (and leave the lock) without a word, unless the BBS started it with that one ignored.
constexpr int BBS_SIGNAL_COUNT = 3;
constexpr int GUARD_SIGNALS[] = {SIGHUP,  SIGTERM, SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE,
                                 SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPWR,  SIGSTKFLT, SIGIO};
// The faults. Sent by another process they are passed on like SIGTERM; a real one (or the guard's own
// abort) ends the guard, after its door and its lock.
constexpr int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};
// Job control, which a door has none of: SIGTSTP and SIGCONT are passed on to COMMAND (the sysop's way
// to hold the door and let it go on) and never stop the guard; SIGTTIN and SIGTTOU are ignored by the
// guard, whose reads and writes of a terminal it is in the background of then just fail.
constexpr int PASSED_ON_ONLY[] = {SIGTSTP, SIGCONT};
constexpr int IGNORED_BY_GUARD[] = {SIGTTIN, SIGTTOU};

sigset_t g_given_mask;
volatile sig_atomic_t g_signal = 0;
volatile pid_t g_child = 0;

bool passed_on_only(int sig) { return sig == SIGTSTP || sig == SIGCONT; }

void on_guard_signal(int sig, siginfo_t *info, void *) {
    int saved = errno;
    // One the guard raised itself by a write (a reader gone, a file size limit): that write fails, and
    // that is all.
    if (info && (sig == SIGPIPE || sig == SIGXFSZ) && info->si_pid == getpid()) {
        errno = saved;
        return;
    }
    if (!passed_on_only(sig)) g_signal = sig;
    // The sysop's hold goes on as SIGSTOP: in an orphaned process group (a guard the BBS started in a
    // session of its own) the kernel drops a SIGTSTP its receiver does not catch, and the door would run on.
    if (sig == SIGTSTP && g_child > 0) {
        kill(g_child, SIGSTOP);
        errno = saved;
        return;
    }
    // A signal from the terminal went to the whole foreground group, the child with it.
    if (g_child > 0 && !(info && info->si_code == SI_KERNEL)) kill(g_child, sig);
    errno = saved;
}

// ---- What a real fault of the guard's own removes, in async-signal-safe terms ----

volatile sig_atomic_t g_fault_armed = 0;
dev_t g_lock_dev = 0;
ino_t g_lock_ino = 0;
char g_fault_mark[128] = {};
int g_fault_record = -1;
char g_blank_record[RECORD_SIZE];
struct sigaction g_fault_before[65];

void fault_release() {
    if (!g_fault_armed) return;
    g_fault_armed = 0;
    struct stat st;
    if (lstat(LOCK_FILE, &st) == 0 && st.st_dev == g_lock_dev && st.st_ino == g_lock_ino) unlink(LOCK_FILE);
    if (g_fault_mark[0]) unlink(g_fault_mark);
    if (g_fault_record >= 0) [[maybe_unused]] ssize_t n = pwrite(g_fault_record, g_blank_record, RECORD_SIZE, 0);
}

void on_guard_fault(int sig, siginfo_t *info, void *context) {
    if (info && info->si_code <= 0 && info->si_pid != getpid()) return on_guard_signal(sig, info, context);
    // The guard's own: its door is ended as by a hang-up and waited for, then the lock goes.
    pid_t child = g_child;
    if (child > 0) {
        kill(child, SIGHUP);
        int st;
        while (waitpid(child, &st, 0) < 0 && errno == EINTR) {
        }
        g_child = 0;
    }
    fault_release();
    const struct sigaction &before = g_fault_before[sig < 65 ? sig : 0];
    if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN && sig < 65) {
        if (before.sa_flags & SA_SIGINFO) before.sa_sigaction(sig, info, context);
        else before.sa_handler(sig);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig); // still blocked here: delivered, with the default action, as the handler returns
}

} // namespace

void guard_block_signals(sigset_t *before) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : GUARD_SIGNALS) sigaddset(&set, sig);
    for (int sig : PASSED_ON_ONLY) sigaddset(&set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, before);
}

namespace {

// Every signal the guard changed, and what the BBS had made of it, for COMMAND.
struct Caught {
    int sig;
    bool ignored;
};
Caught g_caught[std::size(GUARD_SIGNALS) + std::size(FAULT_SIGNALS) + std::size(PASSED_ON_ONLY) +
                std::size(IGNORED_BY_GUARD) + 64];
size_t g_caught_count = 0;

struct sigaction handler_of(void (*handler)(int, siginfo_t *, void *)) {
    struct sigaction sa {};
    sa.sa_sigaction = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_SIGINFO;
    return sa;
}

} // namespace

void guard_catch_signals() {
    // Before a single one is caught: the mask COMMAND is to have.
    sigprocmask(SIG_SETMASK, nullptr, &g_given_mask);
    struct sigaction sa = handler_of(on_guard_signal);
    struct sigaction fault = handler_of(on_guard_fault);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    g_caught_count = 0;
    // One call sets the handler and gives the disposition before; a signal found ignored that is to stay
    // so gets it back. Every signal is blocked meanwhile: one that came in between is dropped as the
    // ignored disposition returns, as it would have been.
    auto take = [](int sig, const struct sigaction &with, bool always) {
        struct sigaction given {};
        sigaction(sig, &with, &given);
        // A fault's handler found here (a sanitizer's report) still runs after the guard's.
        if (with.sa_sigaction == on_guard_fault && sig < 65) g_fault_before[sig] = given;
        bool ignored = given.sa_handler == SIG_IGN;
        if (g_caught_count < std::size(g_caught)) g_caught[g_caught_count++] = {sig, ignored};
        if (!always && ignored) sigaction(sig, &given, nullptr);
    };
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    for (size_t i = 0; i < std::size(GUARD_SIGNALS); ++i) take(GUARD_SIGNALS[i], sa, i < BBS_SIGNAL_COUNT);
    for (int sig : FAULT_SIGNALS) take(sig, fault, true);
    for (int sig : PASSED_ON_ONLY) take(sig, sa, false);
    for (int sig : IGNORED_BY_GUARD) take(sig, ignore, true);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) take(sig, sa, false);
    sigprocmask(SIG_SETMASK, &g_given_mask, nullptr);
}

void guard_take_signals_back() {
    struct sigaction sa = handler_of(on_guard_signal);
    struct sigaction fault = handler_of(on_guard_fault);
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    for (size_t i = 0; i < g_caught_count; ++i) {
        int sig = g_caught[i].sig;
        bool is_fault = std::find(std::begin(FAULT_SIGNALS), std::end(FAULT_SIGNALS), sig) != std::end(FAULT_SIGNALS);
        if (is_fault) {
            // The console's own handler (it gives the terminal back) runs after the guard's.
            struct sigaction now {};
            sigaction(sig, &fault, &now);
            if (sig < 65 && now.sa_sigaction != on_guard_fault) g_fault_before[sig] = now;
            continue;
        }
        if (std::find(std::begin(IGNORED_BY_GUARD), std::end(IGNORED_BY_GUARD), sig) != std::end(IGNORED_BY_GUARD))
            continue;
        if (g_caught[i].ignored && i >= BBS_SIGNAL_COUNT) continue; // left as the BBS had it
        sigaction(sig, &sa, nullptr);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

int guard_signal() { return g_signal; }

// ---- The lock --------------------------------------------------------------------------------------

namespace {

constexpr off_t GATE_BYTE = 0;
constexpr size_t RECORD_MAX = 1100;
// Life bytes: 1 + pid, or, while a door of a guard gone that had this pid still holds that one, the
// same a multiple of this span further on (no pid reaches it).
constexpr long long PID_SPAN = 1ll << 22;
constexpr int LIFE_CHOICES = 8;
// The lowest descriptor number the life lock's descriptor takes, where the limit allows.
constexpr int LIFE_FD_LOWEST = 100;
// The gate is held for the few system calls of a look or a change; a start that waits this long for
// it has met a guard that was stopped holding it, or a process that is no guard.
constexpr int GATE_WAIT_MS = 3000;

long long monotonic_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool lock_byte(int fd, short type, off_t at) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    int rc;
    do rc = fcntl(fd, F_OFD_SETLK, &fl);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// 1 when another open file holds the byte, 0 when none does, -1 when the file system cannot tell.
int byte_state(int fd, off_t at) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return -1;
    return fl.l_type != F_UNLCK ? 1 : 0;
}

enum class Gate { taken, timed_out, signalled, failed };

// The gate, waited for at most GATE_WAIT_MS; heed_signals: a signal that ends the call ends the wait.
Gate take_gate(int fd, bool heed_signals) {
    long long give_up = monotonic_ms() + GATE_WAIT_MS;
    long pause_us = 200;
    for (;;) {
        if (lock_byte(fd, F_WRLCK, GATE_BYTE)) return Gate::taken;
        if (errno != EAGAIN && errno != EACCES) return Gate::failed;
        if (heed_signals && (guard_signal() || wait_given_up())) return Gate::signalled;
        if (monotonic_ms() >= give_up) return Gate::timed_out;
        struct timespec ts {0, pause_us * 1000};
        nanosleep(&ts, nullptr); // a signal cuts it short
        if (pause_us < 20000) pause_us *= 2;
    }
}

// A small file's text, read without waiting (a FIFO or a device is not read), end blanks left off and
// the blanks and control characters inside made '_' so that it is one word of a record.
std::string word_of_file(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat st;
    char buf[128];
    ssize_t n = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read(fd, buf, sizeof buf - 1) : -1;
    close(fd);
    if (n <= 0) return {};
    std::string s(buf, size_t(n));
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    for (char &c : s)
        if (c == ' ' || c == '=' || uint8_t(c) < 0x21 || uint8_t(c) > 0x7E) c = '_';
    return s;
}

std::string word_or_unknown(std::string s) { return s.empty() ? std::string("unknown") : s; }

// The machine's start, in seconds since the epoch.
long long boot_time() {
    static const long long at = [] {
        FILE *f = std::fopen("/proc/stat", "re");
        long long t = 0;
        if (!f) return t;
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "btime %lld", &t) == 1) break;
        std::fclose(f);
        return t;
    }();
    return at;
}

const std::string &this_pidns() {
    static const std::string ns = [] {
        char buf[64] = {};
        ssize_t n = readlink("/proc/self/ns/pid", buf, sizeof buf - 1);
        std::string s;
        for (ssize_t i = 0; i < n; ++i)
            if (buf[i] >= '0' && buf[i] <= '9') s += buf[i];
        return word_or_unknown(s);
    }();
    return ns;
}

// Whether process pid runs (a zombie has ended), and its start time.
bool process_start(long pid, unsigned long long &start) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return false;
    buf[n] = '\0';
    const char *p = std::strrchr(buf, ')');
    if (!p) return false;
    char state = 0;
    int used = 0;
    if (std::sscanf(p + 1, " %c%n", &state, &used) != 1 || state == 'Z' || state == 'X') return false;
    p += 1 + used;
    // Fields 4 to 21 come before the start time.
    for (int field = 4; field <= 21; ++field) {
        while (*p == ' ') ++p;
        while (*p && *p != ' ') ++p;
    }
    return std::sscanf(p, " %llu", &start) == 1;
}

// FNV-1a over the file's bytes, with their count: the lock's contents as its guard made them.
bool file_sum(const char *path, unsigned long long &sum, long long &size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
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

// A name a guard makes in the folder (a mark, a lock being removed): the prefix, then digits, letters
// and dots; nothing a record could use to name another file.
bool own_name_ok(const std::string &name, const char *prefix) {
    size_t n = std::strlen(prefix);
    if (name.size() <= n || name.size() > 100 || name.compare(0, n, prefix) != 0) return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.')) return false;
    return true;
}

std::string random_name(const char *prefix) {
    unsigned long long r[2] = {};
    if (getrandom(r, sizeof r, GRND_NONBLOCK) != ssize_t(sizeof r)) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        r[0] = (unsigned long long)(ts.tv_nsec) ^ ((unsigned long long)(ts.tv_sec) << 30);
        r[1] = (unsigned long long)(getpid()) * 0x9E3779B97F4A7C15ull ^ (unsigned long long)(monotonic_ms());
    }
    char name[96];
    std::snprintf(name, sizeof name, "%s%ld.%016llx%016llx", prefix, long(getpid()), r[0], r[1]);
    return name;
}

std::string read_holder(int fd) {
    char buf[RECORD_MAX];
    ssize_t n;
    do n = pread(fd, buf, sizeof buf, 0);
    while (n < 0 && errno == EINTR);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// The lock file as it stands at path: the same file as the record's, its bytes unchanged since; or,
// for a guard that was making it, another name of that guard's mark. same_kernel: the device number
// means the same here as where the record was written (over a network file system each machine
// numbers its mounts itself).
bool is_recorded_lock(const char *path, const HolderRecord &h, bool same_kernel) {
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

// When the recorded lock was made, as the file system tells: for a guard that was making it, the time
// of its mark. 0: there is nothing to tell by.
long long made_at(const HolderRecord &h) {
    if (!h.making) return h.mtime_sec;
    struct stat st;
    if (lstat(LOCK_FILE, &st) == 0 || lstat(h.mark.c_str(), &st) == 0) return st.st_mtim.tv_sec;
    return 0;
}

// A value of the record's words for the sysop: bytes outside printable ASCII, blanks, = and % as %XX.
std::string about_word(const std::string &value, size_t room = 200) {
    std::string out;
    for (char ch : value) {
        uint8_t c = uint8_t(ch);
        char esc[4] = {ch, 0, 0, 0};
        if (c <= 0x20 || c >= 0x7F || c == '%' || c == '=') std::snprintf(esc, sizeof esc, "%%%02X", c);
        if (out.size() + std::strlen(esc) > room) break; // the record is one block: a long value is cut
        out += esc;
    }
    return out.empty() ? "-" : out;
}

std::string from_about_word(const std::string &word) {
    if (word == "-") return {};
    std::string out;
    for (size_t i = 0; i < word.size(); ++i) {
        unsigned v;
        if (word[i] == '%' && i + 2 < word.size() && std::isxdigit(uint8_t(word[i + 1])) &&
            std::isxdigit(uint8_t(word[i + 2])) && std::sscanf(word.c_str() + i + 1, "%2x", &v) == 1) {
            out += char(v);
            i += 2;
        } else {
            out += word[i];
        }
    }
    return out;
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

// This guard as a record names it.
HolderRecord this_holder() {
    HolderRecord h;
    h.pid = long(getpid());
    h.boot = this_boot_id();
    h.machine = this_machine_id();
    h.host = this_host_name();
    h.pidns = this_pidns();
    return h;
}

// The file at path (the lock just made) as a record names it.
void name_file(HolderRecord &h, const char *path) {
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
}

LockKeeper *g_maker = nullptr;

int make_lock(const char *path) { return g_maker ? g_maker->make(path) : pc::DOS_CREATE_NEW_NOT_TAKEN; }

} // namespace

const std::string &this_boot_id() {
    static const std::string id = word_or_unknown(word_of_file("/proc/sys/kernel/random/boot_id"));
    return id;
}

const std::string &this_machine_id() {
    static const std::string id = [] {
        std::string s = word_of_file("/etc/machine-id");
        if (s.empty()) s = word_of_file("/var/lib/dbus/machine-id");
        return word_or_unknown(s);
    }();
    return id;
}

const std::string &this_host_name() {
    static const std::string name = [] {
        char buf[256] = {};
        if (gethostname(buf, sizeof buf - 1) != 0) buf[0] = '\0';
        std::string s(buf);
        for (char &c : s)
            if (c == ' ' || c == '=' || uint8_t(c) < 0x21 || uint8_t(c) > 0x7E) c = '_';
        return word_or_unknown(s);
    }();
    return name;
}

std::string holder_record_line(const HolderRecord &h) {
    std::string line = h.making ? "vorasin-guard-making" : "vorasin-guard";
    auto add = [&line](const char *key, const std::string &value) {
        line += ' ';
        line += key;
        line += '=';
        line += value;
    };
    add("pid", std::to_string(h.pid));
    add("life", std::to_string(h.life > 0 ? h.life : 1 + h.pid));
    add("boot", h.boot);
    add("machine", word_or_unknown(h.machine));
    add("host", h.host);
    add("pidns", word_or_unknown(h.pidns));
    if (!h.making) {
        if (h.cmd_pid > 0) add("cmd", std::to_string(h.cmd_pid) + "." + std::to_string(h.cmd_start));
        char when[48];
        std::snprintf(when, sizeof when, "%lld.%09lld", h.mtime_sec, h.mtime_nsec);
        char sum[24];
        std::snprintf(sum, sizeof sum, "%016llx", h.sum);
        add("dev", std::to_string(h.dev));
        add("ino", std::to_string(h.ino));
        add("mtime", when);
        add("size", std::to_string(h.size));
        add("sum", sum);
    }
    add("mark", h.mark.empty() ? "-" : h.mark);
    if (!h.removing.empty()) add("removing", h.removing);
    if (h.about.since > 0) {
        // Last, and only what fits the block: the words that decide come first and always fit whole.
        std::string about = " since=" + std::to_string(h.about.since) + " renewed=" + std::to_string(h.about.renewed) +
                            " node=" + about_word(h.about.node, 40) + " caller=" + about_word(h.about.caller, 80) +
                            " command=";
        size_t room = RECORD_SIZE - 2;
        if (line.size() + about.size() + 1 <= room) {
            line += about;
            line += about_word(h.about.command, std::min<size_t>(300, room - line.size()));
        }
    }
    return line + "\n";
}

bool parse_holder_record(const std::string &whole, HolderRecord &h) {
    h = HolderRecord{};
    std::string text = whole.substr(0, whole.find('\n'));
    std::vector<std::string> words;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (words.empty()) return false;
    if (words[0] == "vorasin-guard-making") h.making = true;
    else if (words[0] != "vorasin-guard") return false;
    // Every number whole and in range; a word given twice makes no record.
    auto number = [](const std::string &v, unsigned long long &out, int base = 10) {
        if (v.empty() || v.size() > 20) return false;
        char *end = nullptr;
        errno = 0;
        out = std::strtoull(v.c_str(), &end, base);
        return errno == 0 && *end == '\0' && (base == 16 ? std::isxdigit(uint8_t(v[0])) : std::isdigit(uint8_t(v[0])));
    };
    unsigned seen = 0;
    enum : unsigned { PID = 1, BOOT = 2, HOST = 4, DEV = 8, INO = 16, MTIME = 32, SIZE = 64, SUM = 128, MARK = 256 };
    for (size_t i = 1; i < words.size(); ++i) {
        size_t eq = words[i].find('=');
        if (eq == std::string::npos || eq == 0) return false;
        std::string key = words[i].substr(0, eq), v = words[i].substr(eq + 1);
        unsigned long long n = 0, m = 0;
        unsigned bit = 0;
        if (key == "pid") {
            if (!number(v, n) || n == 0 || n >= (unsigned long long)(PID_SPAN)) return false;
            h.pid = long(n), bit = PID;
        } else if (key == "life") {
            if (!number(v, n) || n == 0 || n > (unsigned long long)(PID_SPAN * LIFE_CHOICES)) return false;
            h.life = (long long)(n);
        } else if (key == "boot") {
            h.boot = v, bit = BOOT;
        } else if (key == "machine") {
            h.machine = v == "unknown" ? "" : v;
        } else if (key == "host") {
            h.host = v, bit = HOST;
        } else if (key == "pidns") {
            h.pidns = v == "unknown" ? "" : v;
        } else if (key == "cmd") {
            size_t dot = v.find('.');
            if (dot == std::string::npos || !number(v.substr(0, dot), n) || !number(v.substr(dot + 1), m) || n == 0 ||
                n >= (unsigned long long)(PID_SPAN))
                return false;
            h.cmd_pid = long(n);
            h.cmd_start = m;
        } else if (key == "dev") {
            if (!number(v, h.dev)) return false;
            bit = DEV;
        } else if (key == "ino") {
            if (!number(v, h.ino)) return false;
            bit = INO;
        } else if (key == "mtime") {
            size_t dot = v.find('.');
            if (dot == std::string::npos || !number(v.substr(0, dot), n) || !number(v.substr(dot + 1), m) ||
                m >= 1000000000ull || n > (1ull << 62))
                return false;
            h.mtime_sec = (long long)(n);
            h.mtime_nsec = (long long)(m);
            bit = MTIME;
        } else if (key == "size") {
            if (!number(v, n) || n > (1ull << 62)) return false;
            h.size = (long long)(n);
            bit = SIZE;
        } else if (key == "sum") {
            if (!number(v, h.sum, 16)) return false;
            bit = SUM;
        } else if (key == "mark") {
            if (v != "-" && !own_name_ok(v, MARK_PREFIX)) return false;
            h.mark = v == "-" ? "" : v;
            bit = MARK;
        } else if (key == "removing") {
            if (!own_name_ok(v, REMOVING_PREFIX)) return false;
            h.removing = v;
        } else if (key == "since" || key == "renewed") {
            // For the sysop only: a value that is no number is shown as none.
            (key == "since" ? h.about.since : h.about.renewed) = number(v, n) ? (long long)(n) : 0;
        } else if (key == "node" || key == "caller" || key == "command") {
            (key == "node" ? h.about.node : key == "caller" ? h.about.caller : h.about.command) = from_about_word(v);
        }
        if (bit & seen) return false;
        seen |= bit;
    }
    unsigned needed = PID | BOOT | HOST | (h.making ? MARK : DEV | INO | MTIME | SIZE | SUM);
    if ((seen & needed) != needed || (h.making && h.mark.empty())) return false;
    if (h.life == 0) h.life = 1 + h.pid; // a record of a guard before life bytes were chosen
    return true;
}

std::string holder_gone_why(int record_fd, const HolderRecord &h, long stale_after_seconds, long long own_life) {
    if (h.boot == this_boot_id()) {
        // The same kernel: its locks tell. The byte this guard took itself was free when it took it.
        if (h.life != own_life && byte_state(record_fd, off_t(h.life)) != 0) return {};
        if (h.cmd_pid > 0) {
            // COMMAND may have closed what held the byte: it runs for as long as its pid names it.
            unsigned long long start = 0;
            if (h.pidns == this_pidns() && process_start(h.cmd_pid, start) && start == h.cmd_start) return {};
            return "its guard and its door are gone";
        }
        return "its guard is gone";
    }
    long long made = made_at(h);
    if (made <= 0) return {};
    // Another boot of this machine (its id and its name) only when the lock is older than this boot: a
    // lock made since is a live one of another machine that bears the same name.
    bool this_machine = h.host == this_host_name() && (h.machine.empty() || h.machine == this_machine_id());
    long long booted = boot_time();
    if (this_machine && booted > 0 && made < booted) return "this machine has restarted since its guard made it";
    // Another machine's guard renews its record while its door runs: the lease runs from the last renewal.
    long long alive_at = std::max(made, sign_of_life(record_fd));
    if (stale_after_seconds > 0 && time(nullptr) - alive_at > stale_after_seconds)
        return "its guard on " + h.host + " has shown no sign of life for more than " + lease_text(stale_after_seconds);
    return {};
}

std::string record_distrust(const struct stat &st, const struct stat &folder) {
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (st.st_nlink != 1) return "it has another name (a hard link)";
    if (st.st_mode & S_IWOTH) return "every account may write it";
    if ((st.st_mode & S_IWGRP) && st.st_gid != folder.st_gid && st.st_gid != getegid())
        return "the accounts of group " + std::to_string(st.st_gid) + ", not the folder's, may write it";
    // Who made a file in a folder that not every account may write could write the folder: one of the
    // nodes' own. In one that every account may write, only this account, root and the folder's owner.
    if ((folder.st_mode & S_IWOTH) && st.st_uid != geteuid() && st.st_uid != 0 && st.st_uid != folder.st_uid)
        return "its owner, uid " + std::to_string(st.st_uid) + ", is another account of a folder every account may write";
    return {};
}

LockKeeper::~LockKeeper() {
    if (g_maker == this) {
        g_maker = nullptr;
        pc::dos_set_create_new(nullptr);
    }
    if (fd_ >= 0) {
        if (g_fault_record == fd_) g_fault_record = -1;
        close(fd_);
    }
    if (life_fd_ >= 0) close(life_fd_);
}

bool LockKeeper::gate(bool heed_signals) {
    if (fd_ < 0) return false;
    Gate g = take_gate(fd_, heed_signals);
    if (g == Gate::timed_out)
        say("%s: warning: %s: its gate (byte 0) has been held for more than %d s by a process that does not "
            "let it go (a stopped guard?)",
            program_, HOLDER_FILE, GATE_WAIT_MS / 1000);
    else if (g == Gate::failed)
        say("%s: warning: cannot lock %s: %s", program_, HOLDER_FILE, std::strerror(errno));
    return g == Gate::taken;
}

void LockKeeper::ungate() {
    if (fd_ >= 0) lock_byte(fd_, F_UNLCK, GATE_BYTE);
}

// Every record is written whole at RECORD_SIZE, blanks after its line: one write within the file's
// first page, which a kill finds done or not begun, never half done.
bool LockKeeper::write_record(const std::string &line) {
    if (fd_ < 0) return false;
    std::string whole = line.substr(0, line.find('\n'));
    if (whole.size() >= RECORD_SIZE) {
        errno = ENAMETOOLONG;
        return false;
    }
    whole.resize(RECORD_SIZE - 1, ' ');
    whole += '\n';
    ssize_t n;
    do n = pwrite(fd_, whole.data(), whole.size(), 0);
    while (n < 0 && errno == EINTR);
    if (n != ssize_t(whole.size())) {
        if (n >= 0) errno = ENOSPC;
        return false;
    }
    struct stat st;
    if (fstat(fd_, &st) == 0 && st.st_size > off_t(whole.size()))
        [[maybe_unused]] int rc = ftruncate(fd_, off_t(whole.size())); // a longer record of an older guard
    return true;
}

// Removes the lock when it is still the recorded one, under the gate. The name is taken away first
// (atomically, to a name nobody can have made beforehand, which the record then names) and the file it
// named checked: a lock that someone put in the place of the recorded one between the look and the
// removal is put back.
bool LockKeeper::remove_lock(HolderRecord h, bool same_kernel) {
    if (!is_recorded_lock(LOCK_FILE, h, same_kernel)) return false;
    std::string aside = random_name(REMOVING_PREFIX);
    h.removing = aside;
    write_record(holder_record_line(h)); // should this guard be killed now, the next start cleans up
    int rc = renameat2(AT_FDCWD, LOCK_FILE, AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) rc = rename(LOCK_FILE, aside.c_str());
    if (rc != 0) return false;
    if (is_recorded_lock(aside.c_str(), h, same_kernel)) {
        unlink(aside.c_str());
        return true;
    }
    if (renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, LOCK_FILE, RENAME_NOREPLACE) != 0)
        say("%s: warning: a lock that replaced VORASIN.DAT is left as %s", program_, aside.c_str());
    return false;
}

int LockKeeper::make(const char *path) {
    if (std::strcmp(path, LOCK_FILE) != 0 && std::strcmp(path, "./VORASIN.DAT") != 0) return pc::DOS_CREATE_NEW_NOT_TAKEN;
    if (no_locks_ || !mark_.empty()) return pc::DOS_CREATE_NEW_NOT_TAKEN;
    auto refuse = [this](const std::string &why, int e) {
        make_failure_ = why;
        errno = e;
        return -1;
    };
    if (!cannot_keep_.empty()) return refuse(cannot_keep_, EACCES);
    // A gate that was not let go for the whole wait before the lock check is not waited for again.
    Gate g = gate_stuck_ ? Gate::timed_out : take_gate(fd_, true);
    if (g == Gate::signalled) return refuse("the call ended while the guard waited for " + std::string(HOLDER_FILE), EINTR);
    if (g != Gate::taken)
        return refuse(std::string(HOLDER_FILE) +
                          (g == Gate::timed_out ? ": its gate is held by a process that does not let it go"
                                                : ": cannot lock it: " + std::string(std::strerror(errno))),
                      EBUSY);
    auto fail = [this](const std::string &why, int e) {
        ungate();
        make_failure_ = why;
        errno = e;
        return -1;
    };
    // Under the gate the name is free or taken for good: a lock that exists keeps its record.
    struct stat st;
    if (lstat(LOCK_FILE, &st) == 0) return fail("", EEXIST);
    HolderRecord h = this_holder();
    h.life = life_;
    h.making = true;
    h.mark = random_name(MARK_PREFIX);
    about_.since = about_.renewed = time(nullptr);
    if (who_) who_(about_.node, about_.caller);
    h.about = about_;
    // The record first, then the mark, then the lock as the mark's second name: whatever moment this
    // guard is killed at, the next start finds the record naming all there is. A record that cannot be
    // written admits nobody: the lock would be one no start could ever replace.
    if (!write_record(holder_record_line(h))) {
        int e = errno;
        return fail(std::string("cannot write ") + HOLDER_FILE + ": " + std::strerror(e), e);
    }
    int fd;
    do fd = open(h.mark.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int e = errno;
        write_record("");
        return fail(std::string("cannot make ") + h.mark + ": " + std::strerror(e), e);
    }
    if (linkat(AT_FDCWD, h.mark.c_str(), AT_FDCWD, LOCK_FILE, 0) != 0) {
        int e = errno;
        close(fd);
        unlink(h.mark.c_str());
        write_record("");
        if (e == EEXIST) return fail("", e);
        if (e == ENOSPC || e == EDQUOT || e == EROFS || e == EACCES || e == EIO || e == EMLINK)
            return fail(std::string("cannot make VORASIN.DAT: ") + std::strerror(e), e);
        // A file system without second names: the lock is made as usual, and recorded after.
        ungate();
        return pc::DOS_CREATE_NEW_NOT_TAKEN;
    }
    mark_ = h.mark;
    held_ = h;
    ungate();
    return fd;
}

bool LockKeeper::prepare(const char *program, long stale_after_seconds) {
    program_ = program;
    g_maker = this;
    pc::dos_set_create_new(make_lock);
    std::memset(g_blank_record, ' ', sizeof g_blank_record);
    g_blank_record[RECORD_SIZE - 1] = '\n';

    // As the lock file itself, for every account that may run a node (the umask decides). Never
    // through a link, never a file of another kind, never a file that has another name.
    int fd;
    do fd = open(HOLDER_FILE, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0666);
    while (fd < 0 && errno == EINTR);
    struct stat st {}, folder {};
    if (fd < 0)
        cannot_keep_ = std::string("cannot open ") + HOLDER_FILE + ": " +
                       (errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
    else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        cannot_keep_ = std::string(HOLDER_FILE) + " is not a regular file";
    else if (st.st_nlink != 1)
        cannot_keep_ = std::string(HOLDER_FILE) + " has another name (a hard link): it is left as it is";
    if (!cannot_keep_.empty()) {
        if (fd >= 0) close(fd);
        say("%s: %s: nobody is admitted", program, cannot_keep_.c_str());
        return true;
    }
    fd_ = fd;
    std::string distrust;
    if (stat(".", &folder) == 0) distrust = record_distrust(st, folder);

    // The life lock, on a second open of the record: COMMAND inherits this one, and with it the lock.
    // A read lock, so that the descriptor COMMAND gets cannot write the record.
    life_fd_ = open(HOLDER_FILE, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    // Out of the way of the low numbers a door's scripts use for their own files (exec 3<...).
    if (int high = life_fd_ >= 0 ? fcntl(life_fd_, F_DUPFD_CLOEXEC, LIFE_FD_LOWEST) : -1; high >= 0) {
        close(life_fd_);
        life_fd_ = high;
    }
    struct stat again {};
    if (life_fd_ >= 0 && (fstat(life_fd_, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino)) {
        close(life_fd_);
        life_fd_ = -1;
    }
    int lock_error = 0;
    for (int k = 0; life_fd_ >= 0 && k < LIFE_CHOICES && !life_; ++k) {
        long long at = 1 + (long long)(getpid()) + k * PID_SPAN;
        int held = byte_state(fd_, off_t(at));
        if (held < 0 || (held == 0 && !lock_byte(life_fd_, F_RDLCK, off_t(at)))) {
            lock_error = errno;
            break;
        }
        if (held == 0) life_ = at;
    }
    if (!life_) {
        // A file system without byte-range locks (some SMB mounts): the guard runs as the lock program
        // alone makes its lock, and still removes its own.
        say("%s: warning: cannot lock %s: %s (a lock left by a guard that is gone is not replaced)", program,
            HOLDER_FILE, lock_error ? std::strerror(lock_error) : "no life byte is free");
        close(fd_);
        fd_ = -1;
        if (life_fd_ >= 0) close(life_fd_);
        life_fd_ = -1;
        no_locks_ = true;
        return true;
    }
    g_fault_record = fd_;

    Gate g = take_gate(fd_, true);
    if (g == Gate::signalled) return false;
    if (g != Gate::taken) {
        gate_stuck_ = g == Gate::timed_out;
        say("%s: warning: %s: its gate (byte 0) is held by a process that does not let it go (a stopped guard?): "
            "a stale lock is not looked for",
            program, HOLDER_FILE);
        return true;
    }
    HolderRecord h;
    if (parse_holder_record(read_holder(fd_), h)) {
        bool same_kernel = h.boot == this_boot_id();
        std::string why = holder_gone_why(fd_, h, stale_after_seconds, life_);
        struct stat lock_st;
        bool lock_there = lstat(LOCK_FILE, &lock_st) == 0;
        if (!why.empty() && !distrust.empty()) {
            // Whoever may write the record may write any word in it.
            if (lock_there)
                say("%s: warning: the lock's record says %s, but %s may not be taken at its word (%s): the lock "
                    "is kept",
                    program, why.c_str(), HOLDER_FILE, distrust.c_str());
            why.clear();
        }
        if (!why.empty()) {
            // What a removal killed half way left: the lock under the name it was moved to.
            if (!h.removing.empty() && is_recorded_lock(h.removing.c_str(), h, same_kernel)) unlink(h.removing.c_str());
            bool removed = lock_there && remove_lock(h, same_kernel);
            if (removed) replaced_ = why;
            // A guard that was making the lock and did not make it leaves its mark and the record only;
            // a lock that is not the recorded one stays, and so does the record that speaks for it.
            if (!lock_there || removed || (h.making && !is_recorded_lock(LOCK_FILE, h, same_kernel))) {
                if (!h.mark.empty()) unlink(h.mark.c_str());
                write_record("");
            }
        }
    } else if (!distrust.empty()) {
        say("%s: warning: %s may not be taken at its word (%s): a lock left by a guard that is gone is not "
            "replaced",
            program, HOLDER_FILE, distrust.c_str());
    }
    ungate();
    return true;
}

void LockKeeper::claim() {
    claimed_ = true;
    HolderRecord h = this_holder();
    h.life = life_;
    h.mark = mark_;
    name_file(h, LOCK_FILE);
    if (about_.since == 0) about_.since = time(nullptr);
    about_.renewed = time(nullptr);
    if (who_) who_(about_.node, about_.caller);
    h.about = about_;
    held_ = h;
    g_lock_dev = dev_t(h.dev);
    g_lock_ino = ino_t(h.ino);
    g_fault_mark[0] = '\0';
    if (mark_.size() < sizeof g_fault_mark) std::strcpy(g_fault_mark, mark_.c_str());
    g_fault_armed = 1;
    // Should the full record not be written, the one of its making still names the lock.
    if (gate(false)) {
        if (!write_record(holder_record_line(h)))
            say("%s: warning: cannot write %s: %s", program_, HOLDER_FILE, std::strerror(errno));
        ungate();
    }
}

void LockKeeper::command_started(long pid) {
    if (!claimed_ || fd_ < 0) return;
    held_.cmd_pid = pid;
    held_.cmd_start = 0;
    process_start(pid, held_.cmd_start);
    if (gate(false)) {
        write_record(holder_record_line(held_));
        ungate();
    }
}

void LockKeeper::describe(std::function<void(std::string &, std::string &)> who, std::string command,
                          long renew_every_seconds) {
    who_ = std::move(who);
    about_.command = std::move(command);
    renew_every_ = renew_every_seconds;
}

void LockKeeper::renew() {
    if (!claimed_ || fd_ < 0) return;
    // A gate held by someone else for long: this renewal is skipped, with the word gate() says.
    if (!gate(false)) return;
    HolderRecord now;
    if (parse_holder_record(read_holder(fd_), now) && now.pid == long(getpid()) && now.boot == this_boot_id() &&
        !now.making) {
        held_.about.renewed = time(nullptr);
        write_record(holder_record_line(held_));
        // Over a network file system the write reaches the server now, where the other machines look.
        struct statfs fs;
        if (fstatfs(fd_, &fs) == 0 &&
            (fs.f_type == NFS_SUPER_MAGIC || fs.f_type == SMB_SUPER_MAGIC ||
             (unsigned long)(fs.f_type) == 0xFF534D42ul /* cifs */ || (unsigned long)(fs.f_type) == 0xFE534D42ul /* smb2 */))
            fdatasync(fd_);
    }
    ungate();
}

void LockKeeper::release() {
    if (!claimed_) return;
    claimed_ = false;
    g_fault_armed = 0;
    // What this guard made, as it knows it itself: the record decides nothing here.
    bool gated = gate(false);
    struct stat st;
    HolderRecord h = held_;
    bool removed = false;
    if (gated) {
        removed = remove_lock(h, true);
    } else if (is_recorded_lock(LOCK_FILE, h, true)) {
        // No gate to be had: the lock goes all the same (no start takes a live guard's lock for stale),
        // and the record is left to name a lock that is gone.
        std::string aside = random_name(REMOVING_PREFIX);
        if (renameat2(AT_FDCWD, LOCK_FILE, AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            if (is_recorded_lock(aside.c_str(), h, true)) {
                unlink(aside.c_str());
                removed = true;
            } else if (renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, LOCK_FILE, RENAME_NOREPLACE) != 0) {
                say("%s: warning: a lock that replaced VORASIN.DAT is left as %s", program_, aside.c_str());
            }
        }
    }
    if (!removed && lstat(LOCK_FILE, &st) == 0)
        say("%s: warning: VORASIN.DAT is no longer the lock this guard made: left as it is", program_);
    if (!mark_.empty()) unlink(mark_.c_str());
    mark_.clear();
    if (gated) {
        HolderRecord now;
        if (parse_holder_record(read_holder(fd_), now) && now.pid == long(getpid()) && now.boot == this_boot_id())
            write_record("");
        ungate();
    }
}

// ---- Who holds the lock ----------------------------------------------------------------------------

namespace {

// The gate taken for reading, which needs only read access to the record; waited for as a start waits.
bool take_read_gate(int fd) {
    long long give_up = monotonic_ms() + GATE_WAIT_MS;
    while (!lock_byte(fd, F_RDLCK, GATE_BYTE)) {
        if ((errno != EAGAIN && errno != EACCES) || monotonic_ms() >= give_up) return false;
        struct timespec ts {0, 2000000};
        nanosleep(&ts, nullptr);
    }
    return true;
}

int open_record(int flags) {
    int fd;
    do fd = open(HOLDER_FILE, flags | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The judgement of a start, on the record open as fd (-1: there is none), under the gate.
void judge(int fd, long stale_after_seconds, LockView &view, HolderRecord &h, bool &same_kernel) {
    view = LockView{};
    same_kernel = true;
    struct stat st {}, folder {};
    bool parsed = fd >= 0 && parse_holder_record(read_holder(fd), h);
    if (parsed) {
        view.record_mtime = sign_of_life(fd);
        view.pid = h.pid;
        view.host = h.host;
        view.machine = h.machine;
        view.boot = h.boot;
        view.about = h.about;
        view.making = h.making;
        view.other_machine = h.boot != this_boot_id();
        if (fstat(fd, &st) == 0 && stat(".", &folder) == 0) view.distrust = record_distrust(st, folder);
    }
    struct stat lock;
    if (lstat(LOCK_FILE, &lock) != 0) {
        view.state = LockView::State::Free;
        return;
    }
    view.lock_mtime = lock.st_mtim.tv_sec;
    view.lock_size = lock.st_size;
    same_kernel = !parsed || h.boot == this_boot_id();
    if (!parsed || !is_recorded_lock(LOCK_FILE, h, same_kernel)) {
        view.state = LockView::State::Foreign;
        return;
    }
    view.why = holder_gone_why(fd, h, stale_after_seconds);
    // A record that may not be taken at its word speaks for a live guard, as it does for a start.
    if (!view.distrust.empty()) view.why.clear();
    view.state = view.why.empty() ? LockView::State::Live : LockView::State::Stale;
}

} // namespace

bool look_at_lock(long stale_after_seconds, LockView &view, std::string &error) {
    int fd = open_record(O_RDONLY);
    if (fd < 0 && errno != ENOENT) {
        int e = errno;
        struct stat st;
        view = LockView{};
        if (lstat(LOCK_FILE, &st) != 0 && errno == ENOENT) return true; // no lock: nothing to tell
        error = std::string(HOLDER_FILE) + ": " + (e == ELOOP ? "it is a symbolic link" : std::strerror(e));
        return false;
    }
    bool gated = fd >= 0 && take_read_gate(fd);
    HolderRecord h;
    bool same_kernel;
    judge(fd, stale_after_seconds, view, h, same_kernel);
    if (gated) lock_byte(fd, F_UNLCK, GATE_BYTE);
    if (fd >= 0) close(fd);
    return true;
}

bool LockKeeper::unlock(const char *program, long stale_after_seconds, bool force, LockView &view, bool &removed,
                        std::string &error) {
    program_ = program;
    removed = false;
    // Made when absent, as a start makes it: the gate then always stands between this and a start.
    fd_ = open_record(O_RDWR | O_CREAT);
    struct stat st;
    if (fd_ >= 0 && (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd_);
        fd_ = -1;
        errno = EINVAL;
    }
    if (fd_ < 0) {
        error = std::string(HOLDER_FILE) + ": " +
                (errno == ELOOP ? "it is a symbolic link" : errno == EINVAL ? "not a regular file" : std::strerror(errno));
        return false;
    }
    Gate g = take_gate(fd_, false);
    if (g != Gate::taken) {
        error = std::string("cannot take the gate of ") + HOLDER_FILE + ": " +
                (g == Gate::timed_out ? "it is held by a process that does not let it go" : std::strerror(errno));
        return false;
    }
    HolderRecord h;
    bool same_kernel;
    judge(fd_, stale_after_seconds, view, h, same_kernel);
    bool ok = true;
    auto clear_record = [&] {
        if (!h.mark.empty()) unlink(h.mark.c_str());
        write_record("");
    };
    switch (view.state) {
    case LockView::State::Free: break;
    case LockView::State::Live:
        if (!force) break;
        [[fallthrough]];
    case LockView::State::Stale:
        if (remove_lock(h, same_kernel)) {
            removed = true;
            clear_record();
        } else {
            ok = false;
            error = "the lock changed while it was being removed: left as it is";
        }
        break;
    case LockView::State::Foreign: {
        // Nobody's by the record: a sysop's lock, the lock program's alone, or one that was changed. A
        // record whose guard is gone goes with it; a live guard's stays, for that guard's own release.
        if (unlink(LOCK_FILE) != 0) {
            ok = false;
            error = std::string("cannot remove ") + LOCK_FILE + ": " + std::strerror(errno);
            break;
        }
        removed = true;
        if (view.pid > 0 && view.distrust.empty() && !holder_gone_why(fd_, h, stale_after_seconds).empty())
            clear_record();
        break;
    }
    }
    ungate();
    close(fd_);
    fd_ = -1;
    return ok;
}

// ---- COMMAND ---------------------------------------------------------------------------------------

namespace {

// In the child, between fork and exec: only calls that are safe there.
[[noreturn]] void exec_command(char **command, pid_t guard, int report_fd, int go_fd, int life_fd,
                               const HandOn *hand_on, char **envp) {
    for (size_t i = 0; i < g_caught_count; ++i) {
        struct sigaction sa {};
        sa.sa_handler = g_caught[i].ignored ? SIG_IGN : SIG_DFL;
        sigemptyset(&sa.sa_mask);
        sigaction(g_caught[i].sig, &sa, nullptr);
    }
    // Should the guard be killed, its door hears of it as of a hang-up.
    prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (getppid() != guard) _exit(129);
    // The door and all it starts hold the guard's life lock, so that no start takes the lock for stale
    // while any of them runs.
    if (life_fd >= 0) fcntl(life_fd, F_SETFD, 0);
    // The guard's word that the record names this process; none (the guard is gone): no door.
    if (go_fd >= 0) {
        char go = 0;
        ssize_t n;
        do n = read(go_fd, &go, 1);
        while (n < 0 && errno == EINTR);
        if (n != 1) _exit(129);
    }
    if (hand_on) {
        for (int fd : hand_on->keep) fcntl(fd, F_SETFD, 0);
        if (hand_on->stdio >= 0) {
            dup2(hand_on->stdio, STDIN_FILENO);
            dup2(hand_on->stdio, STDOUT_FILENO);
            if (hand_on->stdio > STDERR_FILENO) close(hand_on->stdio);
        }
    }
    sigprocmask(SIG_SETMASK, &g_given_mask, nullptr);
    if (envp)
        execvpe(command[0], command, envp);
    else
        execvp(command[0], command);
    int e = errno;
    [[maybe_unused]] ssize_t n = write(report_fd, &e, sizeof e);
    _exit(e == ENOENT ? 127 : 126);
}

} // namespace

CommandEnd guard_run_command(const char *program, char **command, LockKeeper *keeper, const HandOn *hand_on) {
    CommandEnd end;
    // COMMAND's environment, made before the fork: the guard's, with hand_on's settings in place.
    std::vector<std::string> env_text;
    std::vector<char *> envp;
    if (hand_on && !hand_on->env.empty()) {
        for (char **e = environ; e && *e; ++e) {
            std::string var = *e;
            bool replaced = false;
            for (const std::string &set : hand_on->env)
                if (var.compare(0, set.find('=') + 1, set, 0, set.find('=') + 1) == 0) replaced = true;
            if (!replaced) env_text.push_back(var);
        }
        for (const std::string &set : hand_on->env) env_text.push_back(set);
        for (std::string &v : env_text) envp.push_back(v.data());
        envp.push_back(nullptr);
    }
    int report[2], go[2] = {-1, -1};
    if (pipe2(report, O_CLOEXEC) != 0 || (keeper && pipe2(go, O_CLOEXEC) != 0)) {
        end.status = 1;
        end.outcome = std::string("command not started: ") + std::strerror(errno);
        say("%s: %s", program, end.outcome.c_str());
        return end;
    }
    sigset_t before;
    guard_block_signals(&before);
    pid_t guard = getpid();
    int life_fd = keeper ? keeper->life_fd() : -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        if (go[1] >= 0) close(go[1]);
        exec_command(command, guard, report[1], go[0], life_fd, hand_on, envp.empty() ? nullptr : envp.data());
    }
    int fork_error = errno;
    close(report[1]);
    if (go[0] >= 0) close(go[0]);
    if (pid < 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        close(report[0]);
        if (go[1] >= 0) close(go[1]);
        end.status = 1;
        end.outcome = std::string("command not started: ") + std::strerror(fork_error);
        say("%s: %s", program, end.outcome.c_str());
        return end;
    }
    g_child = pid;
    // COMMAND has the caller's line now: the guard's own copies go, so that the call ends with COMMAND.
    if (hand_on)
        for (int fd : hand_on->keep) close(fd);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (keeper) {
        keeper->command_started(long(pid));
        char b = 1;
        ssize_t w;
        do w = write(go[1], &b, 1);
        while (w < 0 && errno == EINTR);
        close(go[1]);
    }

    int exec_error = 0;
    ssize_t n;
    do n = read(report[0], &exec_error, sizeof exec_error);
    while (n < 0 && errno == EINTR);
    close(report[0]);

    int st = 0;
    pid_t got;
    long every = keeper ? keeper->renew_every() : 0;
    if (every > 0) {
        // Woken by COMMAND's end (its pidfd) or at the interval, to renew the record; without pidfds, a
        // look at the child every 50 ms.
        int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
        long long next = monotonic_ms() + every * 1000;
        for (;;) {
            got = waitpid(pid, &st, WNOHANG);
            if (got != 0 && !(got < 0 && errno == EINTR)) break;
            long long left = next - monotonic_ms();
            if (left <= 0) {
                keeper->renew();
                next = monotonic_ms() + every * 1000;
                continue;
            }
            if (pidfd >= 0) {
                pollfd p{pidfd, POLLIN, 0};
                poll(&p, 1, int(left));
            } else {
                struct timespec ts {0, long(std::min(left, 50LL)) * 1000000L};
                nanosleep(&ts, nullptr);
            }
        }
        if (pidfd >= 0) close(pidfd);
    } else {
        do got = waitpid(pid, &st, 0);
        while (got < 0 && errno == EINTR);
    }
    guard_block_signals(&before);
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
