#include "host/run.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "host/config.h"
#include "host/door32.h"
#include "host/door_log.h"
#include "host/hangup.h"
#include "host/lines/lines.h"
#include "host/program.h"
#include "host/say.h"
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

// How long the lines wait for the caller to take the last bytes when the BBS has asked the program to end.
constexpr int HURRIED_FINAL_DRAIN_MS = 150;

// Which COM port the program opens, against the ports that have a line: a port without one has no
// caller, and a line on another port is not used. Said once on standard error, at the port's first
// register access (or at the end, when the program opened none).
class PortWatch {
public:
    PortWatch(const char *name, const Config &config) : name_(name), config_(config) {}

    // True once a COM port has been opened: nothing more is to be watched.
    bool access(uint16_t port) {
        if (opened_ >= 0) return true;
        for (int i = 0; i < 4; ++i) {
            uint16_t base = pc::COM_PORTS[i].base;
            if (port >= base && port < base + 8) {
                opened_ = i;
                report();
                return true;
            }
        }
        return false;
    }

    // The end of a program that opened no port (a local call).
    void at_end() {
        if (opened_ >= 0) return;
        for (int i = 0; i < 4; ++i)
            if (has_line(i))
                say("%s: warning: VPC_COM%d is set, but no COM port was opened (a local call): the line "
                    "on COM%d is not used",
                    name_, i + 1, i + 1);
    }

    // The COM port opened (0 for COM1), or -1.
    int opened() const { return opened_; }

private:
    bool has_line(int i) const { return config_.com[size_t(i)].kind != LineKind::None; }

    void report() {
        if (!has_line(opened_))
            say("%s: warning: the call is on COM%d, but VPC_COM%d is not set: no caller is connected", name_,
                opened_ + 1, opened_ + 1);
        for (int i = 0; i < 4; ++i)
            if (i != opened_ && has_line(i))
                say("%s: warning: VPC_COM%d is set, but the call is on COM%d: the line on COM%d is not used", name_,
                    i + 1, opened_ + 1, i + 1);
    }

    const char *name_;
    const Config &config_;
    int opened_ = -1;
};

// A program that ended before it took any interrupt vector never started the call: what it left on the
// page is its reason, which a DOS screen would have kept in view. It goes to standard error as well, so
// that a BBS's log or a sysop without a console sees it.
void report_early_end(const char *name, const pc::Machine &m, int code) {
    if (code == 0 || m.dos.vector_set()) return;
    std::string text = screen_text(m.video);
    bool said = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.find_first_not_of(' ') == std::string::npos) continue;
        say("%s: %s", name, line.c_str());
        said = true;
    }
    if (!said) say("%s: ended with errorlevel %d before the call started", name, code);
}

struct Outcome {
    int code = 0;
    bool stopped = false; // the program did not end by itself when asked to
};

