#include "host/config.h"

#include <cctype>
#include <string_view>

#include "pc/clock.h"

namespace host {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char &c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool parse_uart_model(std::string_view name, pc::UartModel &model) {
    std::string n = lower(name);
    if (n == "8250") model = pc::UartModel::U8250;
    else if (n == "16450") model = pc::UartModel::U16450;
    else if (n == "16550a") model = pc::UartModel::U16550A;
    else return false;
    return true;
}

bool parse_line(std::string_view line, ComConfig &out, std::string &error) {
    if (line == "none") {
        out.kind = ComKind::None;
        return true;
    }
    error = "expected none, got '" + std::string(line) + "'";
    return false;
}

bool parse_option(std::string_view option, ComConfig &out, std::string &error) {
    if (option == "telnet") {
        out.telnet = true;
        return true;
    }
    constexpr std::string_view UART = "uart=";
    if (option.substr(0, UART.size()) == UART) {
        if (parse_uart_model(option.substr(UART.size()), out.uart)) return true;
        error = "expected uart=8250, uart=16450 or uart=16550a, got '" + std::string(option) + "'";
        return false;
    }
    error = "unknown option '" + std::string(option) + "' (expected telnet or uart=MODEL)";
    return false;
}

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

bool parse_com(const std::string &value, ComConfig &out, std::string &error) {
    ComConfig com;
    std::string_view rest(value);
    size_t comma = rest.find(',');
    if (!parse_line(rest.substr(0, comma), com, error)) return false;
    while (comma != std::string_view::npos) {
        rest = rest.substr(comma + 1);
        comma = rest.find(',');
        if (!parse_option(rest.substr(0, comma), com, error)) return false;
    }
    out = com;
    return true;
}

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
            if (!parse_com(*v, config.com[size_t(i)], why)) {
                error = name + ": " + why;
                return false;
            }
        }
    }

    config.console = interactive ? ConsoleKind::Tty : ConsoleKind::None;
    if (auto v = get("VPC_CONSOLE")) {
        if (*v == "tty") {
            config.console = ConsoleKind::Tty;
        } else if (*v == "none") {
            config.console = ConsoleKind::None;
        } else {
            error = "VPC_CONSOLE: expected tty or none, got '" + *v + "'";
            return false;
        }
    }

    if (auto v = get("VPC_SCREEN_DUMP")) config.screen_dump = *v;

    if (auto v = get("VPC_MEMORY"))
        if (!parse_memory(*v, config.memory_limit, error)) return false;

    if (auto v = get("VPC_CLOCK"))
        if (!parse_clock(*v, config, error)) return false;

    out = config;
    return true;
}

} // namespace host
