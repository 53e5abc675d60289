#include "host/lines/line_spec.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <climits>
#include <string_view>
#include <vector>

namespace host {

namespace {

// Kinds and options are matched whatever their case; paths and host names keep theirs.
std::string lower(std::string_view s) {
    std::string r(s);
    for (char &c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// What a message shows of a piece the sysop wrote: quoted, with controls and long runs cut down so that
// a stray byte cannot disturb the terminal the message lands on.
std::string shown(std::string_view s) {
    std::string r = "'";
    size_t n = 0;
    for (unsigned char c : s) {
        if (++n > 40) {
            r += "...";
            break;
        }
        if (c < 0x20 || c == 0x7F) {
            static const char hex[] = "0123456789ABCDEF";
            r += "\\x";
            r += hex[c >> 4];
            r += hex[c & 15];
        } else {
            r += char(c);
        }
    }
    return r + "'";
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A decimal number of at most max, digits only (no sign, no spaces).
bool parse_decimal(std::string_view s, long max, long &value) {
    if (!all_digits(s)) return false;
    long v = 0;
    for (char c : s) {
        v = v * 10 + (c - '0');
        if (v > max) return false;
    }
    value = v;
    return true;
}

bool has_control(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

bool parse_port(std::string_view s, uint16_t &port, std::string &error) {
    long v = 0;
    if (s.empty()) {
        error = "the port number is missing";
        return false;
    }
    if (!all_digits(s)) {
        error = "port " + shown(s) + " is not a number";
        return false;
    }
    if (!parse_decimal(s, 65535, v) || v < 1) {
        error = "port " + shown(s) + " is out of range (1 to 65535)";
        return false;
    }
    port = uint16_t(v);
    return true;
}

bool valid_host_name(std::string_view s) {
    if (s.empty() || s.size() > 253) return false;
    size_t label = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '.') {
            if (label == 0) return false; // empty label
            label = 0;
            continue;
        }
        bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
        if (!ok || ++label > 63) return false;
        if (c == '-' && label == 1) return false;
    }
    return true;
}

bool looks_numeric_ipv4(std::string_view s) {
    for (char c : s)
        if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
    return !s.empty();
}

// ADDR:PORT, with ADDR an IPv4 address, a bracketed IPv6 address or a host name.
bool parse_endpoint(std::string_view kind, std::string_view s, LineSpec &spec, std::string &error) {
    if (s.empty()) {
        error = std::string(kind) + " needs ADDR:PORT, as " + std::string(kind) + ":127.0.0.1:2323";
        return false;
    }
    std::string_view addr, port;
    if (s.front() == '[') {
        size_t close = s.find(']');
        if (close == std::string_view::npos) {
            error = "the IPv6 address " + shown(s) + " has no closing ']'";
            return false;
        }
        addr = s.substr(1, close - 1);
        std::string_view rest = s.substr(close + 1);
        if (rest.empty() || rest.front() != ':') {
            error = std::string(kind) + " needs a port after " + shown(s.substr(0, close + 1)) + ", as [::1]:2323";
            return false;
        }
        port = rest.substr(1);
        // A zone (fe80::1%eth0) is allowed; inet_pton does not know zones, so it checks the part before it.
        std::string_view bare = addr.substr(0, addr.find('%'));
        std::string zone = addr.size() > bare.size() ? std::string(addr.substr(bare.size() + 1)) : "";
        in6_addr a6;
        if (addr.size() > bare.size() && (zone.empty() || !valid_host_name(zone))) {
            error = "bad IPv6 zone in " + shown(addr);
            return false;
        }
        if (inet_pton(AF_INET6, std::string(bare).c_str(), &a6) != 1) {
            error = shown(addr) + " is not an IPv6 address";
            return false;
        }
    } else {
        size_t colon = s.rfind(':');
        if (colon == std::string_view::npos) {
            error = std::string(kind) + " needs ADDR:PORT, but " + shown(s) + " has no port";
            return false;
        }
        addr = s.substr(0, colon);
        port = s.substr(colon + 1);
        if (addr.find(':') != std::string_view::npos) {
            error = "an IPv6 address goes in brackets, as [::1]:2323 (got " + shown(s) + ")";
            return false;
        }
        if (addr.empty()) {
            error = "the address before " + shown(s) +
                    " is missing (write 0.0.0.0 to take connections on every "
                    "interface)";
            return false;
        }
        if (looks_numeric_ipv4(addr)) {
            in_addr a4;
            if (inet_pton(AF_INET, std::string(addr).c_str(), &a4) != 1) {
                error = shown(addr) + " is not an IPv4 address";
                return false;
            }
        } else if (!valid_host_name(addr)) {
            error = shown(addr) + " is not a host name or address";
            return false;
        }
    }
    if (!parse_port(port, spec.port, error)) return false;
    spec.host = std::string(addr);
    return true;
}

bool parse_option(std::string_view opt, LineSpec &spec, std::string &error) {
    if (opt.empty()) {
        error = "empty option (two commas, or a comma at the end)";
        return false;
    }
    std::string name = lower(opt.substr(0, opt.find('=')));
    if (name == "telnet" && opt.find('=') == std::string_view::npos) {
        if (spec.telnet) {
            error = "telnet is given twice";
            return false;
        }
        spec.telnet = true;
        return true;
    }
    if (name == "utf8" && opt.find('=') == std::string_view::npos) {
        if (spec.utf8) {
            error = "utf8 is given twice";
            return false;
        }
        spec.utf8 = true;
        return true;
    }
    if (name == "uart") {
        if (opt.find('=') == std::string_view::npos) {
            error = "uart needs a model: uart=8250, uart=16450 or uart=16550a";
            return false;
        }
        if (spec.uart_given) {
            error = "uart is given twice";
            return false;
        }
        std::string model = lower(opt.substr(opt.find('=') + 1));
        if (model == "8250") spec.uart = pc::UartModel::U8250;
        else if (model == "16450") spec.uart = pc::UartModel::U16450;
        else if (model == "16550a") spec.uart = pc::UartModel::U16550A;
        else {
            error = "unknown UART model " + shown(opt.substr(opt.find('=') + 1)) + " (8250, 16450 or 16550a)";
            return false;
        }
        spec.uart_given = true;
        return true;
    }
    if (name == "baud") {
        if (opt.find('=') == std::string_view::npos) {
            error = "baud needs a rate, as baud=19200";
            return false;
        }
        if (spec.baud) {
            error = "baud is given twice";
            return false;
        }
        std::string_view rate = opt.substr(opt.find('=') + 1);
        long v = 0;
        if (!all_digits(rate)) {
            error = "baud rate " + shown(rate) + " is not a number";
            return false;
        }
        // The divisor latch holds 115200 / rate: a rate the UART's clock cannot make is refused.
        if (!parse_decimal(rate, pc::UART_CLOCK_BAUD, v) || v < 2 || pc::UART_CLOCK_BAUD % unsigned(v) != 0) {
            error = "baud rate " + shown(rate) +
                    " does not divide 115200 (as 2400, 9600, 19200, 38400, 57600 or "
                    "115200)";
            return false;
        }
        spec.baud = unsigned(v);
        return true;
    }
    error = "unknown option " + shown(opt) + " (options are telnet, utf8, uart=8250|16450|16550a and baud=N)";
    return false;
}

} // namespace

const char *line_kind_name(LineKind kind) {
    switch (kind) {
    case LineKind::None: return "none";
    case LineKind::Listen: return "listen";
    case LineKind::Connect: return "connect";
    case LineKind::Fd: return "fd";
    case LineKind::Stdio: return "stdio";
    case LineKind::Pty: return "pty";
    case LineKind::Tty: return "tty";
    }
    return "none";
}

bool parse_line_spec(const std::string &value, LineSpec &out, std::string &error) {
    std::string_view v(value);
    if (v.empty()) {
        error = "empty value (write none, listen:ADDR:PORT, connect:ADDR:PORT, fd:N, stdio, pty or tty:PATH)";
        return false;
    }
    // Options start at the first comma: a path or a host name never holds one.
    size_t comma = v.find(',');
    std::string_view main = v.substr(0, comma);
    std::vector<std::string_view> options;
    while (comma != std::string_view::npos) {
        size_t next = v.find(',', comma + 1);
        options.push_back(
            v.substr(comma + 1, next == std::string_view::npos ? std::string_view::npos : next - comma - 1));
        comma = next;
    }

    LineSpec spec;
    size_t colon = main.find(':');
    std::string kind = lower(main.substr(0, colon));
    std::string_view arg = colon == std::string_view::npos ? std::string_view() : main.substr(colon + 1);
    bool has_arg = colon != std::string_view::npos;

    if (kind == "none" || kind == "stdio" || kind == "pty") {
        spec.kind = kind == "none" ? LineKind::None : kind == "stdio" ? LineKind::Stdio : LineKind::Pty;
        if (has_arg) {
            error = kind + " takes nothing after it (got " + shown(main) + ")";
            return false;
        }
    } else if (kind == "listen" || kind == "connect") {
        spec.kind = kind == "listen" ? LineKind::Listen : LineKind::Connect;
        if (!parse_endpoint(kind, arg, spec, error)) return false;
    } else if (kind == "fd") {
        spec.kind = LineKind::Fd;
        long n = 0;
        if (!has_arg || arg.empty()) {
            error = "fd needs a descriptor number, as fd:3";
            return false;
        }
        if (!all_digits(arg) || !parse_decimal(arg, INT_MAX, n)) {
            error = "descriptor " + shown(arg) + " is not a number from 0 up";
            return false;
        }
        spec.fd = int(n);
    } else if (kind == "tty") {
        spec.kind = LineKind::Tty;
        if (!has_arg || arg.empty()) {
            error = "tty needs a device path, as tty:/dev/ttyS0";
            return false;
        }
        if (has_control(arg)) {
            error = "the device path " + shown(arg) + " holds control characters";
            return false;
        }
        spec.path = std::string(arg);
    } else {
        error = "unknown line " + shown(main) +
                " (write none, listen:ADDR:PORT, connect:ADDR:PORT, fd:N, stdio, pty or tty:PATH)";
        return false;
    }

    for (std::string_view opt : options)
        if (!parse_option(opt, spec, error)) return false;
    if (spec.kind == LineKind::None && (spec.telnet || spec.utf8)) {
        error = std::string(spec.telnet ? "telnet" : "utf8") + " needs a stream to speak on; none has no stream";
        return false;
    }
    out = spec;
    return true;
}

std::string format_line_spec(const LineSpec &spec) {
    std::string r = line_kind_name(spec.kind);
    switch (spec.kind) {
    case LineKind::Listen:
    case LineKind::Connect:
        r += ':';
        if (spec.host.find(':') != std::string::npos) {
            r += '[';
            r += spec.host;
            r += ']';
        } else {
            r += spec.host;
        }
        r += ':';
        r += std::to_string(spec.port);
        break;
    case LineKind::Fd:
        r += ':';
        r += std::to_string(spec.fd);
        break;
    case LineKind::Tty:
        r += ':';
        r += spec.path;
        break;
    default: break;
    }
    if (spec.telnet) r += ",telnet";
    if (spec.utf8) r += ",utf8";
    if (spec.uart_given) {
        r += ",uart=";
        r += spec.uart == pc::UartModel::U8250 ? "8250" : spec.uart == pc::UartModel::U16450 ? "16450" : "16550a";
    }
    if (spec.baud) r += ",baud=" + std::to_string(spec.baud);
    return r;
}

} // namespace host
