// LockKeeper: the guard's part around the lock program's check. Before the check it opens the holder's
// record, takes this guard's life byte and replaces a lock whose holder is gone; it makes the lock for
// the lock program's create-new, so that the lock is this guard's by the record from the moment it
// exists; it claims the lock, names COMMAND in the record and renews the record while COMMAND runs; and
// it removes the lock (still the one it made) when COMMAND has ended.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "host/guard.h"
#include "host/guard_internal.h"
#include "host/say.h"
#include "host/sys.h"
#include "pc/dos.h"

namespace host {

using namespace guard_detail;

namespace {

// The lowest descriptor number the life lock's descriptor takes, where the limit allows.
constexpr int LIFE_FD_LOWEST = 100;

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

LockKeeper *g_maker = nullptr;

int make_lock(const char *path) { return g_maker ? g_maker->make(path) : pc::DOS_CREATE_NEW_NOT_TAKEN; }

} // namespace

LockKeeper::~LockKeeper() {
    if (g_maker == this) {
        g_maker = nullptr;
        pc::dos_set_create_new(nullptr);
    }
    if (fd_) fault_forget_record(fd_.get());
    fd_.reset();
    life_fd_.reset();
}

bool LockKeeper::gate(bool heed_signals) {
    if (!fd_) return false;
    Gate g = take_gate(fd_.get(), heed_signals);
    if (g == Gate::timed_out)
        say("%s: warning: %s: its gate (byte 0) has been held for more than %d s by a process that does not "
            "let it go (a stopped guard?)",
            program_, HOLDER_FILE, GATE_WAIT_MS / 1000);
    else if (g == Gate::failed) say("%s: warning: cannot lock %s: %s", program_, HOLDER_FILE, std::strerror(errno));
    return g == Gate::taken;
}

void LockKeeper::ungate() {
    if (fd_) lock_byte(fd_.get(), F_UNLCK, GATE_BYTE);
}

// Every record is written whole at RECORD_SIZE, blanks after its line: one write within the file's
// first page, which a kill finds done or not begun, never half done.
bool LockKeeper::write_record(const std::string &line) {
    if (!fd_) return false;
    std::string whole = line.substr(0, line.find('\n'));
    if (whole.size() >= RECORD_SIZE) {
        errno = ENAMETOOLONG;
        return false;
    }
    whole.resize(RECORD_SIZE - 1, ' ');
    whole += '\n';
    ssize_t n;
    do n = pwrite(fd_.get(), whole.data(), whole.size(), 0);
    while (n < 0 && errno == EINTR);
    if (n != ssize_t(whole.size())) {
        if (n >= 0) errno = ENOSPC;
        return false;
    }
    struct stat st;
    if (fstat(fd_.get(), &st) == 0 && st.st_size > off_t(whole.size())) [[maybe_unused]]
        int rc = ftruncate(fd_.get(), off_t(whole.size())); // a longer record of an older guard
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
    if (std::strcmp(path, LOCK_FILE) != 0 && std::strcmp(path, "./VORASIN.DAT") != 0)
        return pc::DOS_CREATE_NEW_NOT_TAKEN;
    if (no_locks_ || !mark_.empty()) return pc::DOS_CREATE_NEW_NOT_TAKEN;
    auto refuse = [this](const std::string &why, int e) {
        make_failure_ = why;
        errno = e;
        return -1;
    };
    if (!cannot_keep_.empty()) return refuse(cannot_keep_, EACCES);
    // A gate that was not let go for the whole wait before the lock check is not waited for again.
    Gate g = gate_stuck_ ? Gate::timed_out : take_gate(fd_.get(), true);
    if (g == Gate::signalled)
        return refuse("the call ended while the guard waited for " + std::string(HOLDER_FILE), EINTR);
    if (g != Gate::taken)
        return refuse(std::string(HOLDER_FILE) + (g == Gate::timed_out
                                                      ? ": its gate is held by a process that does not let it go"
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
    Fd fd;
    do fd.reset(open(h.mark.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0666));
    while (!fd && errno == EINTR);
    if (!fd) {
        int e = errno;
        write_record("");
        return fail(std::string("cannot make ") + h.mark + ": " + std::strerror(e), e);
    }
    if (linkat(AT_FDCWD, h.mark.c_str(), AT_FDCWD, LOCK_FILE, 0) != 0) {
        int e = errno;
        fd.reset();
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
    return fd.release(); // the lock program's handle now
}

bool LockKeeper::prepare(const char *program, long stale_after_seconds) {
    program_ = program;
    g_maker = this;
    pc::dos_set_create_new(make_lock);

    // As the lock file itself, for every account that may run a node (the umask decides). Never
    // through a link, never a file of another kind, never a file that has another name.
    Fd fd;
    do fd.reset(open(HOLDER_FILE, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0666));
    while (!fd && errno == EINTR);
    struct stat st {
    }, folder{};
    if (!fd)
        cannot_keep_ = std::string("cannot open ") + HOLDER_FILE + ": " +
                       (errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
    else if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        cannot_keep_ = std::string(HOLDER_FILE) + " is not a regular file";
    else if (st.st_nlink != 1)
        cannot_keep_ = std::string(HOLDER_FILE) + " has another name (a hard link): it is left as it is";
    if (!cannot_keep_.empty()) {
        fd.reset();
        say("%s: %s: nobody is admitted", program, cannot_keep_.c_str());
        return true;
    }
    fd_ = std::move(fd);
    std::string distrust;
    if (stat(".", &folder) == 0) distrust = record_distrust(st, folder);

    // The life lock, on a second open of the record: COMMAND inherits this one, and with it the lock.
    // A read lock, so that the descriptor COMMAND gets cannot write the record.
    life_fd_.reset(open(HOLDER_FILE, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    // Out of the way of the low numbers a door's scripts use for their own files (exec 3<...).
    if (int high = life_fd_ ? fcntl(life_fd_.get(), F_DUPFD_CLOEXEC, LIFE_FD_LOWEST) : -1; high >= 0)
        life_fd_.reset(high);
    struct stat again {};
    if (life_fd_ && (fstat(life_fd_.get(), &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino))
        life_fd_.reset();
    int lock_error = 0;
    for (int k = 0; life_fd_ && k < LIFE_CHOICES && !life_; ++k) {
        long long at = 1 + (long long)(getpid()) + k * PID_SPAN;
        int held = byte_state(fd_.get(), off_t(at));
        if (held < 0 || (held == 0 && !lock_byte(life_fd_.get(), F_RDLCK, off_t(at)))) {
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
        fd_.reset();
        life_fd_.reset();
        no_locks_ = true;
        return true;
    }
    fault_watch_record(fd_.get());

    Gate g = take_gate(fd_.get(), true);
    if (g == Gate::signalled) return false;
    if (g != Gate::taken) {
        gate_stuck_ = g == Gate::timed_out;
        say("%s: warning: %s: its gate (byte 0) is held by a process that does not let it go (a stopped guard?): "
            "a stale lock is not looked for",
            program, HOLDER_FILE);
        return true;
    }
    HolderRecord h;
    if (parse_holder_record(read_holder(fd_.get()), h)) {
        bool same_kernel = h.boot == this_boot_id();
        std::string why = holder_gone_why(fd_.get(), h, stale_after_seconds, life_);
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
    fault_arm(dev_t(h.dev), ino_t(h.ino), mark_);
    // Should the full record not be written, the one of its making still names the lock.
    if (gate(false)) {
        if (!write_record(holder_record_line(h)))
            say("%s: warning: cannot write %s: %s", program_, HOLDER_FILE, std::strerror(errno));
        ungate();
    }
}

void LockKeeper::command_started(long pid) {
    if (!claimed_ || !fd_) return;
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
    if (!claimed_ || !fd_) return;
    // A gate held by someone else for long: this renewal is skipped, with the word gate() says.
    if (!gate(false)) return;
    HolderRecord now;
    if (parse_holder_record(read_holder(fd_.get()), now) && now.pid == long(getpid()) && now.boot == this_boot_id() &&
        !now.making) {
        held_.about.renewed = time(nullptr);
        write_record(holder_record_line(held_));
        // Over a network file system the write reaches the server now, where the other machines look.
        struct statfs fs;
        if (fstatfs(fd_.get(), &fs) == 0 && (fs.f_type == NFS_SUPER_MAGIC || fs.f_type == SMB_SUPER_MAGIC ||
                                             (unsigned long)(fs.f_type) == 0xFF534D42ul /* cifs */ ||
                                             (unsigned long)(fs.f_type) == 0xFE534D42ul /* smb2 */))
            fdatasync(fd_.get());
    }
    ungate();
}

void LockKeeper::release() {
    if (!claimed_) return;
    claimed_ = false;
    fault_disarm();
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
        if (parse_holder_record(read_holder(fd_.get()), now) && now.pid == long(getpid()) && now.boot == this_boot_id())
            write_record("");
        ungate();
    }
}

} // namespace host
