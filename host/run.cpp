#include "host/run.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "host/hangup.h"
#include "host/lines/lines.h"
#include "host/screen_dump.h"
#include "host/socket_console.h"
#include "host/tty_console.h"
#include "pc/machine.h"

extern char **environ;

namespace host {

namespace {

const char *program_name(int argc, char **argv) {
    if (argc < 1 || !argv[0] || !*argv[0]) return "vpc";
    const char *slash = std::strrchr(argv[0], '/');
    return slash ? slash + 1 : argv[0];
}


std::vector<std::string> host_environment() {
    std::vector<std::string> vars;
    for (char **e = environ; e && *e; ++e) vars.emplace_back(*e);
    return vars;
}

pc::MachineConfig machine_config(const Config &config) {
    pc::MachineConfig mc;
    mc.virtual_clock = config.virtual_clock;
    mc.start = config.virtual_start ? *config.virtual_start : pc::host_local_time();
    mc.memory_limit = config.memory_limit;
    // A node waiting for its caller wakes about once a second, not at every timer tick.
    if (!config.virtual_clock) mc.idle_sleep = pc::NS_PER_SECOND;
    for (size_t i = 0; i < 4; ++i) {
        mc.uart[i] = config.com[i].uart;
        if (config.com[i].baud) mc.baud[i] = config.com[i].baud;
    }
    return mc;
}

} // namespace

int run_program(int argc, char **argv, Program program) {
    const char *name = program_name(argc, argv);
    Config config;
    std::string error;
    bool interactive = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    if (!parse_config([](const char *var) -> const char * { return std::getenv(var); }, interactive, config,
                      error)) {
        std::fprintf(stderr, "%s: %s\n", name, error.c_str());
        return 2;
    }

    // Lines and the console outlive the machine, which unplugs them as it goes.
    std::array<std::unique_ptr<pc::Line>, 4> lines;
    std::unique_ptr<TtyConsole> console;
    std::unique_ptr<SocketConsole> lent;
    for (size_t i = 0; i < 4; ++i) {
        lines[i] = open_line(config.com[i], error, "COM" + std::to_string(i + 1));
        if (!lines[i]) {
            std::fprintf(stderr, "%s: VPC_COM%zu: %s\n", name, i + 1, error.c_str());
            return 2;
        }
    }

    pc::Machine m(machine_config(config));
    m.dos.set_environment(host_environment());
    for (size_t i = 0; i < 4; ++i) m.uart(int(i))->attach(lines[i].get());

    install_terminal_guard();
    // A hang-up signal from the BBS is a carrier loss on every line, not the end of the program.
    HangupSignal hangup;
    if (!hangup.install(error)) {
        std::fprintf(stderr, "%s: %s\n", name, error.c_str());
        return 2;
    }
    m.add_device(&hangup);
    if (config.console == ConsoleKind::Tty) {
        console = TtyConsole::open(m, error);
        if (!console) {
            std::fprintf(stderr, "%s: VPC_CONSOLE: tty: %s\n", name, error.c_str());
            return 2;
        }
        m.set_console(console.get());
    } else if (config.console == ConsoleKind::Socket) {
        lent = SocketConsole::open(m, config.console_path, error);
        if (!lent) {
            std::fprintf(stderr, "%s: VPC_CONSOLE: %s\n", name, error.c_str());
            return 2;
        }
        m.set_console(lent.get());
    }

    auto finish = [&] {
        m.remove_device(&hangup);
        if (console) {
            console->flush();
            m.set_console(nullptr);
            console->close();
        }
        if (lent) {
            lent->flush();
            m.set_console(nullptr);
            lent->close();
        }
        if (!config.screen_dump.empty()) {
            std::string why;
            if (!write_screen_dump(config.screen_dump, m.video, why))
                std::fprintf(stderr, "%s: VPC_SCREEN_DUMP: %s\n", name, why.c_str());
        }
    };

    int code = 0;
    try {
        code = program(argc, argv);
    } catch (const pc::ProgramExit &e) {
        code = e.code;
    } catch (...) {
        // Not the program's own way out: the terminal goes back first, then the failure takes its course.
        finish();
        throw;
    }
    finish();
    return code & 0xFF;
}

} // namespace host
