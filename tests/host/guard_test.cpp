// The guard's lock keeping: a guard killed at any moment of making its lock leaves no lock, or one the
// next start replaces; a lock no guard made is never touched.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/guard.h"
#include "kit/in_temp_folder.h"
#include "pc/machine.h"

namespace {

namespace fs = std::filesystem;

const char LOCK_BYTES[] = "the lock program's lock line\r\nand its second line\r\n";

// The lock program's check as a node runs it: create-new through DOS, its bytes, close. The handle, or
// minus the DOS error.
int lock_check() {
    pc_regs r;
    r.set_ah(DOS_CREATE_NEW);
    r.ptr = const_cast<char *>(host::LOCK_FILE);
    pc_int(INT_DOS, r);
    if (r.cf()) return -int(r.ax);
    int handle = r.ax;
    pc_regs w;
    w.set_ah(DOS_WRITE);
    w.bx = uint16_t(handle);
    w.cx = uint16_t(sizeof LOCK_BYTES - 1);
    w.ptr = const_cast<char *>(LOCK_BYTES);
    pc_int(INT_DOS, w);
    pc_regs c;
    c.set_ah(DOS_CLOSE);
    c.bx = uint16_t(handle);
    pc_int(INT_DOS, c);
    return handle;
}

// A whole guarded start, as far as the lock goes: prepare, the lock check, the record, the release.
// Returns 0 admitted, 1 refused; with replaced set when it replaced a stale lock.
int guarded_start(bool release, bool *replaced = nullptr) {
    auto machine = std::make_unique<pc::Machine>();
    host::LockKeeper keeper;
    keeper.prepare("guard_test", 0);
    if (replaced) *replaced = keeper.replaced();
    if (lock_check() < 0) return 1;
    keeper.claim();
    if (release) keeper.release();
    return 0;
}

std::string boot_id() {
    std::string s;
    std::getline(std::ifstream("/proc/sys/kernel/random/boot_id"), s);
    return s;
}

std::string host_name() {
    char buf[256] = {};
    gethostname(buf, sizeof buf - 1);
    return buf;
}

// The folder's names but the holder's record.
class GuardLock : public harness::InTempFolder {
protected:
    std::vector<std::string> entries() const { return InTempFolder::entries(host::HOLDER_FILE); }
};

// A guard in a child, stopped by the tracer at every entry to and exit from a system call; killed at
// stop number kill_at. Returns whether it was killed there (false: it ended before).
bool guard_killed_at(int kill_at) {
    pid_t pid = fork();
    if (pid == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        _exit(guarded_start(true));
    }
    int st = 0;
    waitpid(pid, &st, 0); // its own SIGSTOP
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int stops = 0;
    int deliver = 0;
    for (;;) {
        ptrace(PTRACE_SYSCALL, pid, nullptr, deliver);
        deliver = 0;
        if (waitpid(pid, &st, 0) != pid || !WIFSTOPPED(st)) return false; // ended
        if (WSTOPSIG(st) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(st);
            continue;
        }
        if (stops++ == kill_at) break;
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return true;
}

TEST_F(GuardLock, KilledAtAnyMomentOfMakingItsLockTheNextStartIsAdmitted) {
    int with_lock = 0;
    for (int k = 0;; ++k) {
        if (!guard_killed_at(k)) break;
        bool lock_left = fs::exists(host::LOCK_FILE);
        with_lock += lock_left;
        bool replaced = false;
        ASSERT_EQ(guarded_start(false, &replaced), 0) << "killed at system-call stop " << k;
        EXPECT_EQ(replaced, lock_left) << "killed at system-call stop " << k;
        // Its lock is the next one's, and nothing of the killed guard is left: no mark, and no lock it
        // had moved aside to remove.
        auto left = entries();
        ASSERT_EQ(left.size(), 2u) << "killed at system-call stop " << k << ": " << ::testing::PrintToString(left);
        EXPECT_EQ(left[0], host::LOCK_FILE);
        EXPECT_EQ(left[1].rfind("VORASIN.DAT.new.", 0), 0u) << left[1];
        fs::remove(host::LOCK_FILE);
        for (const auto &n : entries()) fs::remove(n);
    }
    // The schedule reached past the lock's making (a lock left to replace) and to the end.
    EXPECT_GT(with_lock, 0);
}

// A guard killed at any moment of starting its door: the door has run, or it never will and nothing of it
// is left waiting (its start waits for the guard's word, and a guard gone gives none); either way the
// next start is admitted once what the guard started has ended. The guard's descendants come back to
// this process (a subreaper), which waits for them for at most two seconds.
TEST_F(GuardLock, KilledAtAnyMomentOfStartingItsDoorNothingOfItIsLeftWaiting) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct NoSubreaper {
        ~NoSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } no_subreaper;
    int ran = 0, not_ran = 0;
    for (int k = 0;; ++k) {
        pid_t pid = fork();
        if (pid == 0) {
            ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            auto machine = std::make_unique<pc::Machine>();
            host::LockKeeper keeper;
            keeper.prepare("guard_test", 0);
            if (lock_check() < 0) _exit(2);
            keeper.claim();
            raise(SIGSTOP); // the schedule starts here
            char *door[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(": >door.ran"),
                            nullptr};
            int status = host::guard_run_command("guard_test", door, &keeper).status;
            keeper.release();
            _exit(status);
        }
        int st = 0, guard_status = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFSTOPPED(st));
        ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
        int stops = 0, deliver = 0;
        bool ended = false;
        for (;;) {
            ptrace(PTRACE_SYSCALL, pid, nullptr, deliver);
            deliver = 0;
            if (waitpid(pid, &st, __WALL) != pid || !WIFSTOPPED(st)) {
                ended = true;
                guard_status = st;
                break;
            }
            if (WSTOPSIG(st) != (SIGTRAP | 0x80)) {
                deliver = WSTOPSIG(st);
                continue;
            }
            if (stops++ == k) break;
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, __WALL);
        }
        // Everything the guard started has ended, within two seconds.
        bool left_waiting = false;
        for (int waited = 0;; waited += 10) {
            pid_t gone = waitpid(-1, &st, WNOHANG | __WALL);
            if (gone < 0) break; // nobody left
            if (gone > 0) continue;
            if (waited >= 2000) {
                left_waiting = true;
                break;
            }
            usleep(10000);
        }
        ASSERT_FALSE(left_waiting) << "killed at system-call stop " << k << ": a process of its door's start is left";
        if (ended) {
            EXPECT_TRUE(WIFEXITED(guard_status) && WEXITSTATUS(guard_status) == 0) << "status " << guard_status;
            EXPECT_TRUE(fs::exists("door.ran"));
            break;
        }
        bool door_ran = fs::exists("door.ran");
        (door_ran ? ran : not_ran)++;
        fs::remove("door.ran");
        ASSERT_EQ(guarded_start(true), 0) << "killed at system-call stop " << k;
        for (const auto &n : entries()) fs::remove(n);
    }
    // The schedule reached the guard's kill both before its word and after.
    EXPECT_GT(ran, 0);
    EXPECT_GT(not_ran, 0);
}