Outcome run_configured(const char *name, int argc, char **argv, Program program, const RunOptions &options) {
    Config config;
    std::string error;
    bool interactive = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    auto env = [&options](const char *var) -> const char * {
        const char *value = std::getenv(var);
        if ((!value || !*value) && !options.com1_default.empty() && std::strcmp(var, "VPC_COM1") == 0)
            return options.com1_default.c_str();
        return value;
    };
    if (!parse_config(env, interactive, config, error)) {
        say("%s: %s", name, error.c_str());
        return {2};
    }
    if (!config.screen_dump.empty() && !check_screen_dump(config.screen_dump, error)) {
        say("%s: VPC_SCREEN_DUMP: %s", name, error.c_str());
        return {2};
    }

    // Lines and the console outlive the machine, which unplugs them as it goes.
    std::array<std::unique_ptr<pc::Line>, 4> lines;
    std::unique_ptr<TtyConsole> console;
    std::unique_ptr<SocketConsole> lent;
    for (size_t i = 0; i < 4; ++i) {
        int *kept = options.handed ? &options.handed->fd[i] : nullptr;
        lines[i] = open_line(config.com[i], error, "COM" + std::to_string(i + 1), wait_given_up, kept);
        if (kept && *kept >= 0) options.handed->spec[i] = format_line_spec(config.com[i]);
        if (!lines[i]) {
            say("%s: VPC_COM%zu: %s", name, i + 1, error.c_str());
            return {wait_given_up() ? 1 : 2};
        }
    }

    pc::Machine m(machine_config(config));
    m.dos.set_environment(host_environment());
    for (size_t i = 0; i < 4; ++i) m.uart(int(i))->attach(lines[i].get());

    install_terminal_guard();
    BbsSignals signals(m);
    m.add_device(&signals);
    // A caller gone for good takes nothing more: the door's waits for the carrier's samples, the modem's
    // hang-up and the drain pass in machine time only, and the node is free at once.
    StreamLine::on_caller_gone([&m] { m.hurry(); });
    struct ForgetHook {
        ~ForgetHook() { StreamLine::on_caller_gone(nullptr); }
    } forget_hook;
    // A program the door runs (the sysop's shell) must not keep the door from ending when the BBS asks.
    run_programs_on_host();
    m.dos.set_exec_stop(end_requested);
    m.note = [name](const char *text) { say("%s: %s", name, text); };
    m.log_line = door_log_append;
    if (config.console == ConsoleKind::Tty) {
        console = TtyConsole::open(m, error);
        if (!console) {
            say("%s: VPC_CONSOLE: tty: %s", name, error.c_str());
            return {2};
        }
        m.set_console(console.get());
    } else if (config.console == ConsoleKind::Socket) {
        lent = SocketConsole::open(m, config.console_path, error);
        if (!lent) {
            say("%s: VPC_CONSOLE: %s", name, error.c_str());
            return {2};
        }
        m.set_console(lent.get());
    }
    PortWatch ports(name, config);
    // Only the first access to a COM port matters: the watch ends there, unless every access is traced.
    std::unique_ptr<FILE, int (*)(FILE *)> trace_file(nullptr, std::fclose);
    if (!config.trace.empty()) {
        trace_file.reset(std::fopen(config.trace.c_str(), "w"));
        if (!trace_file) {
            say("%s: VPC_TRACE: %s: %s", name, config.trace.c_str(), std::strerror(errno));
            return {2};
        }
    }
    if (trace_file) {
        FILE *f = trace_file.get();
        bool watching = true;
        m.trace = [&ports, &m, f, watching](bool write, uint16_t port, uint8_t value) mutable {
            if (watching && ports.access(port)) watching = false;
            std::fprintf(f, "%.6f %c %03X %02X\n", double(m.now()) / 1e9, write ? 'W' : 'R', port, value);
        };
        m.trace_interrupt = [&m, f](uint8_t vector) {
            std::fprintf(f, "%.6f INT %02X\n", double(m.now()) / 1e9, vector);
        };
    } else {
        m.trace = [&ports, &m](bool, uint16_t port, uint8_t) {
            if (ports.access(port)) m.end_trace();
        };
    }

    auto finish = [&](int code) {
        m.trace = nullptr;
        m.trace_interrupt = nullptr;
        m.remove_device(&signals);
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
            if (!write_screen_dump(config.screen_dump, m.video, why)) say("%s: VPC_SCREEN_DUMP: %s", name, why.c_str());
        }
        report_early_end(name, m, code);
        if (m.dos.vector_set()) ports.at_end();
        if (signals.ending()) set_final_drain_ms(HURRIED_FINAL_DRAIN_MS);
    };

    Outcome out;
    try {
        out.code = program(argc, argv);
    } catch (const pc::ProgramExit &e) {
        out.code = e.code;
    } catch (const ProgramStopped &) {
        out.code = 1;
        out.stopped = true;
    } catch (...) {
        // Not the program's own way out: the terminal goes back first, then the failure takes its course.
        finish(0);
        throw;
    }
    out.code &= 0xFF;
    finish(out.stopped ? 0 : out.code); // a stopped program has no reason of its own to report
    if (options.handed) options.handed->call_port = ports.opened();
    return out;
}

} // namespace

int run_program(int argc, char **argv, Program program) {
    // A DOOR32.SYS names the caller's connection itself: with no VPC_COM1, its handle is COM1's line.
    RunOptions options;
    std::string error;
    if (argc > 1 && !door32_com1(argv[1], options.com1_default, error)) {
        say("%s: %s", program_name(argc, argv), error.c_str());
        return 1;
    }
    return run_program(argc, argv, program, options);
}

int run_program(int argc, char **argv, Program program, const RunOptions &options) {
    const char *name = program_name(argc, argv);
    // Before anything else: BBS software may hang up or end the door in its first milliseconds.
    std::string error;
    if (!install_bbs_signals(error)) {
        if (options.mask_after_signals) sigprocmask(SIG_SETMASK, options.mask_after_signals, nullptr);
        say("%s: %s", name, error.c_str());
        return 2;
    }
    if (options.mask_after_signals) sigprocmask(SIG_SETMASK, options.mask_after_signals, nullptr);
    int drain_ms = final_drain_ms();
    Outcome out = run_configured(name, argc, argv, program, options);
    set_final_drain_ms(drain_ms);
    // The handlers stay to the exit: a signal that comes now, the errorlevel decided, changes nothing.
    int sig = end_signal();
    if (out.stopped && sig) {
        say("%s: did not end within %lld ms of the signal, stopped", name, static_cast<long long>(STOP_GRACE_MS));
        if (options.keep_going_when_stopped) return out.code;
        // Everything is given back; the signal that the program would not heed now takes its course.
        signal(sig, SIG_DFL);
        raise(sig);
    }
    return out.code;
}

} // namespace host
