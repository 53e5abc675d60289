#include "host/hangup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "host/lines/lines.h"
#include "host/sys.h"
#include "pc/machine.h"

namespace host {

namespace {

constexpr char HANG_UP = 'H';
constexpr char END = 'E';
// Taken whatever their disposition was: the BBS's own ways of ending a door.
constexpr int BBS_SIGNALS[] = {SIGHUP, SIGTERM, SIGINT};
// Every other signal whose default would end the program without a word. A signal the program was
// started with ignored stays ignored.
constexpr int OTHER_END_SIGNALS[] = {SIGUSR1,   SIGUSR2, SIGALRM, SIGPIPE,   SIGXCPU, SIGXFSZ,
                                     SIGVTALRM, SIGPROF, SIGPWR,  SIGSTKFLT, SIGIO};

int g_pipe[2] = {-1, -1};
bool g_installed = false;
volatile sig_atomic_t g_end_signal = 0;
volatile sig_atomic_t g_hang_up = 0;
struct Taken {
    int sig;
    struct sigaction previous;
};
Taken g_taken[std::size(BBS_SIGNALS) + std::size(OTHER_END_SIGNALS) + 64];
size_t g_taken_count = 0;

// SIGPIPE and SIGXFSZ that the kernel raises at one of the program's own writes (a reader that has
// gone, a file size limit) come from the program itself: the write fails, and that is all.
bool raised_by_own_write(int sig, const siginfo_t *info) {
    return (sig == SIGPIPE || sig == SIGXFSZ) && info && info->si_pid == getpid();
}

void on_signal(int sig, siginfo_t *info, void *) {
    if (raised_by_own_write(sig, info)) return;
    int saved = errno;
    char b = sig == SIGHUP ? HANG_UP : END;
    if (b == END) g_end_signal = sig;
    else g_hang_up = 1;
    [[maybe_unused]] ssize_t n = write(g_pipe[1], &b, 1);
    errno = saved;
}

// One call sets the handler and gives the disposition before; a signal found ignored that is to stay so
// gets it back (with every signal blocked meanwhile, see install_bbs_signals: one that came in between
// is dropped as the ignored disposition returns, as it would have been).
void take(int sig, const struct sigaction &sa, bool keep_ignored) {
    struct sigaction before {};
    if (sigaction(sig, &sa, &before) != 0) return;
    if (keep_ignored && before.sa_handler == SIG_IGN && !(before.sa_flags & SA_SIGINFO)) {
        sigaction(sig, &before, nullptr);
        return;
    }
    g_taken[g_taken_count++] = {sig, before};
}

} // namespace

bool install_bbs_signals(std::string &error) {
    if (g_installed) {
        // Kept from an earlier run in this process: that run's signals are not this one's.
        char buf[64];
        while (read(g_pipe[0], buf, sizeof buf) > 0) {}
        g_end_signal = 0;
        g_hang_up = 0;
        return true;
    }
    if (pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("signal pipe: ") + std::strerror(errno);
        return false;
    }
    g_end_signal = 0;
    g_hang_up = 0;
    struct sigaction sa {};
    sa.sa_sigaction = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_SIGINFO;
    g_taken_count = 0;
    sigset_t all, given;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &given);
    for (int sig : BBS_SIGNALS) take(sig, sa, false);
    for (int sig : OTHER_END_SIGNALS) take(sig, sa, true);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX && g_taken_count < std::size(g_taken); ++sig) take(sig, sa, true);
    sigprocmask(SIG_SETMASK, &given, nullptr);
    g_installed = true;
    return true;
}

void remove_bbs_signals() {
    if (!g_installed) return;
    for (size_t i = 0; i < g_taken_count; ++i) sigaction(g_taken[i].sig, &g_taken[i].previous, nullptr);
    g_taken_count = 0;
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_installed = false;
}

bool end_requested() { return g_end_signal != 0; }

int end_signal() { return g_end_signal; }

bool hang_up_requested() { return g_hang_up != 0; }

bool wait_given_up() { return end_requested() || hang_up_requested(); }

namespace {} // namespace

pc::Time BbsSignals::next_event() {
    if (!ending_) return pc::NEVER;
    // A full buffer is emptied by the program's own reads; F8 goes in behind the keys already there.
    if (f8_pending_ && m_.keyboard.count() < pc::KEY_BUFFER_SIZE) return 0;
    if (monotonic_ms() >= deadline_ms_) return 0;
    return pc::NEVER;
}

void BbsSignals::advance(pc::Time) {
    if (f8_pending_ && m_.keyboard.push(KEY_F8)) f8_pending_ = false;
    if (ending_ && monotonic_ms() >= deadline_ms_) throw ProgramStopped{};
}

void BbsSignals::add_pollfds(std::vector<pollfd> &fds) {
    if (g_installed) fds.push_back({g_pipe[0], POLLIN, 0});
}

void BbsSignals::host_io() {
    if (!g_installed) return;
    char buf[16];
    ssize_t n;
    while ((n = read(g_pipe[0], buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == HANG_UP) {
                hang_up_all_lines();
            } else {
                // Each request types F8 once more, for a door that has gone on after the first.
                if (!ending_) deadline_ms_ = monotonic_ms() + STOP_GRACE_MS;
                ending_ = true;
                f8_pending_ = true;
                m_.hurry();
            }
        }
    }
}

} // namespace host