TEST_F(GuardLock, ALockNoGuardMadeRefusesEveryStart) {
    struct Case {
        const char *what;
        std::string bytes;
    };
    for (const Case &c : {Case{"touch", ""}, Case{"the lock program's own", LOCK_BYTES}}) {
        { std::ofstream(host::LOCK_FILE, std::ios::binary) << c.bytes; }
        // Records of guards since gone: one killed while making its lock, whose mark is not this file,
        // and one killed while holding a lock of another inode; and an empty one.
        const std::string mark = "VORASIN.DAT.new.999999.1";
        { std::ofstream(mark) << ""; }
        struct stat st {};
        ASSERT_EQ(stat(host::LOCK_FILE, &st), 0);
        const std::string me = " boot=" + boot_id() + " host=" + host_name();
        for (const std::string &record :
             {"vorasin-guard-making pid=999999" + me + " mark=" + mark + "\n",
              "vorasin-guard pid=999999" + me + " dev=" + std::to_string(st.st_dev) +
                  " ino=" + std::to_string(st.st_ino + 1) + " mtime=1.000000000 size=0 sum=0 mark=-\n",
              std::string()}) {
            { std::ofstream(host::HOLDER_FILE, std::ios::binary) << record; }
            for (int round = 0; round < 3; ++round) {
                bool replaced = true;
                EXPECT_EQ(guarded_start(true, &replaced), 1) << c.what << " with " << record;
                EXPECT_FALSE(replaced) << c.what;
            }
        }
        EXPECT_EQ(entries(), std::vector<std::string>{host::LOCK_FILE}) << c.what;
        fs::remove(host::LOCK_FILE);
    }
}

