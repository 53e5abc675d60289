// The host's configuration from environment variables.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "host/config.h"

namespace {

using Env = std::map<std::string, std::string>;

struct Parsed {
    bool ok;
    host::Config config;
    std::string error;
};

Parsed parse(const Env &env, bool interactive = false) {
    Parsed p;
    p.ok = host::parse_config(
        [&](const char *name) -> const char * {
            auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
        },
        interactive, p.config, p.error);
    return p;
}

TEST(Config, NothingSetGivesTheDefaults) {
    Parsed p = parse({});
    ASSERT_TRUE(p.ok) << p.error;
    for (auto &com : p.config.com) {
        EXPECT_EQ(com.kind, host::LineKind::None);
        EXPECT_EQ(com.uart, pc::UartModel::U16550A);
        EXPECT_FALSE(com.telnet);
    }
    EXPECT_EQ(p.config.console, host::ConsoleKind::None);
    EXPECT_TRUE(p.config.screen_dump.empty());
    EXPECT_EQ(p.config.memory_limit, 600u * 1024);
    EXPECT_FALSE(p.config.virtual_clock);
}

TEST(Config, ConsoleIsTheTerminalWhenThereIsOne) {
    EXPECT_EQ(parse({}, true).config.console, host::ConsoleKind::Tty);
    EXPECT_EQ(parse({{"VPC_CONSOLE", "none"}}, true).config.console, host::ConsoleKind::None);
    EXPECT_EQ(parse({{"VPC_CONSOLE", "tty"}}, false).config.console, host::ConsoleKind::Tty);
}

TEST(Config, ConsoleLentOverASocketKeepsItsPath) {
    Parsed p = parse({{"VPC_CONSOLE", "socket:/run/bbs/node1.console"}}, true);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.config.console, host::ConsoleKind::Socket);
    EXPECT_EQ(p.config.console_path, "/run/bbs/node1.console");
}

// A caller on standard input and output has the terminal: the console cannot be it.
TEST(Config, CallerOnStdioTakesTheTerminalFromTheConsole) {
    for (const char *port : {"VPC_COM1", "VPC_COM4"}) {
        Parsed fallback = parse({{port, "stdio"}}, true);
        ASSERT_TRUE(fallback.ok) << fallback.error;
        EXPECT_EQ(fallback.config.console, host::ConsoleKind::None) << port;

        Parsed lent = parse({{port, "stdio"}, {"VPC_CONSOLE", "socket:/tmp/n.console"}}, true);
        ASSERT_TRUE(lent.ok) << lent.error;
        EXPECT_EQ(lent.config.console, host::ConsoleKind::Socket);

        Parsed tty = parse({{port, "stdio"}, {"VPC_CONSOLE", "tty"}}, true);
        EXPECT_FALSE(tty.ok);
        EXPECT_EQ(tty.error, std::string("VPC_CONSOLE: tty cannot share the terminal with the caller on ") + port +
                                 "=stdio (write none, or socket:PATH)");
    }
}

struct Good {
    Env env;
    std::function<void(const host::Config &)> check;
};

