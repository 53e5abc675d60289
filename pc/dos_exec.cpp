// 4Bh 00h: run a host program and wait for it, the terminal handed over to it for the duration.
#include <fcntl.h>
#include <termios.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/dos_state.h"
#include "pc/machine.h"

namespace pc {

namespace {

constexpr uint8_t TAIL_END = 0x0D;
constexpr size_t TAIL_MAX = 127;

bool blank(char c) { return c == ' ' || c == '\t'; }

// The command tail's text: at most its length byte's count of bytes, and never past its CR.
std::string tail_text(const uint8_t *tail) {
    std::string text;
    if (!tail) return text;
    size_t n = tail[0];
    if (n > TAIL_MAX) n = TAIL_MAX;
    for (size_t i = 1; i <= n && tail[i] != TAIL_END; ++i) text += char(tail[i]);
    return text;
}

bool is_posix_shell(const std::string &path) {
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return base == "sh" || base == "bash" || base == "dash" || base == "zsh";
}

// The program's arguments after argv[0]. A command interpreter's "/C command" means "run this one
// command", which a POSIX shell spells "-c" with the command as one argument.
std::vector<std::string> arguments(const std::string &program, const std::string &text) {
    std::vector<std::string> args;
    size_t i = 0;
    while (i < text.size() && blank(text[i])) ++i;
    bool one_command = i + 1 < text.size() && text[i] == '/' && (text[i + 1] == 'C' || text[i + 1] == 'c') &&
                       (i + 2 == text.size() || blank(text[i + 2]));
    if (one_command && is_posix_shell(program)) {
        i += 2;
        while (i < text.size() && blank(text[i])) ++i;
        args.push_back("-c");
        args.push_back(text.substr(i));
        return args;
    }
    while (i < text.size()) {
        size_t end = i;
        while (end < text.size() && !blank(text[end])) ++end;
        args.push_back(text.substr(i, end - i));
        i = end;
        while (i < text.size() && blank(text[i])) ++i;
    }
    return args;
}

uint16_t exec_error(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return DOS_ERR_FILE_NOT_FOUND;
    case ENOEXEC:
        return DOS_ERR_BAD_FORMAT;
    case ENOMEM:
    case E2BIG:
        return DOS_ERR_NO_MEMORY;
    default:
        return DOS_ERR_ACCESS_DENIED;
    }
}

// The sysop's console is the child's while it runs, and comes back even when the start fails.
class ConsoleHandover {
public:
    explicit ConsoleHandover(Console *console) : console_(console) {
        if (console_) console_->suspend();
    }
    ~ConsoleHandover() {
        if (console_) console_->resume();
    }
    ConsoleHandover(const ConsoleHandover &) = delete;
    ConsoleHandover &operator=(const ConsoleHandover &) = delete;

private:
    Console *console_;
};

// Like system(3): while the child has the terminal, a Ctrl-C or Ctrl-\ typed there is the child's
// business, not ours. Only for the wait; the old dispositions come back afterwards. A SIGINT that another
// process sends (BBS software ending the door) still reaches the handler that was in place.
struct sigaction g_int_before {};

void on_wait_interrupt(int sig, siginfo_t *info, void *context) {
    if (info->si_code > 0) return; // from the kernel: typed at a terminal
    if (g_int_before.sa_flags & SA_SIGINFO)
        g_int_before.sa_sigaction(sig, info, context);
    else if (g_int_before.sa_handler != SIG_DFL && g_int_before.sa_handler != SIG_IGN)
        g_int_before.sa_handler(sig);
}

class KeyboardSignalsIgnored {
public:
    KeyboardSignalsIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGQUIT, &ignore, &old_quit_);
        struct sigaction sent_only {};
        sent_only.sa_sigaction = on_wait_interrupt;
        sent_only.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&sent_only.sa_mask);
        sigaction(SIGINT, &sent_only, &g_int_before);
    }
    ~KeyboardSignalsIgnored() {
        sigaction(SIGINT, &g_int_before, nullptr);
        sigaction(SIGQUIT, &old_quit_, nullptr);
    }
    KeyboardSignalsIgnored(const KeyboardSignalsIgnored &) = delete;
    KeyboardSignalsIgnored &operator=(const KeyboardSignalsIgnored &) = delete;

private:
    struct sigaction old_quit_ {};
};

int64_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The process group that a job-control shell left in the foreground of the terminal it shares with
// this process (a program the sysop started from it), or 0 when the foreground is this process's own.
pid_t foreground_job(int terminal) {
    if (terminal < 0) return 0;
    pid_t fg = tcgetpgrp(terminal);
    return fg > 0 && fg != getpgrp() ? fg : 0;
}

