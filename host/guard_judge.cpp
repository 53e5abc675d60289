// A lock folder looked at as a start would judge it: look_at_lock for --status (the gate taken for
// reading, so that any account that may read the folder can ask), and LockKeeper::unlock for --unlock
// (the gate taken for writing; a stale lock, or one no guard made, removed). The command line of both
// is in guard_status.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/guard.h"
#include "host/guard_internal.h"

namespace host {

using namespace guard_detail;

namespace {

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
    struct stat st {
    }, folder{};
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
    fd_.reset(open_record(O_RDWR | O_CREAT));
    struct stat st;
    if (fd_ && (fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        fd_.reset();
        errno = EINVAL;
    }
    if (!fd_) {
        error = std::string(HOLDER_FILE) + ": " +
                (errno == ELOOP    ? "it is a symbolic link"
                 : errno == EINVAL ? "not a regular file"
                                   : std::strerror(errno));
        return false;
    }
    Gate g = take_gate(fd_.get(), false);
    if (g != Gate::taken) {
        error = std::string("cannot take the gate of ") + HOLDER_FILE + ": " +
                (g == Gate::timed_out ? "it is held by a process that does not let it go" : std::strerror(errno));
        return false;
    }
    HolderRecord h;
    bool same_kernel;
    judge(fd_.get(), stale_after_seconds, view, h, same_kernel);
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
        if (view.pid > 0 && view.distrust.empty() && !holder_gone_why(fd_.get(), h, stale_after_seconds).empty())
            clear_record();
        break;
    }
    }
    ungate();
    fd_.reset();
    return ok;
}

} // namespace host
