// COMMAND, run as the guard's child for the admitted caller: with what the BBS gave the guard (its
// descriptors, environment, signal dispositions and mask), the guard's life lock, and what it is handed
// of the caller's line; started only once the record names it, and waited for while the guard renews
// the record. Also the look at the drop file that tells the sysop why it cannot be read.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

// In the child, between fork and exec: only calls that are safe there.
[[noreturn]] void exec_command(char **command, pid_t guard, int report_fd, int go_fd, int life_fd,
                               const HandOn *hand_on, char **envp) {
    give_back_dispositions();
    // Should the guard be killed, its door hears of it as of a hang-up.
    prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (getppid() != guard) _exit(129);
    // The door and all it starts hold the guard's life lock, so that no start takes the lock for stale
    // while any of them runs.
    if (life_fd >= 0) fcntl(life_fd, F_SETFD, 0);
    // The guard's word that the record names this process; none (the guard is gone): no door.
    if (go_fd >= 0) {
        char go = 0;
        ssize_t n;
        do n = read(go_fd, &go, 1);
        while (n < 0 && errno == EINTR);
        if (n != 1) _exit(129);
    }
    if (hand_on) {
        for (int fd : hand_on->keep) fcntl(fd, F_SETFD, 0);
        if (hand_on->stdio >= 0) {
            dup2(hand_on->stdio, STDIN_FILENO);
            dup2(hand_on->stdio, STDOUT_FILENO);
            if (hand_on->stdio > STDERR_FILENO) close(hand_on->stdio);
        }
    }
    give_back_mask();
    if (envp) execvpe(command[0], command, envp);
    else execvp(command[0], command);
    int e = errno;
    [[maybe_unused]] ssize_t n = write(report_fd, &e, sizeof e);
    _exit(e == ENOENT ? 127 : 126);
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
    pid_t pid = fork();
    if (pid == 0) {
        report_r.reset();
        go_w.reset();
        exec_command(command, guard, report_w.get(), go_r.get(), life_fd, hand_on,
                     envp.empty() ? nullptr : envp.data());
    }
    int fork_error = errno;
    report_w.reset();
    go_r.reset();
    if (pid < 0) {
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
    sigprocmask(SIG_SETMASK, &before, nullptr);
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
