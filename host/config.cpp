#include "host/config.h"

#include <cstdio>
#include <string_view>

#include "pc/clock.h"

namespace host {

namespace {

bool parse_memory(const std::string &value, size_t &bytes, std::string &error) {
    bool digits = !value.empty();
    for (char c : value) digits = digits && c >= '0' && c <= '9';
    unsigned long kib = 0;
    if (digits) {
        for (char c : value) {
            kib = kib * 10 + unsigned(c - '0');
            if (kib > MAX_MEMORY_KIB) {
                error = "VPC_MEMORY: at most " + std::to_string(MAX_MEMORY_KIB) + " KiB, got '" + value + "'";
                return false;
            }
        }
    }
    if (!digits || kib == 0) {
        error = "VPC_MEMORY: expected a number of KiB, got '" + value + "'";
        return false;
    }
    bytes = size_t(kib) * 1024;
    return true;
}

bool parse_clock(const std::string &value, Config &out, std::string &error) {
    if (value == "real") {
        out.virtual_clock = false;
        return true;
    }
    if (value == "virtual") {
        out.virtual_clock = true;
        out.virtual_start.reset();
        return true;
    }
    constexpr std::string_view VIRTUAL_AT = "virtual:";
    if (value.compare(0, VIRTUAL_AT.size(), VIRTUAL_AT) == 0) {
        pc::DateTime start;
        std::string when = value.substr(VIRTUAL_AT.size());
        int year = 0, n = 0;
        if (std::sscanf(when.c_str(), "%4d-%n", &year, &n) == 1 && n == 5 && (year < 1980 || year > 2099)) {
            error = "VPC_CLOCK: the year must be 1980 to 2099 (the years a PC's clock keeps), got '" + when + "'";
            return false;
        }
        if (!pc::parse_date_time(when.c_str(), start)) {
            error = "VPC_CLOCK: expected a date and time as YYYY-MM-DDTHH:MM:SS, got '" + when + "'";
            return false;
        }
        out.virtual_clock = true;
        out.virtual_start = start;
        return true;
    }
    error = "VPC_CLOCK: expected real, virtual or virtual:YYYY-MM-DDTHH:MM:SS, got '" + value + "'";
    return false;
}

} // namespace

bool parse_config(const EnvReader &env, bool interactive, Config &out, std::string &error) {
    Config config;
    auto get = [&](const char *name) -> std::optional<std::string> {
        const char *v = env(name);
        if (!v || !*v) return std::nullopt;
        return std::string(v);
    };

    for (int i = 0; i < 4; ++i) {
        std::string name = "VPC_COM" + std::to_string(i + 1);
        if (auto v = get(name.c_str())) {
            std::string why;
            if (!parse_line_spec(*v, config.com[size_t(i)], why)) {
                error = name + ": " + why;
                return false;
            }
        }
    }

    // A caller on standard input and output owns the terminal: the sysop cannot share it.
    int stdio_port = 0;
    for (size_t i = 0; i < 4 && !stdio_port; ++i)
        if (config.com[i].kind == LineKind::Stdio) stdio_port = int(i) + 1;
    config.console = interactive && !stdio_port ? ConsoleKind::Tty : ConsoleKind::None;
    if (auto v = get("VPC_CONSOLE")) {
        constexpr std::string_view SOCKET = "socket:";
        if (*v == "tty") {
            if (stdio_port) {
                error = "VPC_CONSOLE: tty cannot share the terminal with the caller on VPC_COM" +
                        std::to_string(stdio_port) + "=stdio (write none, or socket:PATH)";
                return false;
            }
            config.console = ConsoleKind::Tty;
        } else if (*v == "none") {
            config.console = ConsoleKind::None;
        } else if (v->compare(0, SOCKET.size(), SOCKET) == 0 && v->size() > SOCKET.size()) {
            config.console = ConsoleKind::Socket;
            config.console_path = v->substr(SOCKET.size());
        } else {
            error = "VPC_CONSOLE: expected tty, none or socket:PATH, got '" + *v + "'";
            return false;
        }
    }

    if (auto v = get("VPC_SCREEN_DUMP")) config.screen_dump = *v;
    if (auto v = get("VPC_TRACE")) config.trace = *v;

    if (auto v = get("VPC_MEMORY"))
        if (!parse_memory(*v, config.memory_limit, error)) return false;

    if (auto v = get("VPC_CLOCK"))
        if (!parse_clock(*v, config, error)) return false;

    out = config;
    return true;
}

} // namespace host
