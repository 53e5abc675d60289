// Driving a host line the way the machine does, without a machine: poll its descriptors, serve them,
// take what arrived. Every wait is bounded in rounds and in time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "pc/line.h"

namespace lines_test {

constexpr int WAIT_MS = 3000;

// Bytes written as a literal, NULs included.
template <size_t N> std::string bytes(const char (&s)[N]) { return std::string(s, N - 1); }

// Serves the line until done() holds; false when it does not within timeout_ms.
template <class Done> bool serve_until(pc::Line &line, Done done, int timeout_ms = WAIT_MS) {
    auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 100000; ++round) {
        line.host_io();
        if (done()) return true;
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (spent.count() >= timeout_ms) return false;
        std::vector<pollfd> fds;
        line.add_pollfds(fds);
        poll(fds.empty() ? nullptr : fds.data(), nfds_t(fds.size()), 10);
    }
    return false;
}

// Everything the line has for the UART now, as a receiver that asks once per character time would get
// it; busy the number of times a character time went by with nothing for the port.
inline std::string take(pc::Line &line, size_t *busy = nullptr) {
    std::string s;
    for (size_t rounds = 0; rounds < 4000000; ++rounds) {
        int b = line.receive(0);
        if (b == pc::LINE_BUSY) {
            if (busy) ++*busy;
            continue;
        }
        if (b < 0) break;
        s += char(b);
    }
    return s;
}

// Serves the line until n bytes came through (or the time ran out), and returns them.
inline std::string receive_bytes(pc::Line &line, size_t n, int timeout_ms = WAIT_MS) {
    std::string s;
    serve_until(
        line,
        [&] {
            s += take(line);
            return s.size() >= n;
        },
        timeout_ms);
    return s;
}

inline void send_text(pc::Line &line, const std::string &s) {
    for (unsigned char c : s) line.send(c);
}

// Reads from the far end's descriptor until n bytes came, end of file, or the time ran out.
inline std::string read_peer(int fd, size_t n, int timeout_ms = WAIT_MS, bool *eof = nullptr) {
    std::string s;
    auto start = std::chrono::steady_clock::now();
    if (eof) *eof = false;
    while (s.size() < n) {
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        int left = timeout_ms - int(spent.count());
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) continue;
        char buf[4096];
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r > 0) {
            s.append(buf, size_t(r));
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
            if (eof) *eof = true;
            break;
        }
    }
    return s;
}

// Whether the far end sees the stream end within the time (data before the end is skipped).
inline bool peer_sees_end(int fd, int timeout_ms = WAIT_MS) {
    bool eof = false;
    read_peer(fd, size_t(-1), timeout_ms, &eof);
    return eof;
}

inline void write_all(int fd, const std::string &s) {
    size_t done = 0;
    for (int tries = 0; done < s.size() && tries < 10000; ++tries) {
        ssize_t w = ::write(fd, s.data() + done, s.size() - done);
        if (w > 0) {
            done += size_t(w);
        } else {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 10);
        }
    }
}

} // namespace lines_test
