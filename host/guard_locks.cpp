// The kernel locks on the holder's record, and what they tell. Byte 0 is the gate every look at, and
// change to, the lock and the record passes through; every guard holds a life byte of its own (and
// COMMAND and what it starts hold it after it) for as long as any of them runs. From those, the
// process COMMAND runs as, the machine's boot and the record's renewals, holder_gone_why tells a lock
// whose holder is gone from one whose holder may still run. docs/guard.md has the reasoning.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "host/guard.h"
#include "host/guard_internal.h"
#include "host/hangup.h"
#include "host/sys.h"

namespace host {

using namespace guard_detail;

namespace {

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

// When the recorded lock was made, as the file system tells: for a guard that was making it, the time
// of its mark. 0: there is nothing to tell by.
long long made_at(const HolderRecord &h) {
    if (!h.making) return h.mtime_sec;
    struct stat st;
    if (lstat(LOCK_FILE, &st) == 0 || lstat(h.mark.c_str(), &st) == 0) return st.st_mtim.tv_sec;
    return 0;
}

std::string lease_text(long seconds) {
    if (seconds % 60 == 0) return std::to_string(seconds / 60) + (seconds == 60 ? " minute" : " minutes");
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

} // namespace

namespace guard_detail {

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

int byte_state(int fd, off_t at) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return -1;
    return fl.l_type != F_UNLCK ? 1 : 0;
}

Gate take_gate(int fd, bool heed_signals) {
    long long give_up = monotonic_ms() + GATE_WAIT_MS;
    long pause_us = 200;
    for (;;) {
        if (lock_byte(fd, F_WRLCK, GATE_BYTE)) return Gate::taken;
        if (errno != EAGAIN && errno != EACCES) return Gate::failed;
        if (heed_signals && (guard_signal() || wait_given_up())) return Gate::signalled;
        if (monotonic_ms() >= give_up) return Gate::timed_out;
        struct timespec ts {
            0, pause_us * 1000
        };
        nanosleep(&ts, nullptr); // a signal cuts it short
        if (pause_us < 20000) pause_us *= 2;
    }
}

bool take_read_gate(int fd) {
    long long give_up = monotonic_ms() + GATE_WAIT_MS;
    while (!lock_byte(fd, F_RDLCK, GATE_BYTE)) {
        if ((errno != EAGAIN && errno != EACCES) || monotonic_ms() >= give_up) return false;
        struct timespec ts {
            0, 2000000
        };
        nanosleep(&ts, nullptr);
    }
    return true;
}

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

long long sign_of_life(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? (long long)st.st_mtim.tv_sec : 0;
}

} // namespace guard_detail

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

} // namespace host
