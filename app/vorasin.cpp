// vorasin DROPFILE [PORT:ADDR:IRQ]: the lock program on the virtual PC. The exit status is its
// errorlevel.
// vorasin DROPFILE [PORT:ADDR:IRQ] -- COMMAND [ARG...]: the guard. The same lock check; an admitted
// caller then goes on into COMMAND, and the lock is removed when COMMAND ends. The exit status is
// COMMAND's.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/lock.h"
#include "door/caller/caller.h"
#include "host/door32.h"
#include "host/guard.h"
#include "host/guard_status.h"
#include "host/hangup.h"
#include "host/record.h"
#include "host/run.h"
#include "host/say.h"
#include "pc/pc.h"
#include "vorasin/door.h"

namespace {

const char usage[] =
    "Usage: vorasin DROPFILE [PORT:ADDR:IRQ] [-- COMMAND [ARG...]]\n"
    "       vorasin --status [--json] [DIR] | --unlock [--force] [DIR]\n"
    "       vorasin --help | --version\n"
    "\n"
    "Admits one caller at a time into a door, by the lock file VORASIN.DAT in the current directory.\n"
    "\n"
    "With -- COMMAND (the guard, the recommended door entry): a free door is locked, COMMAND runs with\n"
    "the caller's line as the BBS gave it, and the lock is removed when COMMAND ends, however it ends;\n"
    "the exit status is COMMAND's (128 + the signal for a signal). A lock left by a guard that is gone\n"
    "is replaced at the next start. A busy door, a lock that cannot be made, or a failed start-up: the\n"
    "caller is told (when start-up got that far), COMMAND does not run, and the status is 1.\n"
    "\n"
    "Without it (the lock program alone): absent, the lock is created and the exit status (errorlevel)\n"
    "is 0; present, the caller is told the door is busy, waits for Enter, and the status is 1. A failed\n"
    "start-up also ends with 1. The lock file is then never removed by this program.\n"
    "\n"
    "--status   tells who holds the lock of DIR (default: the current directory), in one line: free,\n"
    "           in-use (node, caller, since, pid, machine, COMMAND), stale (the next start replaces it)\n"
    "           or locked (by something no guard made); exit status 0, 1, 3 or 4 by that state\n"
    "--unlock   removes a stale lock, or one no guard holds; a live guard's only with --force\n"
    "\n"
    "DROPFILE   the caller's drop file: PCBOARD.SYS, DORINFOn.DEF, CALLINFO.BBS, GENERIC.SYS,\n"
    "           DOOR32.SYS, or any other name read as DOOR.SYS\n"
    "PORT:...   the serial port's address and IRQ in hex, such as PORT:03F8:4, instead of the drop file's\n"
    "\n"
    "Settings of the lock program:\n"
    "  VORASIN_LOG          FILE that gets one line for every run (and the program's warnings)\n"
    "  VORASIN_STALE_AFTER  MINUTES (or Ns, Nh) without a sign of life after which a lock made by a\n"
    "                       guard on another machine sharing the folder counts as stale (default: never)\n"
    "  VORASIN_RENEW_EVERY  SECONDS between a guard's signs of life while COMMAND runs (default 10)\n"
    "  VORASIN_HAND_ON      com or stdio: a listen: or connect: caller goes on to COMMAND as its\n"
    "                       VPC_COMn=fd:N,... (default) or as its standard input and output\n"
    "The virtual PC is set up by environment variables:\n"
    "  VPC_COM1..VPC_COM4  the line on each COM port: none, listen:ADDR:PORT, connect:ADDR:PORT, fd:N,\n"
    "                      stdio, pty or tty:PATH, with options ,telnet ,utf8 ,uart=8250|16450|16550a\n"
    "                      ,baud=N (a DOOR32.SYS's handle is COM1's line when VPC_COM1 is not set)\n"
    "  VPC_CONSOLE         tty, none or socket:PATH (the sysop's local screen and keyboard;\n"
    "                      vpc-attach PATH looks in on a socket)\n"
    "  VPC_SCREEN_DUMP     FILE that receives the local page at the end\n"
    "  VPC_MEMORY          the heap limit in KiB (default 600)\n"
    "  VPC_CLOCK           real, virtual or virtual:YYYY-MM-DDTHH:MM:SS\n"
    "\n"
    "SIGHUP is a carrier loss; SIGTERM and SIGINT end the call at once, as the sysop's F8 does.\n"
    "Exit status 2: a malformed setting. See vorasin(1).\n";

const char program_name[] = "vorasin";

// The text of a record field from the caller record: blanks at either end left off.
std::string trimmed(const char *text) {
    std::string s(text);
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

void add(std::string &outcome, const std::string &what) {
    if (!outcome.empty()) outcome += "; ";
    outcome += what;
}

std::string signal_name(int sig) {
    const char *abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

// Why the lock could not be made, as far as the host can tell.
std::string create_failure_reason() {
    if (access(".", W_OK | X_OK) != 0) return std::string("the folder: ") + std::strerror(errno);
    switch (lock_create_error_code) {
    case DOS_ERR_FILE_NOT_FOUND:
    case DOS_ERR_PATH_NOT_FOUND: return "the folder is gone";
    case DOS_ERR_TOO_MANY_FILES: return "too many open files";
    case DOS_ERR_ACCESS_DENIED: return "access denied";
    default: return "DOS error " + std::to_string(lock_create_error_code);
    }
}

host::RunRecord *g_run = nullptr;

// Who the caller is, as start-up read it.
void take_caller(host::RunRecord &run) {
    run.node = trimmed(caller_info.node_text);
    run.caller = trimmed(caller_info.full_name);
}

// The refusal goes into the record as it happens, while the caller still reads it.
void note_refusal() {
    if (!g_run) return;
    take_caller(*g_run);
    host::record_caller("refuse", *g_run);
}

// What the run's start-up and lock check did, into the record and the warnings.
void tell_run(host::RunRecord &run, const char *drop_path, int code, const std::string &not_made = {}) {
    take_caller(run);
    if (drop_warning[0]) host::say("%s: warning: %s", program_name, drop_warning);
    if (lock_created) {
        add(run.outcome, "admitted");
        host::record_caller("admit", run);
    } else if (lock_refused) {
        add(run.outcome, "refused");
    } else if (lock_create_failed) {
        std::string why = create_failure_reason();
        if (!not_made.empty() && access(".", W_OK | X_OK) == 0) why = not_made;
        // The door is left unlocked for the next caller: the message also goes where a BBS's log sees it.
        host::say("%s: %s (%s)", program_name, lock_create_error, why.c_str());
        add(run.outcome, "lock not created: " + why);
    } else {
        std::string why = host::drop_file_problem(drop_path);
        if (!why.empty() && caller_info.drop_format == drop_none) {
            host::say("%s: %s: %s", program_name, drop_path, why.c_str());
        } else {
            why = code == 2 ? "a malformed setting" : "ended with errorlevel " + std::to_string(code);
        }
        add(run.outcome, "start-up failed: " + why);
    }
}

// The caller's connection on a listen: or connect: line the run opened goes on to COMMAND: as VPC_COMn
// fd:N with the line's options (a door on the kit takes it from there), or, with VORASIN_HAND_ON=stdio,
// as COMMAND's standard input and output (the line of the call's port), the way inetd gives a door its
// connection, and VPC_COMn=stdio with the options.
bool hand_on_setting(bool &stdio, std::string &error) {
    const char *how = std::getenv("VORASIN_HAND_ON");
    stdio = how && std::strcmp(how, "stdio") == 0;
    if (how && *how && !stdio && std::strcmp(how, "com") != 0) {
        error = std::string("VORASIN_HAND_ON: \"") + how + "\" is neither com nor stdio";
        return false;
    }
    return true;
}

void hand_on_lines(host::HandedLines &handed, bool stdio, host::HandOn &hand_on) {
    int stdio_port = -1;
    if (stdio) {
        if (handed.call_port >= 0 && handed.fd[handed.call_port] >= 0) stdio_port = handed.call_port;
        for (int i = 0; i < 4 && stdio_port < 0; ++i)
            if (handed.fd[i] >= 0) stdio_port = i;
    }
    for (int i = 0; i < 4; ++i) {
        int fd = handed.fd[i];
        if (fd < 0) continue;
        // A blocking connection, as a door that was given one expects.
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        std::string spec = handed.spec[i];
        std::string options = spec.find(',') == std::string::npos ? "" : spec.substr(spec.find(','));
        std::string var = "VPC_COM" + std::to_string(i + 1) + "=";
        if (i == stdio_port) {
            hand_on.stdio = fd;
            hand_on.env.push_back(var + "stdio" + options);
        } else {
            hand_on.env.push_back(var + "fd:" + std::to_string(fd) + options);
        }
        hand_on.keep.push_back(fd);
        fd = -1;
    }
    for (int &fd : handed.fd) fd = -1; // COMMAND's now
}

// The guarded door: the lock check, then COMMAND for an admitted caller.
int guard(int own_argc, char **argv, char **command, host::RunOptions options, long stale_after, long renew_every,
          bool hand_on_stdio, host::RunRecord &run) {
    host::LockKeeper keeper;
    keeper.describe(
        [](std::string &node, std::string &caller) {
            node = trimmed(caller_info.node_text);
            caller = trimmed(caller_info.full_name);
        },
        run.command, renew_every);
    bool waited = keeper.prepare(program_name, stale_after);
    if (keeper.replaced()) {
        add(run.outcome, "stale lock replaced (" + keeper.replaced_why() + ")");
        host::record_event("stale", {{"why", keeper.replaced_why()}});
    }
    // A signal that came before the lock program's own handlers ends the call here; one that comes
    // from now on waits, blocked, for them.
    sigset_t given;
    host::guard_block_signals(&given);
    if (int sig = host::guard_signal(); sig || !waited) {
        sigprocmask(SIG_SETMASK, &given, nullptr);
        std::string why = "ended by " + signal_name(sig) + " before the lock check";
        host::say("%s: %s: the command does not run", program_name, why.c_str());
        add(run.outcome, why);
        return 128 + sig;
    }
    options.keep_going_when_stopped = true;
    options.mask_after_signals = &given;
    host::HandedLines handed;
    options.handed = &handed;
    auto close_handed = [&handed] {
        for (int &fd : handed.fd)
            if (fd >= 0) close(fd), fd = -1;
    };
    int code = host::run_program(own_argc, argv, vorasin_program, options);
    // The run's handlers stay to the end of a lone lock program; the guard takes its own back.
    host::remove_bbs_signals();
    host::guard_take_signals_back();
    tell_run(run, run.drop_file.c_str(), code, keeper.make_failure());
    if (!lock_created) {
        close_handed();
        return code == 0 ? 1 : code; // a lock that could not be made admits nobody
    }

    keeper.claim();
    int sig = host::guard_signal();
    if (!sig) sig = host::end_signal();
    if (!sig && host::hang_up_requested()) sig = SIGHUP;
    if (sig) {
        // The BBS has ended the call: there is nobody to go on into the door.
        close_handed();
        keeper.release();
        std::string why = "ended by " + signal_name(sig) + " before the command started";
        host::say("%s: %s: the command does not run", program_name, why.c_str());
        add(run.outcome, why);
        return 128 + sig;
    }
    host::HandOn hand_on;
    hand_on_lines(handed, hand_on_stdio, hand_on);
    host::CommandEnd end = host::guard_run_command(program_name, command, &keeper, &hand_on);
    keeper.release();
    add(run.outcome, end.outcome);
    return end.status;
}

} // namespace

int main(int argc, char **argv) {
    // No drop file is named so, and a BBS passes the drop file first. A reader that has gone (--help |
    // head -1) ends neither with a signal.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        host::write_all_quietly(STDOUT_FILENO, usage, sizeof usage - 1);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::string line = std::string(door_name) + "\n";
        host::write_all_quietly(STDOUT_FILENO, line.data(), line.size());
        return 0;
    }
    if (host::is_lock_command(argc, argv)) return host::lock_command(program_name, argc, argv);
    // The first "--" ends the lock program's own arguments.
    int own = argc;
    char **command = nullptr;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--") == 0) {
            own = i;
            command = argv + i + 1;
            break;
        }
    if (own < 2 || (command && (!command[0] || own > 3))) {
        host::write_all_quietly(STDERR_FILENO, usage, sizeof usage - 1);
        // A start that ends at once is a run of the door too: the record has its line.
        host::record_open(program_name, std::getenv("VORASIN_LOG"));
        host::RunRecord run;
        if (own >= 2) run.drop_file = argv[1];
        run.outcome = own < 2 ? "start-up failed: no drop file named" : "start-up failed: malformed command line";
        run.status = 1;
        host::record_run(run);
        host::record_close();
        return 1;
    }
    if (command) host::guard_catch_signals();

