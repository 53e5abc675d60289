#include "host/hangup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/lines/lines.h"

namespace host {

namespace {

int g_pipe[2] = {-1, -1};
struct sigaction g_previous;

void on_hangup(int) {
    int saved = errno;
    char b = 1;
    [[maybe_unused]] ssize_t n = write(g_pipe[1], &b, 1);
    errno = saved;
}

} // namespace

bool HangupSignal::install(std::string &error) {
    if (pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("hang-up signal: ") + std::strerror(errno);
        return false;
    }
    struct sigaction sa {};
    sa.sa_handler = on_hangup;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &sa, &g_previous);
    installed_ = true;
    return true;
}

HangupSignal::~HangupSignal() {
    if (!installed_) return;
    sigaction(SIGHUP, &g_previous, nullptr);
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void HangupSignal::add_pollfds(std::vector<pollfd> &fds) {
    if (installed_) fds.push_back({g_pipe[0], POLLIN, 0});
}

void HangupSignal::host_io() {
    if (!installed_) return;
    char buf[16];
    bool seen = false;
    while (read(g_pipe[0], buf, sizeof buf) > 0) seen = true;
    if (seen) hang_up_all_lines();
}

} // namespace host
