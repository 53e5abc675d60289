#include "host/lines/lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "host/say.h"

namespace host {

namespace {

constexpr int GIVE_UP_CHECK_MS = 100;
const char GAVE_UP[] = "the wait for the caller was ended by a signal";

std::unique_ptr<pc::Line> open_stream(const LineSpec &spec, std::string &error, const std::string &port_name,
                                      bool (*give_up)(), int *kept) {
    auto keep = [kept](int fd) {
        if (kept) *kept = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        return fd;
    };
    switch (spec.kind) {
    case LineKind::None: return std::make_unique<pc::NullLine>();
    case LineKind::Listen: {
        Listener listener;
        if (!listener.open(spec.host, spec.port, error)) return nullptr;
        int fd;
        while ((fd = listener.accept_caller(give_up ? GIVE_UP_CHECK_MS : -1, error)) < 0) {
            if (!error.empty()) return nullptr;
            if (!give_up || give_up()) {
                error = GAVE_UP;
                return nullptr;
            }
        }
        return socket_line(keep(fd));
    }
    case LineKind::Connect: {
        int fd = connect_to(spec.host, spec.port, error);
        if (fd < 0) return nullptr;
        return socket_line(keep(fd));
    }
    case LineKind::Fd: return descriptor_line(spec.fd, error);
    case LineKind::Stdio: return stdio_line(STDIN_FILENO, STDOUT_FILENO, error);
    case LineKind::Pty: {
        auto line = PtyLine::create(error);
        if (!line) return nullptr;
        say("%s: caller pty %s", port_name.c_str(), line->slave_name().c_str());
        while (!line->wait_for_caller(give_up ? GIVE_UP_CHECK_MS : -1)) {
            if (give_up && give_up()) {
                error = GAVE_UP;
                return nullptr;
            }
        }
        return line;
    }
    case LineKind::Tty: return TtyLine::open(spec.path, error);
    }
    error = "unknown line kind";
    return nullptr;
}

} // namespace

std::unique_ptr<pc::Line> open_line(const LineSpec &spec, std::string &error, const std::string &port_name,
                                    bool (*give_up)(), int *kept) {
    if (kept) *kept = -1;
    std::unique_ptr<pc::Line> line = open_stream(spec, error, port_name, give_up, kept);
    if (line && spec.telnet && spec.kind != LineKind::None) line = std::make_unique<TelnetLine>(std::move(line));
    // Outside the telnet layer: the glyphs are encoded first, then telnet frames what they became.
    if (line && spec.utf8 && spec.kind != LineKind::None) line = std::make_unique<Utf8Line>(std::move(line));
    return line;
}

} // namespace host