    // A DOOR32.SYS's handle is looked at before this program opens anything of its own.
    host::RunOptions options;
    std::string door32_error;
    bool door32_ok = host::door32_com1(argv[1], options.com1_default, door32_error);

    host::record_open(program_name, std::getenv("VORASIN_LOG"));
    host::RunRecord run;
    run.drop_file = argv[1]; // as the BBS named it
    if (command) run.command = host::command_text(command);
    g_run = &run;
    lock_on_refusal = note_refusal;
    long stale_after = 0, renew_every = 0;
    bool hand_on_stdio = false;
    std::string error;
    int status;
    if (!door32_ok) {
        host::say("%s: %s", program_name, door32_error.c_str());
        run.outcome = "start-up failed: " + door32_error;
        status = 1;
    } else if (!host::lease_setting(stale_after, error) || !host::renew_setting(renew_every, error) ||
               !hand_on_setting(hand_on_stdio, error)) {
        host::say("%s: %s", program_name, error.c_str());
        run.outcome = "start-up failed: " + error;
        status = 2;
    } else if (command) {
        status = guard(own, argv, command, options, stale_after, renew_every, hand_on_stdio, run);
    } else {
        status = host::run_program(own, argv, vorasin_program, options);
        tell_run(run, run.drop_file.c_str(), status);
    }
    run.status = status;
    host::record_run(run);
    host::record_close();
    return status;
}
