#include "host/sys.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace host {

void Fd::reset(int fd) {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

bool make_pipe(Fd &read_end, Fd &write_end, int flags) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | flags) != 0) return false;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return true;
}

uint64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}

int64_t monotonic_ms() { return int64_t(monotonic_ns() / 1'000'000u); }

ssize_t write_no_sigpipe(int fd, const void *data, size_t size) {
    sigset_t pipe_only, before, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t n = ::write(fd, data, size);
    int error = errno;
    if (n < 0 && error == EPIPE && !was_pending) {
        const timespec now{0, 0};
        sigtimedwait(&pipe_only, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return n;
}

bool write_all(int fd, const void *data, size_t size, int stall_ms) {
    auto *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write_no_sigpipe(fd, p, size);
        if (n > 0) {
            p += n;
            size -= size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && stall_ms > 0) {
            pollfd out{fd, POLLOUT, 0};
            if (poll(&out, 1, stall_ms) <= 0) return false;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace host
