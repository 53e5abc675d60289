// Small pieces of the host's system interface that every host file needs: a descriptor that closes
// itself, the monotonic clock, and a write that puts a whole buffer out.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace host {

// A descriptor this object owns: closed when the object goes or is given another. -1 is none.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd &&other) noexcept : fd_(other.release()) {}
    Fd &operator=(Fd &&other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // The descriptor, no longer owned here.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held, if any, and owns fd instead.
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// A pipe whose ends are close-on-exec (with flags such as O_NONBLOCK added); false with errno set when
// none could be made, the ends then left as they were.
bool make_pipe(Fd &read_end, Fd &write_end, int flags = 0);

// The monotonic clock: nanoseconds and milliseconds from an arbitrary start, never going back.
uint64_t monotonic_ns();
int64_t monotonic_ms();

// One write, with the SIGPIPE that a reader gone would raise held back and taken off again (the write
// fails with EPIPE instead), so that only a SIGPIPE sent by someone else keeps its meaning.
ssize_t write_no_sigpipe(int fd, const void *data, size_t size);

// The whole buffer, write after write: an interrupted write is tried again, and a descriptor that takes
// nothing for now (non-blocking) is waited for up to stall_ms each time (0: not at all). A reader gone
// is a failed write, not a SIGPIPE. False when the descriptor did not take all of it.
bool write_all(int fd, const void *data, size_t size, int stall_ms = 0);

} // namespace host
