// The values a sysop writes in VPC_COM1..VPC_COM4: what each good one means, and what the message says
// about each bad one.
#include <gtest/gtest.h>

#include <string>

#include "host/lines/line_spec.h"

namespace {

using host::LineKind;
using host::LineSpec;
using host::parse_line_spec;

struct Good {
    const char *value;
    LineKind kind;
    const char *host; // or path
    int number;       // port or fd
    bool telnet;
    pc::UartModel uart;
    const char *canonical;
};

const Good GOOD[] = {
    {"none", LineKind::None, "", 0, false, pc::UartModel::U16550A, "none"},
    {"none,uart=8250", LineKind::None, "", 0, false, pc::UartModel::U8250, "none,uart=8250"},
    {"listen:127.0.0.1:2323", LineKind::Listen, "127.0.0.1", 2323, false, pc::UartModel::U16550A,
     "listen:127.0.0.1:2323"},
    {"listen:127.0.0.1:2323,telnet", LineKind::Listen, "127.0.0.1", 2323, true, pc::UartModel::U16550A,
     "listen:127.0.0.1:2323,telnet"},
    {"listen:0.0.0.0:1", LineKind::Listen, "0.0.0.0", 1, false, pc::UartModel::U16550A, "listen:0.0.0.0:1"},
    {"listen:[::1]:65535", LineKind::Listen, "::1", 65535, false, pc::UartModel::U16550A, "listen:[::1]:65535"},
    {"listen:[::]:23,uart=16450,telnet", LineKind::Listen, "::", 23, true, pc::UartModel::U16450,
     "listen:[::]:23,telnet,uart=16450"},
    {"listen:[fe80::1%lo]:23", LineKind::Listen, "fe80::1%lo", 23, false, pc::UartModel::U16550A,
     "listen:[fe80::1%lo]:23"},
    {"connect:localhost:23", LineKind::Connect, "localhost", 23, false, pc::UartModel::U16550A, "connect:localhost:23"},
    {"connect:bbs-node_2.example.org:0023", LineKind::Connect, "bbs-node_2.example.org", 23, false,
     pc::UartModel::U16550A, "connect:bbs-node_2.example.org:23"},
    {"fd:0", LineKind::Fd, "", 0, false, pc::UartModel::U16550A, "fd:0"},
    {"fd:7,telnet", LineKind::Fd, "", 7, true, pc::UartModel::U16550A, "fd:7,telnet"},
    {"stdio", LineKind::Stdio, "", 0, false, pc::UartModel::U16550A, "stdio"},
    {"stdio,UTF8,telnet", LineKind::Stdio, "", 0, true, pc::UartModel::U16550A, "stdio,telnet,utf8"},
    {"pty,uart=16550A", LineKind::Pty, "", 0, false, pc::UartModel::U16550A, "pty,uart=16550a"},
    {"tty:/dev/ttyS0", LineKind::Tty, "/dev/ttyS0", 0, false, pc::UartModel::U16550A, "tty:/dev/ttyS0"},
    {"tty:/dev/serial/by-id/usb-Modem:if00,uart=8250", LineKind::Tty, "/dev/serial/by-id/usb-Modem:if00", 0, false,
     pc::UartModel::U8250, "tty:/dev/serial/by-id/usb-Modem:if00,uart=8250"},
    {"LISTEN:127.0.0.1:2323,Telnet,UART=16450", LineKind::Listen, "127.0.0.1", 2323, true, pc::UartModel::U16450,
     "listen:127.0.0.1:2323,telnet,uart=16450"},
};

TEST(LineValues, GoodValuesSayWhatToPlugIn) {
    for (const Good &g : GOOD) {
        SCOPED_TRACE(g.value);
        LineSpec spec;
        std::string error;
        ASSERT_TRUE(parse_line_spec(g.value, spec, error)) << error;
        EXPECT_EQ(spec.kind, g.kind);
        EXPECT_EQ(g.kind == LineKind::Tty ? spec.path : spec.host, g.host);
        if (g.kind == LineKind::Fd) {
            EXPECT_EQ(spec.fd, g.number);
        }
        if (g.kind == LineKind::Listen || g.kind == LineKind::Connect) {
            EXPECT_EQ(spec.port, g.number);
        }
        EXPECT_EQ(spec.telnet, g.telnet);
        EXPECT_EQ(spec.uart, g.uart);
        EXPECT_EQ(host::format_line_spec(spec), g.canonical);
    }
}

struct Bad {
    const char *value;
    const char *message_part;
};

const Bad BAD[] = {
    {"", "empty value"},
    {"modem", "unknown line 'modem'"},
    {"listen", "listen needs ADDR:PORT"},
    {"listen:", "listen needs ADDR:PORT"},
    {"listen:2323", "has no port"},
    {"listen::2323", "address before"},
    {"listen:127.0.0.1:", "port number is missing"},
    {"listen:127.0.0.1:0", "out of range"},
    {"listen:127.0.0.1:65536", "out of range"},
    {"listen:127.0.0.1:99999999999999999999", "out of range"},
    {"listen:127.0.0.1:+23", "not a number"},
    {"listen:127.0.0.1:23 ", "not a number"},
    {"listen:127.0.0.256:23", "not an IPv4 address"},
    {"listen:127.1:23", "not an IPv4 address"},
    {"listen:::1:23", "in brackets"},
    {"listen:[::1:23", "no closing ']'"},
    {"listen:[::1]23", "needs a port after"},
    {"listen:[::g]:23", "not an IPv6 address"},
    {"listen:[127.0.0.1]:23", "not an IPv6 address"},
    {"listen:[fe80::1%]:23", "zone"},
    {"connect:-bad.example:23", "not a host name"},
    {"connect:a..b:23", "not a host name"},
    {"connect:host name:23", "not a host name"},
    {"fd", "needs a descriptor number"},
    {"fd:", "needs a descriptor number"},
    {"fd:-1", "not a number"},
    {"fd:3x", "not a number"},
    {"fd:99999999999", "not a number"},
    {"stdio:x", "takes nothing after it"},
    {"pty:/dev/pts/1", "takes nothing after it"},
    {"tty", "needs a device path"},
    {"tty:", "needs a device path"},
    {"tty:/dev/tty\x1b[2J", "control characters"},
    {"stdio,", "empty option"},
    {"stdio,,telnet", "empty option"},
    {"stdio,telnet,telnet", "telnet is given twice"},
    {"stdio,telnet=1", "unknown option 'telnet=1'"},
    {"stdio,rlogin", "unknown option 'rlogin'"},
    {"stdio,uart", "uart needs a model"},
    {"stdio,uart=16550", "unknown UART model '16550'"},
    {"stdio,uart=8250,uart=16450", "uart is given twice"},
    {"none,telnet", "none has no stream"},
    {"none,utf8", "none has no stream"},
    {"stdio,utf8,utf8", "utf8 is given twice"},
    {"stdio,utf8=1", "unknown option 'utf8=1'"},
    {"stdio,baud", "baud needs a rate"},
    {"stdio,baud=", "is not a number"},
    {"stdio,baud=fast", "baud rate 'fast' is not a number"},
    {"stdio,baud=110", "baud rate '110' does not divide 115200"},
    {"stdio,baud=0", "does not divide 115200"},
    {"stdio,baud=1", "does not divide 115200"},
    {"stdio,baud=230400", "does not divide 115200"},
    {"stdio,baud=99999999999999999999", "does not divide 115200"},
    {"stdio,baud=2400,baud=9600", "baud is given twice"},
};

TEST(LineValues, BadValuesAreRefusedWithTheReason) {
    for (const Bad &b : BAD) {
        SCOPED_TRACE(b.value);
        LineSpec spec;
        spec.kind = LineKind::Pty; // must survive a failed parse
        std::string error;
        EXPECT_FALSE(parse_line_spec(b.value, spec, error));
        EXPECT_NE(error.find(b.message_part), std::string::npos) << "message: " << error;
        EXPECT_EQ(spec.kind, LineKind::Pty);
    }
}

TEST(LineValues, BaudRateIsKeptAndWrittenBack) {
    const struct {
        const char *value;
        unsigned baud;
        const char *canonical;
    } cases[] = {
        {"none", 0, "none"},
        {"none,baud=2400", 2400, "none,baud=2400"},
        {"listen:127.0.0.1:23,BAUD=0115200,telnet", 115200, "listen:127.0.0.1:23,telnet,baud=115200"},
        {"tty:/dev/ttyS1,baud=50,uart=8250", 50, "tty:/dev/ttyS1,uart=8250,baud=50"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        LineSpec spec;
        std::string error;
        ASSERT_TRUE(parse_line_spec(c.value, spec, error)) << error;
        EXPECT_EQ(spec.baud, c.baud);
        EXPECT_EQ(host::format_line_spec(spec), c.canonical);
    }
}

TEST(LineValues, MessagesShowControlCharactersEscaped) {
    LineSpec spec;
    std::string error;
    ASSERT_FALSE(parse_line_spec("x\x1b[31m", spec, error));
    EXPECT_EQ(error.find('\x1b'), std::string::npos);
    EXPECT_NE(error.find("\\x1B"), std::string::npos) << error;
}

} // namespace
