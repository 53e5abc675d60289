// The guard: `vorasin DROPFILE [PORT:ADDR:IRQ] -- COMMAND [ARG...]`. Around the lock program's own
// check it keeps what tells a live guard from a dead one, so that a lock left by a guard that is gone is
// replaced, and it runs COMMAND as its child for the admitted caller, the lock removed when COMMAND ends.
//
// Beside VORASIN.DAT (whose bytes are the lock program's alone) the guard keeps the holder's record,
// VORASIN.DAT.guard: one line naming the guard that made the lock (its process, machine and boot) and
// the lock file it made (device, inode, modification time, size). Kernel locks on that record tell the
// living from the dead: every guard holds a byte of its own (at 1 + its pid) for its whole life, and
// byte 0 is the gate through which every look at, and change to, the lock and the record passes.
// docs/guard.md has the rule and its race analysis.
#pragma once

#include <functional>
#include <string>

namespace host {

// The lock file and the holder's record, in the current directory.
extern const char LOCK_FILE[];
extern const char HOLDER_FILE[];

// ---- Signals ---------------------------------------------------------------------------------------

// First thing in a guarded run: SIGHUP, SIGTERM, SIGINT and every other signal that would end the guard
// without a word are caught from here on (the lock program's run takes them over while it lasts; the
// guard takes them back with host::remove_bbs_signals), and the dispositions and signal mask the BBS
// gave are kept for COMMAND. Those the BBS had ignored, but for its three, stay ignored.
void guard_catch_signals();
// The last of those signals that reached the guard itself, or 0.
int guard_signal();

// ---- The lock --------------------------------------------------------------------------------------

// What the holder's record tells the sysop about the guard that holds the lock: when it made it, when it
// last renewed the record (seconds since the epoch, by its own clock), and whom it let in to what.
struct HolderAbout {
    long long since = 0, renewed = 0;
    std::string node, caller, command; // node and caller in the PC's character set
};

// How often a guard renews its record while COMMAND runs, in seconds: its sign of life for the
// machines that share the folder (VORASIN_RENEW_EVERY, 1 to 3600, default 10).
constexpr long RENEW_EVERY_DEFAULT = 10;

class LockKeeper {
public:
    LockKeeper() = default;
    LockKeeper(const LockKeeper &) = delete;
    LockKeeper &operator=(const LockKeeper &) = delete;
    ~LockKeeper();

    // Before the lock program runs: opens the holder's record (a warning when it cannot), takes this
    // guard's own life lock, and replaces a stale lock: one whose record names a guard that is gone, or,
    // for a guard of another machine, one whose record has shown no sign of life (its modification time)
    // for longer than stale_after_seconds (0: never).
    void prepare(const char *program, long stale_after_seconds);
    // What the record is to say about this guard's call: who (asked when the lock is made, once the
    // drop file has been read) and COMMAND.
    void describe(std::function<void(std::string &node, std::string &caller)> who, std::string command);
    // Whether prepare replaced a stale lock, and how it knew.
    bool replaced() const { return !replaced_.empty(); }
    const std::string &replaced_why() const { return replaced_; }

    // The lock program's create-new of the lock, which prepare hands to this guard: under the gate, the
    // record says this guard is making the lock, a mark of its own is made, and the lock is made as the
    // mark's second name, so that the lock is this guard's by the record from the moment it exists. The
    // new file's descriptor, -1 with errno (EEXIST: the name is taken), or pc::DOS_CREATE_NEW_NOT_TAKEN
    // for a path that is not the lock, or when the record or the second name cannot be had.
    int make(const char *path);

    // After the lock program made the lock: records it as this guard's.
    void claim();
    // While COMMAND runs: the record written again, its modification time this guard's sign of life.
    void renew();
    // The lock removed when it is still the one this guard made (a lock the sysop put in its place is
    // left), and the record with it.
    void release();

private:
    const char *program_ = "vorasin";
    std::function<void(std::string &, std::string &)> who_;
    HolderAbout about_;
    int fd_ = -1; // the holder's record, or -1 when it could not be opened
    std::string replaced_;
    bool claimed_ = false;
    std::string mark_; // the mark the lock was made as a second name of, or empty
    unsigned long long dev_ = 0, ino_ = 0;
    long long mtime_sec_ = 0, mtime_nsec_ = 0;
};

// ---- Who holds the lock: --status and --unlock ----------------------------------------------------

struct LockView {
    enum class State {
        Free,    // no lock
        Live,    // a lock of a guard that may still be running (it is not replaced)
        Stale,   // a lock of a guard that is gone: the next start replaces it
        Foreign, // a lock no guard made: a sysop's, the lock program's alone, one that was changed
    };
    State state = State::Free;
    std::string why;            // Stale: why it is stale
    bool other_machine = false; // the holder runs on another machine (its lease decides)
    bool making = false;        // the holder was making the lock when it last wrote its record
    long pid = 0;
    std::string host, boot;
    HolderAbout about;
    long long record_mtime = 0; // the record's last change, by the file system's clock
    long long lock_mtime = 0;   // the lock file's
    long long lock_size = 0;
};

// The lock folder (the current directory) as a start would judge it, looked at under the gate taken for
// reading: needs only read access to the folder and its files. False with error when the record cannot
// be read while a lock is there (nothing can then be told).
bool look_at_lock(long stale_after_seconds, LockView &view, std::string &error);

// --unlock: under the gate, a stale lock or one no live guard holds is removed (with the record and the
// mark that belong to it); a live guard's lock only when force is set. removed: whether a lock was
// removed. False with error when the gate or the files could not be had.
bool unlock_lock(long stale_after_seconds, bool force, LockView &view, bool &removed, std::string &error);

// ---- COMMAND ---------------------------------------------------------------------------------------

struct CommandEnd {
    int status = 0;      // the exit status to pass on: COMMAND's, or 128 + the signal that ended it
    std::string outcome; // in words, for the record
};

// Runs command (a null-terminated argument vector) as a child with what the BBS gave the guard:
// standard input, output and error, every inherited descriptor, the environment, the signal mask and
// dispositions. The guard's own files are closed on exec. SIGHUP, SIGTERM and SIGINT that reach the
// guard are passed on; the child is sent SIGHUP if the guard dies first. Waits for its end.
// every, when set, is called every every_seconds while COMMAND runs.
CommandEnd guard_run_command(const char *program, char **command, const std::function<void()> &every = {},
                             long every_seconds = RENEW_EVERY_DEFAULT);

// Why a drop file cannot be opened, in words ("no such file", "permission denied", "not a regular
// file"), or empty when it can be.
std::string drop_file_problem(const char *path);

} // namespace host