// Waits for the child, asking stop at the start and after each signal; once it says so, the child is
// hung up on, then killed: its whole process group when it has one of its own, else the child and the
// job it left in the foreground of the shared terminal. Signals are let in only inside the sleep, so
// that none comes between the question and the sleep unseen. A shared terminal's foreground is this
// process's again afterwards, when it was before the fork (a job-control shell makes itself the
// foreground and gives it back only when it ends by itself). False when there is no such child.
bool wait_for_child(pid_t pid, bool own_group, bool was_foreground, bool (*stop)(), int &status) {
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    int exited = int(syscall(SYS_pidfd_open, pid, 0));
    int shared = !own_group && isatty(STDIN_FILENO) ? STDIN_FILENO : -1;
    auto signal_child = [&](int sig) {
        if (own_group) return void(kill(-pid, sig));
        kill(pid, sig);
        if (pid_t job = foreground_job(shared)) kill(-job, sig);
    };
    int64_t kill_at = -1;
    bool killed = false;
    pid_t waited;
    while ((waited = waitpid(pid, &status, WNOHANG)) == 0 || (waited < 0 && errno == EINTR)) {
        if (kill_at < 0 && stop && stop()) {
            signal_child(SIGHUP);
            kill_at = monotonic_ms() + Dos::EXEC_STOP_MS;
        }
        int64_t wait_ms = exited < 0 ? 50 : -1; // without a pidfd, a look every 50 ms
        if (kill_at >= 0 && !killed) {
            int64_t left = kill_at - monotonic_ms();
            if (left <= 0) {
                signal_child(SIGKILL);
                killed = true;
            } else if (wait_ms < 0 || left < wait_ms) {
                wait_ms = left;
            }
        }
        timespec ts{time_t(wait_ms / 1000), long(wait_ms % 1000) * 1000000};
        pollfd fd{exited, POLLIN, 0};
        ppoll(&fd, exited < 0 ? 0 : 1, wait_ms < 0 ? nullptr : &ts, &before);
    }
    if (exited >= 0) ::close(exited);
    // With SIGTTOU held back, a process in the background may take the foreground.
    // (A foreground group that has died out reads as none at all.)
    if (was_foreground && tcgetpgrp(shared) != getpgrp()) tcsetpgrp(shared, getpgrp());
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return waited == pid;
}

// In the child between fork and exec: only async-signal-safe calls. terminal: the console's terminal for
// the child's standard input, output and error, or -1 to keep the machine's.
[[noreturn]] void start_child(const char *path, char *const argv[], char *const envp[], int report_fd,
                              int terminal) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (terminal >= 0) {
        // A session of its own: the attached terminal is not the machine's controlling terminal, and
        // reading it must not stop the child as a background job of whatever terminal that is.
        setsid();
        for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
            if (terminal == fd) fcntl(fd, F_SETFD, 0); // kept across the exec
            else dup2(terminal, fd);
        }
    }
    execve(path, argv, envp);
    int error = errno;
    ssize_t ignored = ::write(report_fd, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

} // namespace

void Dos::exec(pc_regs &r) {
    if (r.al() != DOS_EXEC_LOAD_AND_RUN) return dos_fail(r, DOS_ERR_BAD_FUNCTION);
    if (!r.ptr) return dos_fail(r, DOS_ERR_FILE_NOT_FOUND);
    const char *name = static_cast<const char *>(r.ptr);
    const uint8_t *tail =
        r.si == r.dx ? nullptr : static_cast<const uint8_t *>(r.ptr) + (int(r.si) - int(r.dx));

    // Everything the child needs is built before the fork: after it, the child may not allocate.
    std::string path = resolve(name, false);
    std::vector<std::string> args = arguments(path, tail_text(tail));
    std::vector<char *> argv;
    argv.push_back(path.data());
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = s_->environment;
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The child reports a failed exec through this pipe; it closes on a successful one.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return dos_fail(r, DOS_ERR_TOO_MANY_FILES);

    ConsoleHandover handover(m_.console());
    int terminal = m_.console() ? m_.console()->child_terminal() : -1;
    bool foreground = terminal < 0 && isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp();
    KeyboardSignalsIgnored quiet;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return dos_fail(r, DOS_ERR_NO_MEMORY);
    }
    if (pid == 0) start_child(path.c_str(), argv.data(), envp.data(), report[1], terminal);
    ::close(report[1]);

    int error = 0;
    ssize_t got;
    do got = ::read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);

    int status = 0;
    bool waited = wait_for_child(pid, terminal >= 0, foreground, exec_stop_, status);

    if (got == ssize_t(sizeof error)) return dos_fail(r, exec_error(error));
    if (!waited) return dos_fail(r, DOS_ERR_ACCESS_DENIED);
    if (WIFEXITED(status))
        s_->child_return = uint16_t((DOS_END_NORMAL << 8) | (WEXITSTATUS(status) & 0xFF));
    else
        s_->child_return = uint16_t((DOS_END_CTRL_C << 8) | (WTERMSIG(status) & 0xFF));
    r.ax = 0;
}

} // namespace pc
