// The DOS shell (F5) and the wrapper that runs one command through the command interpreter. The caller
// stays on line and is told to wait; the tick monitor is suspended meanwhile, the whole screen is the
// program's, and the status line comes back afterwards.

#include <cstring>

#include "door/door.h"
#include "door/interrupts.h"
#include "door/serial/serial.h"
#include "door/serial/uart_regs.h"
#include "door/sysop/sysop.h"
#include "pc/pc.h"

namespace {

const char comspec_name[] = "COMSPEC";
constexpr uint8_t EXEC_LOAD_AND_RUN = 0x00;
constexpr uint8_t TAIL_END = 0x0D;
constexpr uint16_t PATH_LIMIT = 255;
constexpr uint16_t TAIL_LIMIT = 126; // the text of a command tail, before its CR
const char one_command_switch[] = "/c ";

constexpr uint16_t DRAIN_STEP_MS = 55;
constexpr uint16_t DRAIN_STALLED_STEPS = 20;

// The program's path with its NUL, then the command tail: length byte, text, CR.
char exec_block[PATH_LIMIT + 1 + 1 + TAIL_LIMIT + 1];

// The program stops this machine until it ends, and the transmitter with it: what the caller has just
// been told must have left the UART first, and a moment more is given for the modem's side to take the
// last characters. Gives up once the queue stops moving.
void let_output_leave() {
    if (caller_info.local_mode == 1 || !com_port.active) return;
    uint16_t stalled = 0;
    while (carrier_lost == 0 && stalled < DRAIN_STALLED_STEPS) {
        uint16_t before = com_port.tx_count;
        if (before == 0 && (pc_in(uint16_t(com_port.base + UART_LSR)) & LSR_TEMT)) break;
        pc_delay(DRAIN_STEP_MS);
        stalled = com_port.tx_count < before ? 0 : uint16_t(stalled + 1);
    }
    pc_delay(DRAIN_STEP_MS);
}

// Why the interpreter did not run, for the sysop: empty when it ran.
char why_not_run[PATH_LIMIT + 96];

void not_run(const char *comspec, const char *reason) {
    const char *shown = comspec ? comspec : "";
    size_t room = sizeof why_not_run - std::strlen("COMSPEC=") - std::strlen(": ") - std::strlen(reason) - 1;
    std::strcpy(why_not_run, "COMSPEC=");
    std::strncat(why_not_run, shown, room);
    std::strcat(why_not_run, ": ");
    std::strcat(why_not_run, reason);
}

const char *exec_failure(uint16_t error) {
    switch (error) {
    case DOS_ERR_FILE_NOT_FOUND:
    case DOS_ERR_PATH_NOT_FOUND: return "not found, no shell run";
    case DOS_ERR_ACCESS_DENIED: return "not executable, no shell run";
    case DOS_ERR_NO_MEMORY: return "not enough memory, no shell run";
    default: return "not a program, no shell run";
    }
}

bool full_path(const char *path) { return path[0] == '/' || path[0] == '\\'; }

// Runs comspec with the given tail text (nullptr: an empty tail) and waits for it. A program that
// cannot be started, or a path or command too long for DOS, runs nothing, and why_not_run says why.
void run_interpreter(const char *comspec, const char *tail) {
    why_not_run[0] = '\0';
    if (!comspec || !comspec[0]) return not_run(comspec, "not set, no shell run");
    // A relative path would name a different program in every folder the door is started in.
    if (!full_path(comspec)) return not_run(comspec, "not a full path, no shell run");
    size_t path_length = std::strlen(comspec);
    size_t tail_length = 0;
    if (tail) tail_length = std::strlen(one_command_switch) + std::strlen(tail);
    if (path_length > PATH_LIMIT) return not_run("", "the path is too long, no shell run");
    if (tail_length > TAIL_LIMIT) return not_run(comspec, "the command is too long, nothing run");

    std::memcpy(exec_block, comspec, path_length + 1);
    char *t = exec_block + path_length + 1;
    t[0] = char(tail_length);
    if (tail) {
        std::strcpy(t + 1, one_command_switch);
        std::strcat(t + 1, tail);
    }
    t[1 + tail_length] = char(TAIL_END);

    let_output_leave();
    pc_regs r;
    r.set_ah(DOS_EXEC);
    r.set_al(EXEC_LOAD_AND_RUN);
    r.ptr = exec_block;
    r.dx = 0;
    r.si = uint16_t(path_length + 1);
    pc_int(INT_DOS, r);
    if (r.cf()) not_run(comspec, exec_failure(r.ax));
}

// The reason the interpreter did not run, on the local screen only (the caller is told nothing of it)
// and in the run's record.
void report_not_run() {
    if (!why_not_run[0]) return;
    door_puts_local(why_not_run);
    door_puts_local("\r\n");
    pc_note(why_not_run);
}

void set_monitor_busy(int16_t busy) {
    interrupts_off held;
    tick_state.monitor_busy = busy;
}

} // namespace

int16_t sysop_shell_enter(const char **comspec) {
    door_newline();
    set_monitor_busy(1);
    // The programs run from the shell use all 25 rows.
    scr_window_full();
    int16_t attribute = scr_get_attr();
    *comspec = pc_getenv(comspec_name);
    return attribute;
}

void sysop_shell_leave(int16_t attribute) {
    scr_set_attr(attribute);
    set_monitor_busy(0);
    // A program may have left the FIFOs off.
    if (com_port.active && com_port.tx_burst != 1) pc_out(uint16_t(com_port.base + UART_FCR), FCR_ON_TRIGGER_14);
    // Drawing the status line also closes the window above it again.
    status_clear();
    status_refresh();
    door_newline();
}

void sysop_shell() {
    door_newline();
    door_puts("Sysop has exited to DOS, please standby ...");
    const char *comspec = nullptr;
    int16_t attribute = sysop_shell_enter(&comspec);
    run_interpreter(comspec, nullptr);
    sysop_shell_leave(attribute);
    // The programs run from the shell have scrolled and overwritten the local page, and the caller saw
    // none of it: both screens start again from a clear, and the door is told to draw its own again.
    if (!why_not_run[0]) {
        door_cls();
        screen_changed = 1;
    }
    report_not_run();
    door_puts_list("Sysop has returned. Thanks for waiting, ", caller_info.first_name, nullptr);
    door_putc('.');
    door_newline();
}

void sysop_run(const char *command) {
    const char *comspec = nullptr;
    int16_t attribute = sysop_shell_enter(&comspec);
    run_interpreter(comspec, command ? command : "");
    sysop_shell_leave(attribute);
    report_not_run();
}
