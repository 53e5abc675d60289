// The guard's signals. From its first instruction the guard catches every signal that would end it and
// leave the lock without a word, passes them on to COMMAND while it runs, and keeps what the BBS had
// given (dispositions and mask) for COMMAND. A fault sent by another process is passed on like SIGTERM;
// a real fault of the guard's own ends COMMAND as a hang-up would and removes the lock before the guard
// dies.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "host/guard.h"
#include "host/guard_internal.h"

namespace host {

namespace guard_detail {
volatile pid_t g_child = 0;
} // namespace guard_detail

using namespace guard_detail;

namespace {

// The BBS's three, taken whatever their disposition, then every other signal whose default would end
// the guard (and leave the lock) without a word, unless the BBS started it with that one ignored.
constexpr int BBS_SIGNAL_COUNT = 3;
constexpr int GUARD_SIGNALS[] = {SIGHUP,  SIGTERM, SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2,   SIGALRM, SIGPIPE,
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

// What a real fault of the guard's own removes, in async-signal-safe terms.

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
    if (g_fault_record >= 0) [[maybe_unused]]
        ssize_t n = pwrite(g_fault_record, g_blank_record, RECORD_SIZE, 0);
}

void on_guard_fault(int sig, siginfo_t *info, void *context) {
    if (info && info->si_code <= 0 && info->si_pid != getpid()) return on_guard_signal(sig, info, context);
    // The guard's own: its door is ended as by a hang-up and waited for, then the lock goes.
    pid_t child = g_child;
    if (child > 0) {
        kill(child, SIGHUP);
        int st;
        while (waitpid(child, &st, 0) < 0 && errno == EINTR) {}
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

namespace guard_detail {

void give_back_dispositions() {
    for (size_t i = 0; i < g_caught_count; ++i) {
        struct sigaction sa {};
        sa.sa_handler = g_caught[i].ignored ? SIG_IGN : SIG_DFL;
        sigemptyset(&sa.sa_mask);
        sigaction(g_caught[i].sig, &sa, nullptr);
    }
}

void give_back_mask() { sigprocmask(SIG_SETMASK, &g_given_mask, nullptr); }

void fault_watch_record(int fd) {
    std::memset(g_blank_record, ' ', sizeof g_blank_record);
    g_blank_record[RECORD_SIZE - 1] = '\n';
    g_fault_record = fd;
}

void fault_forget_record(int fd) {
    if (g_fault_record == fd) g_fault_record = -1;
}

void fault_arm(dev_t lock_dev, ino_t lock_ino, const std::string &mark) {
    g_lock_dev = lock_dev;
    g_lock_ino = lock_ino;
    g_fault_mark[0] = '\0';
    if (mark.size() < sizeof g_fault_mark) std::strcpy(g_fault_mark, mark.c_str());
    g_fault_armed = 1;
}

void fault_disarm() { g_fault_armed = 0; }

} // namespace guard_detail
} // namespace host
