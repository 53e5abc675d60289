// The guard: `vorasin DROPFILE [PORT:ADDR:IRQ] -- COMMAND [ARG...]`. Around the lock program's own
// check it keeps what tells a live guard from a dead one, so that a lock left by a guard that is gone is
// replaced, and it runs COMMAND as its child for the admitted caller, the lock removed when COMMAND ends.
//
// Beside VORASIN.DAT (whose bytes are the lock program's alone) the guard keeps the holder's record,
// VORASIN.DAT.guard: one line naming the guard that made the lock (its process, machine and boot) and
// the lock file it made (device, inode, modification time, size). Kernel locks on that record tell the
// living from the dead: every guard holds a byte of its own (at 1 + its pid) for its whole life, and
// byte 0 is the gate through which every look at, and change to, the lock and the record passes.
// docs/guard.md has the rule and its race analysis; host/guard_internal.h lists the guard's files.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "host/sys.h"

namespace host {

// The lock file and the holder's record, in the current directory.
extern const char LOCK_FILE[];
extern const char HOLDER_FILE[];

// ---- Signals (guard_signals.cpp) -------------------------------------------------------------------

// First thing in a guarded run: SIGHUP, SIGTERM, SIGINT and every other signal that would end the guard
// without a word are caught from here on (the lock program's run takes them over while it lasts; the
// guard takes them back with host::remove_bbs_signals), and the dispositions and signal mask the BBS
// gave are kept for COMMAND. Those the BBS had ignored, but for its three, stay ignored.
void guard_catch_signals();
// The last of those signals that reached the guard itself, or 0.
int guard_signal();
// Blocks the signals the guard catches, the mask before into before.
void guard_block_signals(sigset_t *before);

// ---- The lock (guard_record.cpp, guard_locks.cpp, guard_keeper.cpp) --------------------------------

// The holder's record, VORASIN.DAT.guard: one line of key=value words, written whole as a block of
// RECORD_SIZE bytes (the line, then blanks) at the start of the file. Unknown words are kept out of
// every decision and may be added by later versions.
//
//   vorasin-guard-making pid=P life=L boot=B machine=M host=H pidns=N mark=MARK
//   vorasin-guard pid=P life=L boot=B machine=M host=H pidns=N [cmd=PID.START] dev=D ino=I
//                 mtime=S.NS size=Z sum=X mark=MARK [removing=NAME]
//
// life: the byte of the record that the guard, and COMMAND and what it starts after it, hold a lock on
// for as long as any of them runs. cmd: COMMAND's process id and its start time (the kernel's clock
// ticks since boot, /proc/PID/stat), for a door that closes the descriptor holding that lock. boot,
// machine and host tell a machine (the kernel's boot id, /etc/machine-id and the host name); pidns is
// the process-id namespace that pid and cmd mean something in. removing: the name the lock was moved
// to while it was being removed.
//
// For the sysop (`vorasin --status`) the record also says, in words that decide nothing:
//
//   since=EPOCH renewed=EPOCH node=WORD caller=WORD command=WORD
//
// when the guard made the lock and last renewed the record (its own clock), and whom it let in to what
// (bytes outside printable ASCII, blanks and % as %XX; - for nothing). Only the record file's own
// modification time, which a renewal moves on, tells another machine that its guard lives.
struct HolderAbout {
    long long since = 0, renewed = 0;
    std::string node, caller, command; // node and caller in the PC's character set
};

// How often a guard renews its record while COMMAND runs, in seconds: its sign of life for the
// machines that share the folder (VORASIN_RENEW_EVERY, 1 to 3600, default 10).
constexpr long RENEW_EVERY_DEFAULT = 10;

struct HolderRecord {
    bool making = false;
    long pid = 0;
    long long life = 0;
    std::string boot, machine, host, pidns, mark, removing;
    long cmd_pid = 0;
    unsigned long long cmd_start = 0;
    unsigned long long dev = 0, ino = 0, sum = 0;
    long long mtime_sec = 0, mtime_nsec = 0, size = 0;
    HolderAbout about;
};
constexpr unsigned RECORD_SIZE = 1024;

// The record's line (with its newline) and back. parse_holder_record is false for text that is no
// record (an empty one included) or one that names a file outside the folder.
std::string holder_record_line(const HolderRecord &h);
bool parse_holder_record(const std::string &text, HolderRecord &h);

// This machine as a record names it.
const std::string &this_boot_id();
const std::string &this_machine_id();
const std::string &this_host_name();

// Why the lock of the record h counts as left by a guard that is gone (and its door with it), or empty
// while its holder may still be running. record_fd: the holder's record, open, whose life bytes are
// looked at; own_life: the calling guard's own life byte (0: none). A guard of another machine is gone
// once the record has shown no sign of life (its modification time) for longer than stale_after_seconds
// (0: never).
std::string holder_gone_why(int record_fd, const HolderRecord &h, long stale_after_seconds, long long own_life = 0);

// Why the holder's record, as opened (st) in the folder (folder), cannot be taken at its word: accounts
// outside the nodes' own (this account, root, and those who may write the folder: its owner and its
// group) may write it, or it has another name; empty when it can.
std::string record_distrust(const struct stat &st, const struct stat &folder);

struct LockView;

class LockKeeper {
public:
    LockKeeper() = default;
    LockKeeper(const LockKeeper &) = delete;
    LockKeeper &operator=(const LockKeeper &) = delete;
    ~LockKeeper();

