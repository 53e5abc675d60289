// The DOS shell (F5) and the wrapper that runs one command through the command interpreter. The caller
// stays on line and is told to wait; the tick monitor is suspended meanwhile, the whole screen is the
// program's, and the status line comes back afterwards.

#include <cstring>

#include "door/door.h"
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

// Runs comspec with the given tail text (nullptr: an empty tail) and waits for it. A program that
// cannot be started, or a path or command too long for DOS, runs nothing.
void run_interpreter(const char *comspec, const char *tail) {
    if (!comspec || !comspec[0]) return;
    size_t path_length = std::strlen(comspec);
    size_t tail_length = 0;
    if (tail) tail_length = std::strlen(one_command_switch) + std::strlen(tail);
    if (path_length > PATH_LIMIT || tail_length > TAIL_LIMIT) return;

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
}

void set_monitor_busy(int16_t busy) {
    uint16_t flags = pc_save_flags();
    pc_cli();
    monitor_busy = busy;
    pc_restore_flags(flags);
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
    door_puts_list("Sysop has returned. Thanks for waiting, ", caller_info.first_name, nullptr);
    door_putc('.');
    door_newline();
}

void sysop_run(const char *command) {
    const char *comspec = nullptr;
    int16_t attribute = sysop_shell_enter(&comspec);
    run_interpreter(comspec, command ? command : "");
    sysop_shell_leave(attribute);
}
