// The host's configuration: environment variables only, so that the program's own command line stays
// exactly what the BBS passes it.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "host/lines/line_spec.h"
#include "pc/time.h"
#include "pc/uart.h"

namespace host {

// tty: this terminal; none: the page in memory only; socket: the page in memory, lent over a Unix
// socket (console_path) to vpc-attach.
enum class ConsoleKind { Tty, None, Socket };

struct Config {
    std::array<LineSpec, 4> com; // VPC_COM1 to VPC_COM4
    ConsoleKind console = ConsoleKind::None;
    std::string console_path; // socket: where it listens
    std::string screen_dump;  // empty: none
    std::string trace;        // VPC_TRACE: where port accesses and interrupts are written; empty: nowhere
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
// (the console's default, unless a port's line is stdio: the terminal is then the caller's, and the
// console defaults to none). A variable set to the empty string counts as not set. On error, error is a
// message that starts with the variable's name.
bool parse_config(const EnvReader &env, bool interactive, Config &out, std::string &error);

} // namespace host