// A fault of the guard's own while COMMAND runs: the door is ended as by a hang-up, the lock is
// removed, and the guard dies of the fault.
TEST_F(GuardLock, ARealFaultWhileTheDoorRunsEndsTheDoorAndRemovesTheLock) {
    pid_t pid = fork();
    if (pid == 0) {
        host::guard_catch_signals();
        int status = 1;
        {
            auto machine = std::make_unique<pc::Machine>();
            host::LockKeeper keeper;
            keeper.prepare("guard_test", 0);
            if (lock_check() < 0) _exit(2);
            keeper.claim();
            host::guard_take_signals_back();
            // The fault comes to the guard's own thread, waiting for its door, as the guard's own
            // (raised in this process) rather than sent by another.
            pthread_t guard = pthread_self();
            std::thread([guard] {
                while (!fs::exists("door.started")) usleep(10000);
                pthread_kill(guard, SIGSEGV);
            }).detach();
            char *door[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                            const_cast<char *>("trap ': >door.hung.up; exit 0' HUP; : >door.started; "
                                               "while :; do sleep 0.02; done"),
                            nullptr};
            status = host::guard_run_command("guard_test", door, &keeper).status;
        }
        _exit(status == 0 ? 3 : 4); // not to be reached
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    // It dies of the fault (or a sanitizer's report of it ends it), never going on past it.
    if (WIFSIGNALED(st)) EXPECT_EQ(WTERMSIG(st), SIGSEGV);
    else EXPECT_FALSE(WIFEXITED(st) && (WEXITSTATUS(st) == 3 || WEXITSTATUS(st) == 4)) << "status " << st;
    EXPECT_TRUE(fs::exists("door.hung.up")) << "the door was not ended as by a hang-up";
    EXPECT_FALSE(fs::exists(host::LOCK_FILE));
    for (const auto &n : entries()) EXPECT_NE(n.rfind("VORASIN.DAT.new.", 0), 0u) << n;
    // The next start is admitted without a stale lock to replace.
    bool replaced = true;
    EXPECT_EQ(guarded_start(true, &replaced), 0);
    EXPECT_FALSE(replaced);
}

// A COMMAND that cannot be run, once the record names it: the guard says why, and passes on the
// shell's status for it (127: not found, 126: not runnable).
TEST_F(GuardLock, ACommandThatCannotBeRunIsToldWithTheShellsStatus) {
    { std::ofstream("not-runnable") << "#!/bin/sh\n"; }
    ASSERT_EQ(chmod("not-runnable", 0644), 0);
    struct Case {
        const char *command;
        int status;
        const char *why;
    } cases[] = {
        {"./no-such-door", 127, "No such file or directory"},
        {"./not-runnable", 126, "Permission denied"},
    };
    for (const Case &c : cases) {
        auto machine = std::make_unique<pc::Machine>();
        host::LockKeeper keeper;
        keeper.prepare("guard_test", 0);
        ASSERT_GE(lock_check(), 0) << c.command;
        keeper.claim();
        char *door[] = {const_cast<char *>(c.command), nullptr};
        host::CommandEnd end = host::guard_run_command("guard_test", door, &keeper);
        EXPECT_EQ(end.status, c.status) << c.command;
        EXPECT_EQ(end.outcome, std::string("command could not be run: ") + c.command + ": " + c.why);
        keeper.release();
    }
}

} // namespace

namespace {

// The record's words for the sysop: any bytes of a name, node and COMMAND come back as they were, and a
// record with the longest words a guard writes still fits its block, the words that decide kept whole.
TEST(HolderRecordAbout, WordsComeBackAndTheRecordFitsItsBlock) {
    host::HolderRecord h;
    h.pid = 4242;
    h.boot = "c6eec23d-d17f-454f-aa46-20e53b4dee93";
    h.machine = std::string(32, 'f');
    h.host = "bbs";
    h.mark = "VORASIN.DAT.new.4242.0123456789abcdef0123456789abcdef";
    h.dev = 65024;
    h.ino = 10953652;
    h.mtime_sec = 1799111081;
    h.size = 88;
    h.about = {1799111081, 1799111091, "1 %=", "J\x81RGEN \"X\" 100%", "door --name='a b' x=1\t%"};
    host::HolderRecord back;
    ASSERT_TRUE(host::parse_holder_record(host::holder_record_line(h), back));
    EXPECT_EQ(back.about.since, h.about.since);
    EXPECT_EQ(back.about.renewed, h.about.renewed);
    EXPECT_EQ(back.about.node, h.about.node);
    EXPECT_EQ(back.about.caller, h.about.caller);
    EXPECT_EQ(back.about.command, h.about.command);
    EXPECT_EQ(back.ino, h.ino);

    h.host = std::string(255, 'h');
    h.removing = "VORASIN.DAT.removing.4242.0123456789abcdef0123456789abcdef";
    h.cmd_pid = 4194000;
    h.cmd_start = 123456789012345ull;
    h.about.caller = std::string(25, '\xDB');
    h.about.command = std::string(2000, ' ');
    std::string line = host::holder_record_line(h);
    EXPECT_LT(line.size(), size_t(host::RECORD_SIZE));
    ASSERT_TRUE(host::parse_holder_record(line, back));
    EXPECT_EQ(back.host, h.host);
    EXPECT_EQ(back.removing, h.removing);
    EXPECT_EQ(back.cmd_pid, h.cmd_pid);
}

} // namespace