TEST(Config, GoodValuesAreTaken) {
    const Good cases[] = {
        {{{"VPC_COM1", "none"}}, [](auto &c) { EXPECT_EQ(c.com[0].kind, host::LineKind::None); }},
        {{{"VPC_COM2", "none,uart=8250"}}, [](auto &c) { EXPECT_EQ(c.com[1].uart, pc::UartModel::U8250); }},
        {{{"VPC_COM3", "none,uart=16450"}}, [](auto &c) { EXPECT_EQ(c.com[2].uart, pc::UartModel::U16450); }},
        {{{"VPC_COM4", "connect:127.0.0.1:2323,uart=16550A,telnet"}},
         [](auto &c) {
             EXPECT_EQ(c.com[3].uart, pc::UartModel::U16550A);
             EXPECT_TRUE(c.com[3].telnet);
             EXPECT_EQ(c.com[0].uart, pc::UartModel::U16550A); // the other ports keep theirs
         }},
        {{{"VPC_SCREEN_DUMP", "/tmp/page.txt"}}, [](auto &c) { EXPECT_EQ(c.screen_dump, "/tmp/page.txt"); }},
        {{{"VPC_MEMORY", "64"}}, [](auto &c) { EXPECT_EQ(c.memory_limit, 64u * 1024); }},
        {{{"VPC_MEMORY", "1048576"}}, [](auto &c) { EXPECT_EQ(c.memory_limit, size_t(1) << 30); }},
        {{{"VPC_MEMORY", ""}}, [](auto &c) { EXPECT_EQ(c.memory_limit, 600u * 1024); }},
        {{{"VPC_CLOCK", "real"}}, [](auto &c) { EXPECT_FALSE(c.virtual_clock); }},
        {{{"VPC_CLOCK", "virtual"}},
         [](auto &c) {
             EXPECT_TRUE(c.virtual_clock);
             EXPECT_FALSE(c.virtual_start.has_value()); // the host's date and time at start-up
         }},
        {{{"VPC_CLOCK", "virtual:1994-07-15T23:59:30"}},
         [](auto &c) {
             ASSERT_TRUE(c.virtual_clock && c.virtual_start.has_value());
             EXPECT_EQ(c.virtual_start->year, 1994);
             EXPECT_EQ(c.virtual_start->month, 7);
             EXPECT_EQ(c.virtual_start->day, 15);
             EXPECT_EQ(c.virtual_start->hour, 23);
             EXPECT_EQ(c.virtual_start->minute, 59);
             EXPECT_EQ(c.virtual_start->second, 30);
         }},
    };
    for (auto &g : cases) {
        Parsed p = parse(g.env);
        ASSERT_TRUE(p.ok) << g.env.begin()->first << "=" << g.env.begin()->second << ": " << p.error;
        g.check(p.config);
    }
}

TEST(Config, MalformedValueIsRefusedWithTheVariablesName) {
    struct Bad {
        const char *name, *value, *message;
    } cases[] = {
        {"VPC_COM1", "modem", "VPC_COM1: unknown line 'modem'"},
        {"VPC_COM2", "none,uart=16550", "VPC_COM2: unknown UART model '16550'"},
        {"VPC_COM3", "none,fast", "VPC_COM3: "},
        {"VPC_COM4", "none,", "VPC_COM4: empty option"},
        {"VPC_CONSOLE", "curses", "VPC_CONSOLE: expected tty, none or socket:PATH, got 'curses'"},
        {"VPC_CONSOLE", "socket:", "VPC_CONSOLE: expected tty, none or socket:PATH, got 'socket:'"},
        {"VPC_CONSOLE", "socket", "VPC_CONSOLE: expected tty, none or socket:PATH, got 'socket'"},
        {"VPC_MEMORY", "abc", "VPC_MEMORY: expected a number of KiB, got 'abc'"},
        {"VPC_MEMORY", "0", "VPC_MEMORY: expected a number of KiB, got '0'"},
        {"VPC_MEMORY", "-5", "VPC_MEMORY: expected a number of KiB, got '-5'"},
        {"VPC_MEMORY", "640K", "VPC_MEMORY: expected a number of KiB, got '640K'"},
        {"VPC_MEMORY", " 64", "VPC_MEMORY: expected a number of KiB, got ' 64'"},
        {"VPC_MEMORY", "1048577", "VPC_MEMORY: at most 1048576 KiB, got '1048577'"},
        {"VPC_MEMORY", "99999999999999999999999", "VPC_MEMORY: at most 1048576 KiB"},
        {"VPC_CLOCK", "fake", "VPC_CLOCK: expected real, virtual or virtual:YYYY-MM-DDTHH:MM:SS, got 'fake'"},
        {"VPC_CLOCK", "virtual:", "VPC_CLOCK: expected a date and time as YYYY-MM-DDTHH:MM:SS, got ''"},
        {"VPC_CLOCK", "virtual:1994-02-30T10:00:00", "VPC_CLOCK: expected a date and time"},
        {"VPC_CLOCK", "virtual:1994-07-15 10:00:00", "VPC_CLOCK: expected a date and time"},
    };
    for (auto &b : cases) {
        Parsed p = parse({{b.name, b.value}});
        EXPECT_FALSE(p.ok) << b.name << "=" << b.value;
        EXPECT_EQ(p.error.rfind(b.message, 0), 0u) << b.name << "=" << b.value << " gave: " << p.error;
    }
}

} // namespace
