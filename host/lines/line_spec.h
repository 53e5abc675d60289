// What the sysop plugs into a COM port, as written in VPC_COM1 to VPC_COM4:
//
//   none | listen:ADDR:PORT | connect:ADDR:PORT | fd:N | stdio | pty | tty:PATH
//
// followed by options after commas: "telnet" (speak telnet on the stream), "utf8" (the PC's character set
// sent as UTF-8), "uart=8250|16450|16550a" and "baud=N" (the speed at which the BBS left the port: N
// divides 115200).
// ADDR is an IPv4 address, an IPv6 address in brackets ([::1]) or a host name; PORT is 1 to 65535.
#pragma once

#include <cstdint>
#include <string>

#include "pc/uart.h"

namespace host {

enum class LineKind { None, Listen, Connect, Fd, Stdio, Pty, Tty };

struct LineSpec {
    LineKind kind = LineKind::None;
    std::string host;  // listen, connect: the address as written, IPv6 without its brackets
    uint16_t port = 0; // listen, connect
    int fd = -1;       // fd
    std::string path;  // tty
    bool telnet = false;
    bool utf8 = false;
    pc::UartModel uart = pc::UartModel::U16550A;
    bool uart_given = false; // whether the value named the model (else the default above)
    unsigned baud = 0;       // the port's divisor preset to 115200 / baud; 0: not given (38400)
};

// Parses a line value. On failure returns false, leaves out unchanged and says in error what is wrong
// (without the variable's name, which the caller puts in front).
bool parse_line_spec(const std::string &value, LineSpec &out, std::string &error);

// The value written back in the form parse_line_spec reads (options in a fixed order).
std::string format_line_spec(const LineSpec &spec);

// "none", "listen", ... as the value names the kind.
const char *line_kind_name(LineKind kind);

} // namespace host