    // Before the lock program runs: opens the holder's record, takes this guard's own life lock, and
    // replaces a stale lock (holder_gone_why), cleaning up what a killed removal left. False when a
    // signal that ends the call came while it waited for the gate (guard_signal() names it).
    bool prepare(const char *program, long stale_after_seconds);
    // What the record is to say about this guard's call: who (asked when the lock is made, once the
    // drop file has been read), COMMAND, and how often to renew the record while COMMAND runs.
    void describe(std::function<void(std::string &node, std::string &caller)> who, std::string command,
                  long renew_every_seconds = RENEW_EVERY_DEFAULT);
    long renew_every() const { return renew_every_; }
    // Whether prepare replaced a stale lock, and how it knew.
    bool replaced() const { return !replaced_.empty(); }
    const std::string &replaced_why() const { return replaced_; }

    // The lock program's create-new of the lock, which prepare hands to this guard: under the gate, the
    // record says this guard is making the lock, a mark of its own is made, and the lock is made as the
    // mark's second name, so that the lock is this guard's by the record from the moment it exists. The
    // new file's descriptor, -1 with errno (EEXIST: the name is taken; any other: the record cannot be
    // kept, and make_failure() says why), or pc::DOS_CREATE_NEW_NOT_TAKEN for a path that is not the
    // lock, or on a file system without second names or byte-range locks.
    int make(const char *path);
    // Why make() refused to make the lock, or empty.
    const std::string &make_failure() const { return make_failure_; }

    // After the lock program made the lock: records it as this guard's.
    void claim();
    // Once COMMAND runs as pid: its pid and start time go into the record.
    void command_started(long pid);
    // While COMMAND runs: the record written again, its modification time this guard's sign of life.
    void renew();
    // The descriptor whose lock tells that this guard's door still runs: COMMAND inherits it. -1: none.
    int life_fd() const { return life_fd_.get(); }
    // The lock removed when it is still the one this guard made (a lock the sysop put in its place is
    // left), and the record with it.
    void release();

    // --unlock, in the current directory: under the gate, a stale lock or one no live guard holds is
    // removed (with the record and the mark that belong to it); a live guard's lock only when force is
    // set. view: the lock as found; removed: whether a lock was removed. False with error when the gate
    // or the files could not be had.
    bool unlock(const char *program, long stale_after_seconds, bool force, LockView &view, bool &removed,
                std::string &error);

private:
    bool gate(bool for_release);
    void ungate();
    bool write_record(const std::string &line);
    bool remove_lock(HolderRecord h, bool same_kernel);

