// What the program and the guard make of the signal dispositions and the mask the BBS started them with.
// Each case runs in a child of its own, so that the test program's signals stay as they were.

#include "host/guard.h"
#include "host/hangup.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

bool ignored(int sig) {
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    return now.sa_handler == SIG_IGN && !(now.sa_flags & SA_SIGINFO);
}

bool caught(int sig) {
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    return (now.sa_flags & SA_SIGINFO) != 0;
}

bool blocked(int sig) {
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, sig) == 1;
}

// Runs body in a child: "" when it found everything as expected, else what it found wrong.
std::string in_child(std::string (*body)()) {
    int p[2];
    if (pipe(p) != 0) return "pipe";
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        std::string wrong = body();
        [[maybe_unused]] ssize_t n = write(p[1], wrong.data(), wrong.size());
        _exit(0);
    }
    close(p[1]);
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return "the child died of signal " + std::to_string(WTERMSIG(status));
    return got;
}

// The BBS's start: SIGUSR1, SIGPIPE, one real-time signal, SIGHUP and SIGTERM ignored; SIGUSR2 blocked.
void as_the_bbs_left_them() {
    for (int sig : {SIGUSR1, SIGPIPE, SIGRTMIN + 2, SIGHUP, SIGTERM}) signal(sig, SIG_IGN);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGUSR2);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
}

std::string expected_after_taking() {
    std::string wrong;
    for (int sig : {SIGUSR1, SIGPIPE, SIGRTMIN + 2})
        if (!ignored(sig)) wrong += "signal " + std::to_string(sig) + " no longer ignored; ";
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGALRM, SIGRTMIN + 3})
        if (!caught(sig)) wrong += "signal " + std::to_string(sig) + " not caught; ";
    if (!blocked(SIGUSR2)) wrong += "the mask given lost SIGUSR2; ";
    if (blocked(SIGHUP) || blocked(SIGTERM)) wrong += "the mask left more blocked than given; ";
    return wrong;
}

TEST(Signals, ProgramKeepsWhatTheBbsIgnoredButItsOwnThreeAndTheMask) {
    EXPECT_EQ(in_child([]() -> std::string {
                  host::remove_bbs_signals(); // what an earlier test in this process installed
                  as_the_bbs_left_them();
                  std::string error;
                  if (!host::install_bbs_signals(error)) return "install: " + error;
                  std::string wrong = expected_after_taking();
                  host::remove_bbs_signals();
                  for (int sig : {SIGUSR1, SIGPIPE, SIGRTMIN + 2, SIGHUP, SIGTERM})
                      if (!ignored(sig)) wrong += "signal " + std::to_string(sig) + " not given back; ";
                  return wrong;
              }),
              "");
}

TEST(Signals, GuardKeepsWhatTheBbsIgnoredButItsOwnThreeAndTheMask) {
    EXPECT_EQ(in_child([]() -> std::string {
                  as_the_bbs_left_them();
                  host::guard_catch_signals();
                  return expected_after_taking();
              }),
              "");
}

} // namespace
