#include "host/lines/lines.h"

#include <unistd.h>

#include <cstdio>

namespace host {

namespace {

std::unique_ptr<pc::Line> open_stream(const LineSpec &spec, std::string &error, const std::string &port_name) {
    switch (spec.kind) {
    case LineKind::None: return std::make_unique<pc::NullLine>();
    case LineKind::Listen: {
        Listener listener;
        if (!listener.open(spec.host, spec.port, error)) return nullptr;
        int fd = listener.accept_caller(-1, error);
        if (fd < 0) return nullptr;
        return socket_line(fd);
    }
    case LineKind::Connect: {
        int fd = connect_to(spec.host, spec.port, error);
        if (fd < 0) return nullptr;
        return socket_line(fd);
    }
    case LineKind::Fd: return descriptor_line(spec.fd, error);
    case LineKind::Stdio: return stdio_line(STDIN_FILENO, STDOUT_FILENO, error);
    case LineKind::Pty: {
        auto line = PtyLine::create(error);
        if (!line) return nullptr;
        std::fprintf(stderr, "%s: caller pty %s\n", port_name.c_str(), line->slave_name().c_str());
        std::fflush(stderr);
        line->wait_for_caller(-1);
        return line;
    }
    case LineKind::Tty: return TtyLine::open(spec.path, error);
    }
    error = "unknown line kind";
    return nullptr;
}

} // namespace

std::unique_ptr<pc::Line> open_line(const LineSpec &spec, std::string &error, const std::string &port_name) {
    std::unique_ptr<pc::Line> line = open_stream(spec, error, port_name);
    if (line && spec.telnet && spec.kind != LineKind::None) line = std::make_unique<TelnetLine>(std::move(line));
    return line;
}

} // namespace host
