// What the guard's own files share among themselves; host/guard.h is the guard's interface to the rest.
// The guard's files, one seam each:
//
//   guard_signals.cpp  the signals the guard catches and passes on to COMMAND, what COMMAND gets of the
//                      BBS's dispositions and mask, and what a real fault of the guard's own removes
//   guard_record.cpp   the holder's record: its line, this machine as the record names it, the lock
//                      file it names, and whether the record may be taken at its word
//   guard_locks.cpp    the kernel locks on the record (the gate, the life bytes) and what they tell:
//                      whether the holder of a lock is gone
//   guard_keeper.cpp   LockKeeper: the lock made, claimed, renewed and removed around the lock check
//   guard_judge.cpp    a lock folder looked at as a start judges it, for --status and --unlock
//   guard_command.cpp  COMMAND run as the guard's child, the caller's line handed on, COMMAND's end
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "host/guard.h"

namespace host::guard_detail {

// ---- Signals (guard_signals.cpp) ---------------------------------------------------------------------

// COMMAND while it runs as the guard's child (0: none): the signals the guard catches are passed on.
extern volatile pid_t g_child;

// In COMMAND between fork and exec, async-signal-safe: every signal the guard changed gets back the
// disposition the BBS had given it (ignored or default), and the mask the BBS gave is set again.
void give_back_dispositions();
void give_back_mask();

// What a real fault of the guard's own removes before the guard dies. The record open as fd is written
// blank (from the moment the guard has its own life byte); once armed, the lock (while it is still the
// file of that device and inode) and the mark go too.
void fault_watch_record(int fd);
void fault_forget_record(int fd); // the record as fd is closed: nothing to blank
void fault_arm(dev_t lock_dev, ino_t lock_ino, const std::string &mark);
void fault_disarm();

// ---- The holder's record (guard_record.cpp) ----------------------------------------------------------

// The names a guard makes in the folder: a mark (the lock's first name while it is being made) and the
// name a lock being removed is moved to.
extern const char MARK_PREFIX[];
extern const char REMOVING_PREFIX[];

// The most of the record's file that is read: a record is RECORD_SIZE, an older guard's a bit longer.
constexpr size_t RECORD_MAX = 1100;
// Life bytes: 1 + pid, or, while a door of a guard gone that had this pid still holds that one, the
// same a multiple of this span further on (no pid reaches it).
constexpr long long PID_SPAN = 1ll << 22;
constexpr int LIFE_CHOICES = 8;

// The record's text as it stands in the file open as fd.
std::string read_holder(int fd);
// The process-id namespace of this guard, as a record names it.
const std::string &this_pidns();
// This guard as a record names it.
HolderRecord this_holder();
// The file at path (the lock just made) as a record names it.
void name_file(HolderRecord &h, const char *path);
// The lock file as it stands at path: the same file as the record's, its bytes unchanged since; or,
// for a guard that was making it, another name of that guard's mark. same_kernel: the device number
// means the same here as where the record was written (over a network file system each machine
// numbers its mounts itself).
bool is_recorded_lock(const char *path, const HolderRecord &h, bool same_kernel);

// ---- The record's locks (guard_locks.cpp) ------------------------------------------------------------

constexpr off_t GATE_BYTE = 0;
// The gate is held for the few system calls of a look or a change; a start that waits this long for
// it has met a guard that was stopped holding it, or a process that is no guard.
constexpr int GATE_WAIT_MS = 3000;

// An open file description's lock of one byte (F_RDLCK, F_WRLCK, or F_UNLCK to let it go), not waited
// for.
bool lock_byte(int fd, short type, off_t at);
// 1 when another open file holds the byte, 0 when none does, -1 when the file system cannot tell.
int byte_state(int fd, off_t at);

enum class Gate { taken, timed_out, signalled, failed };

// The gate, waited for at most GATE_WAIT_MS; heed_signals: a signal that ends the call ends the wait.
Gate take_gate(int fd, bool heed_signals);
// The gate taken for reading, which needs only read access to the record; waited for as a start waits.
bool take_read_gate(int fd);

// Whether process pid runs (a zombie has ended), and its start time.
bool process_start(long pid, unsigned long long &start);
// The record's last sign of life: its modification time, set by the file system that holds it (over NFS
// and SMB, the server's clock) whenever a guard writes it.
long long sign_of_life(int fd);

} // namespace host::guard_detail
