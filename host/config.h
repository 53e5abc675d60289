// The host's configuration: environment variables only, so that the program's own command line stays
// exactly what the BBS passes it.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "pc/time.h"
#include "pc/uart.h"

namespace host {

// What is plugged into a COM port.
enum class ComKind {
    None, // nothing: no carrier
};

struct ComConfig {
    ComKind kind = ComKind::None;
    // The line's own words, as each kind needs them: an address and port, a descriptor, a device path.
    std::string address;
    std::string port;
    std::string path;
    int fd = -1;
    // Options after a comma.
    pc::UartModel uart = pc::UartModel::U16550A;
    bool telnet = false;
};

// One VPC_COMn value ("none", options after commas: "uart=8250|16450|16550a", "telnet"). On error,
// error says what is wrong without the variable's name.
bool parse_com(const std::string &value, ComConfig &out, std::string &error);

enum class ConsoleKind { Tty, None };

struct Config {
    std::array<ComConfig, 4> com;
    ConsoleKind console = ConsoleKind::None;
    std::string screen_dump; // empty: none
    size_t memory_limit = 600 * 1024;
    bool virtual_clock = false;
    // Where the virtual clock starts; unset: the host's local date and time at start-up.
    std::optional<pc::DateTime> virtual_start;
};

// The largest heap VPC_MEMORY accepts, in KiB.
constexpr unsigned long MAX_MEMORY_KIB = 1024 * 1024;

// Reads a variable: its value, or nullptr when it is not set.
using EnvReader = std::function<const char *(const char *name)>;

// The configuration from the variables. interactive: standard input and output are both terminals
// (the console's default). A variable set to the empty string counts as not set. On error, error is a
// message that starts with the variable's name.
bool parse_config(const EnvReader &env, bool interactive, Config &out, std::string &error);

} // namespace host
