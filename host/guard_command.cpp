// COMMAND, run as the guard's child for the admitted caller: with what the BBS gave the guard (its
// descriptors, environment, signal dispositions and mask), the guard's life lock, and what it is handed
// of the caller's line; started only once the record names it, and waited for while the guard renews
// the record. Also the look at the drop file that tells the sysop why it cannot be read.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host/guard.h"
#include "host/guard_internal.h"
#include "host/say.h"
#include "host/sys.h"

extern char **environ;

namespace host {

using namespace guard_detail;

namespace {

// What the child is given. It shares the guard's memory until its exec (below), so it changes none of it:
// no object's state, only its own descriptors, dispositions and mask, through plain system calls.
struct ChildStart {
    char **command;
    pid_t guard;
    int report_fd; // the child's end of the report pipe
    int report_other;
    int go_fd; // the child's end of the guard's word, or -1
    int go_other;
    int life_fd;
    const HandOn *hand_on;
    char **envp;
};

// In the child, between its start and exec: only calls that are safe there.
[[noreturn]] void exec_command(const ChildStart &s) {
    // The guard's ends: with the word's writing end held here as well, a guard gone would leave the child
    // waiting for ever instead of reading the end of the pipe.
    close(s.report_other);
    if (s.go_other >= 0) close(s.go_other);
    give_back_dispositions();
    // Should the guard be killed, its door hears of it as of a hang-up.
    prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (getppid() != s.guard) _exit(129);
    // The door and all it starts hold the guard's life lock, so that no start takes the lock for stale
    // while any of them runs.
    if (s.life_fd >= 0) fcntl(s.life_fd, F_SETFD, 0);
    // The guard's word that the record names this process; none (the guard is gone): no door.
    if (s.go_fd >= 0) {
        char go = 0;
        ssize_t n;
        do n = read(s.go_fd, &go, 1);
        while (n < 0 && errno == EINTR);
        if (n != 1) _exit(129);
    }
    if (const HandOn *hand_on = s.hand_on) {
        for (int fd : hand_on->keep) fcntl(fd, F_SETFD, 0);
        if (hand_on->stdio >= 0) {
            dup2(hand_on->stdio, STDIN_FILENO);
            dup2(hand_on->stdio, STDOUT_FILENO);
            if (hand_on->stdio > STDERR_FILENO) close(hand_on->stdio);
        }
    }
    give_back_mask();
    if (s.envp) execvpe(s.command[0], s.command, s.envp);
    else execvp(s.command[0], s.command);
    int e = errno;
    [[maybe_unused]] ssize_t n = write(s.report_fd, &e, sizeof e);
    _exit(e == ENOENT ? 127 : 126);
}

int child_main(void *start) { exec_command(*static_cast<const ChildStart *>(start)); }

// The child's own stack while it shares the guard's memory: room for the calls above and for what
// execvp puts on the stack (a file name tried in each folder of PATH, a script's arguments).
size_t child_stack_size(char **command) {
    size_t words = 0;
    while (command[words]) ++words;
    size_t size = 256 * 1024 + (words + 2) * sizeof(char *);
    if (const char *path = getenv("PATH")) size += std::strlen(path);
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) page = 4096;
    return (size + size_t(page) - 1) / size_t(page) * size_t(page);
}

// The child is started as a process of its own that shares the guard's memory until its exec, not as a
// copy of it: a copy would duplicate the guard's page tables and then copy every page the guard or the
// child writes before that exec, which costs more than the rest of an admission. The guard keeps the
// signals it passes on blocked until the child has run COMMAND or failed to, so that no handler of the
// guard's runs while the two share the memory (errno included); one that came meanwhile is passed on
// then. Where the system cannot, a copy it is. So too under the tools that cannot follow a process sharing
// memory without being a thread: valgrind ends the program at the attempt (its core is preloaded into every
// program it runs), and a sanitizer build's child would mark the guard's memory as its own stack.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

bool child_may_share_memory() {
    if (SANITIZED) return false;
    const char *preload = getenv("LD_PRELOAD");
    return !(preload && std::strstr(preload, "/vgpreload_core-"));
}

pid_t start_child(ChildStart &start, void *&stack, size_t &stack_size) {
    if (!child_may_share_memory()) {
        stack = nullptr;
        pid_t pid = fork();
        if (pid == 0) exec_command(start);
        return pid;
    }
    stack_size = child_stack_size(start.command);
    stack = mmap(nullptr, stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE,
                 -1, 0);
    if (stack == MAP_FAILED) {
        stack = nullptr;
    } else {
        pid_t pid = clone(child_main, static_cast<char *>(stack) + stack_size, CLONE_VM | SIGCHLD, &start);
        if (pid >= 0 || errno != EINVAL) return pid;
        munmap(stack, stack_size);
        stack = nullptr;
    }
    pid_t pid = fork();
    if (pid == 0) exec_command(start);
    return pid;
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
    // report: the child's exec error, if any (EOF: COMMAND runs); go: the guard's word that the record
    // names the child.
    Fd report_r, report_w, go_r, go_w;
    if (!make_pipe(report_r, report_w) || (keeper && !make_pipe(go_r, go_w))) {
        end.status = 1;
        end.outcome = std::string("command not started: ") + std::strerror(errno);
        say("%s: %s", program, end.outcome.c_str());
        return end;
    }
    sigset_t before;
    guard_block_signals(&before);
    pid_t guard = getpid();
    int life_fd = keeper ? keeper->life_fd() : -1;
    ChildStart start{command,  guard,         report_w.get(), report_r.get(), go_r.get(), go_w.get(),
                     life_fd,  hand_on,       envp.empty() ? nullptr : envp.data()};
    void *stack = nullptr;
    size_t stack_size = 0;
    pid_t pid = start_child(start, stack, stack_size);
    int fork_error = errno;
    report_w.reset();
    go_r.reset();
    if (pid < 0) {
        if (stack) munmap(stack, stack_size);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        report_r.reset();
        go_w.reset();
        end.status = 1;
        end.outcome = std::string("command not started: ") + std::strerror(fork_error);
        say("%s: %s", program, end.outcome.c_str());
        return end;
    }
    g_child = pid;
    // COMMAND has the caller's line now: the guard's own copies go, so that the call ends with COMMAND.
    if (hand_on)
        for (int fd : hand_on->keep) close(fd);
    if (keeper) {
        keeper->command_started(long(pid));
        char b = 1;
        write_all(go_w.get(), &b, 1);
        go_w.reset();
    }

    int exec_error = 0;
    ssize_t n;
    do n = read(report_r.get(), &exec_error, sizeof exec_error);
    while (n < 0 && errno == EINTR);
    report_r.reset();
    // The child has run COMMAND (or ended): the signals that came meanwhile are passed on now.
    sigprocmask(SIG_SETMASK, &before, nullptr);

    int st = 0;
    pid_t got;
    long every = keeper ? keeper->renew_every() : 0;
    if (every > 0) {
        // Woken by COMMAND's end (its pidfd) or at the interval, to renew the record; without pidfds, a
        // look at the child every 50 ms.
        Fd pidfd(int(syscall(SYS_pidfd_open, pid, 0)));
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
            if (pidfd) {
                pollfd p{pidfd.get(), POLLIN, 0};
                poll(&p, 1, int(left));
            } else {
                struct timespec ts {
                    0, long(std::min(left, 50LL)) * 1000000L
                };
                nanosleep(&ts, nullptr);
            }
        }
    } else {
        do got = waitpid(pid, &st, 0);
        while (got < 0 && errno == EINTR);
    }
    guard_block_signals(&before);
    g_child = 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (stack) munmap(stack, stack_size);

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
