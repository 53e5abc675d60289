#include "host/say.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace host {

namespace {
SaySink sink_ = nullptr;
}

void set_say_sink(SaySink sink) { sink_ = sink; }

void write_all_quietly(int fd, const char *data, unsigned long size) {
    // A reader that has gone would raise SIGPIPE: it is held back for the write and, when the write
    // raised it, taken off again, so that only a SIGPIPE sent by someone else keeps its meaning.
    sigset_t pipe_only, before;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
    sigset_t pending;
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0 && errno == EPIPE && !was_pending) {
                const timespec now{0, 0};
                sigtimedwait(&pipe_only, nullptr, &now);
            }
            break;
        }
        data += n;
        size -= static_cast<unsigned long>(n);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void say(const char *format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) return;
    size_t len = std::strlen(line);
    if (sink_) {
        sink_(line);
        return;
    }
    line[len] = '\n';
    write_all_quietly(STDERR_FILENO, line, len + 1);
}

} // namespace host