    const char *program_ = "vorasin";
    std::function<void(std::string &, std::string &)> who_;
    HolderAbout about_;
    long renew_every_ = RENEW_EVERY_DEFAULT;
    Fd fd_;              // the holder's record (the gate, reads and writes), or none
    Fd life_fd_;         // the same file again, holding this guard's life lock; COMMAND inherits it
    long long life_ = 0; // the life byte
    bool no_locks_ = false;
    bool gate_stuck_ = false; // the gate was not had before the lock check
    std::string cannot_keep_; // why the record cannot be kept: make() then admits nobody
    std::string replaced_, make_failure_;
    bool claimed_ = false;
    HolderRecord held_; // the record as this guard wrote it last
    std::string mark_;  // the mark the lock was made as a second name of, or empty
};

// ---- Who holds the lock: --status and --unlock (guard_judge.cpp) -----------------------------------

struct LockView {
    enum class State {
        Free,    // no lock
        Live,    // a lock of a guard that may still be running (it is not replaced)
        Stale,   // a lock of a guard that is gone: the next start replaces it
        Foreign, // a lock no guard made: a sysop's, the lock program's alone, one that was changed
    };
    State state = State::Free;
    std::string why;            // Stale: why it is stale
    std::string distrust;       // why the record may not be taken at its word (its lock then counts as live)
    bool other_machine = false; // the holder runs on another machine (its lease decides)
    bool making = false;        // the holder was making the lock when it last wrote its record
    long pid = 0;
    std::string host, machine, boot;
    HolderAbout about;
    long long record_mtime = 0; // the record's last change, by the file system's clock
    long long lock_mtime = 0;   // the lock file's
    long long lock_size = 0;
};

// The lock folder (the current directory) as a start would judge it, looked at under the gate taken for
// reading: needs only read access to the folder and its files. False with error when the record cannot
// be read while a lock is there (nothing can then be told).
bool look_at_lock(long stale_after_seconds, LockView &view, std::string &error);

// ---- COMMAND (guard_command.cpp) -------------------------------------------------------------------

struct CommandEnd {
    int status = 0;      // the exit status to pass on: COMMAND's, or 128 + the signal that ended it
    std::string outcome; // in words, for the record
};

// Runs command (a null-terminated argument vector) as a child with what the BBS gave the guard:
// standard input, output and error, every inherited descriptor, the environment, the signal mask and
// dispositions. Of the guard's own files only keeper's life lock reaches it. The signals the guard
// catches are passed on; the child is sent SIGHUP if the guard dies first. Waits for its end, renewing
// keeper's record every keeper->renew_every() seconds meanwhile.
// hand_on, when given: what COMMAND gets of the caller's line beyond what the BBS gave the guard.
struct HandOn {
    std::vector<int> keep;        // descriptors of the guard's own that COMMAND inherits (the guard then
                                  // closes its own copies; stdio among them too)
    int stdio = -1;               // COMMAND's standard input and output, when 0 or more
    std::vector<std::string> env; // NAME=VALUE set (or replaced) in COMMAND's environment
};
CommandEnd guard_run_command(const char *program, char **command, LockKeeper *keeper = nullptr,
                             const HandOn *hand_on = nullptr);

// After the lock program's run, whose handlers replaced some of the guard's: the guard's own back, for
// SIGQUIT and the faults too. A fault sent by another process is passed on like SIGTERM; a real fault
// of the guard's own ends COMMAND as a hang-up would and removes the lock before the guard dies.
void guard_take_signals_back();

// Why a drop file cannot be opened, in words ("no such file", "permission denied", "not a regular
// file"), or empty when it can be.
std::string drop_file_problem(const char *path);

} // namespace host
