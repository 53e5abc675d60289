// INT 21h: the dispatcher, console output with the Ctrl-C check, vectors, date and time, exit, and the
// environment block.
#include "pc/dos.h"

#include <cstring>

#include "pc/dos_state.h"
#include "pc/machine.h"

namespace pc {

namespace {

constexpr uint16_t KEY_CTRL_C_CHAR = 0x03; // the character byte of Ctrl-C in the BIOS buffer

} // namespace

Dos::Dos(Machine &machine) : m_(machine), s_(std::make_unique<State>()) {
    // Only the handle table here: the machine is still being built around us.
    for (int h = 0; h < 5; ++h) s_->handles[h].kind = h <= DOS_STDERR ? HandleKind::console : HandleKind::null_device;
}

Dos::~Dos() { close_all(); }

void Dos::reset() {
    close_all();
    for (int h = 0; h < DOS_MAX_HANDLES; ++h) {
        s_->handles[h] = DosHandle{};
        if (h < 5) s_->handles[h].kind = h <= DOS_STDERR ? HandleKind::console : HandleKind::null_device;
    }
    s_->console_line.clear();
    s_->console_taken = 0;
    s_->child_return = 0;
    s_->last_error = 0;
    vector_set_ = false;
}

void Dos::set_environment(const std::vector<std::string> &vars) { s_->environment = vars; }

const char *Dos::getenv(const char *name) const {
    if (!name) return nullptr;
    size_t n = std::strlen(name);
    for (const std::string &var : s_->environment)
        if (var.size() > n && var[n] == '=' && var.compare(0, n, name) == 0) return var.c_str() + n + 1;
    return nullptr;
}

uint16_t Dos::child_return_code() const { return s_->child_return; }

void Dos::int21(pc_regs &r) {
    Machine &m = Machine::current();
    // DOS runs its services with interrupts enabled; its IRET gives the caller's flags back, also to a
    // hook that chained here with a plain call.
    uint16_t entry_flags = m.flags();
    m.sti();
    m.dos.dispatch(r);
    m.restore_flags(entry_flags);
}

void Dos::int23(pc_regs &) {
    // DOS's own Ctrl-C abort: the program ends; its errorlevel is 0.
    throw ProgramExit{0};
}

// With BREAK off DOS looks for Ctrl-C only around character output. It must be the next key in the BIOS
// buffer; a Ctrl-Break (INT 1Bh) leaves a flag instead. Either is consumed, echoed as "^C" CR LF, and
// INT 23h is issued through the vector table; when the handler returns, the function goes on.
void Dos::ctrl_c_check(const pc_regs &r) {
    uint16_t key = m_.keyboard.peek();
    bool ctrl_c = key != 0 && (key & 0xFF) == KEY_CTRL_C_CHAR;
    if (!ctrl_c && !m_.keyboard.break_flag) return;
    if (ctrl_c) m_.keyboard.pop();
    else m_.keyboard.break_flag = false;
    for (uint8_t c : {uint8_t('^'), uint8_t('C'), uint8_t('\r'), uint8_t('\n')}) m_.ansi.put(c);
    // The handler sees the registers of the interrupted call, and must not change them for it.
    pc_regs regs = r;
    m_.interrupt(INT_CTRL_C, regs);
}

void Dos::console_out(uint8_t byte) { m_.ansi.put(byte); }

uint16_t dos_pending_extended_error = 0;

void Dos::dispatch(pc_regs &r) {
    r.set_cf(false);
    if (r.ah() == DOS_GET_EXTENDED_ERROR) {
        // AX the code; BH its class, BL the suggested action, CH where: for a file that another
        // program holds, "locked", "retry after a pause", "block device".
        uint16_t e = s_->last_error;
        bool held = e == DOS_ERR_SHARING || e == DOS_ERR_LOCK_VIOLATION;
        r.ax = e;
        r.bx = e == 0 ? 0 : held ? 0x0A02 : 0x0803;
        r.cx = uint16_t((e == 0 ? 0 : 0x02) << 8) | (r.cx & 0xFF);
        return;
    }
    dos_pending_extended_error = 0;
    dispatch_call(r);
    if (r.cf()) s_->last_error = dos_pending_extended_error ? dos_pending_extended_error : r.ax;
    dos_pending_extended_error = 0;
}

void Dos::dispatch_call(pc_regs &r) {
    switch (r.ah()) {
    case DOS_DISPLAY_CHAR:
        console_out(r.dl());
        ctrl_c_check(r);
        r.set_al(r.dl());
        break;
    case DOS_SET_VECTOR:
        m_.set_vector(r.al(), r.vec);
        vector_set_ = true;
        break;
    case DOS_GET_VECTOR: r.vec = m_.vector(r.al()); break;
    case DOS_GET_DATE: {
        DateTime t = m_.local_time();
        r.cx = uint16_t(t.year);
        r.set_dh(uint8_t(t.month));
        r.set_dl(uint8_t(t.day));
        r.set_al(uint8_t(t.weekday));
        break;
    }
    case DOS_GET_TIME: {
        DateTime t = m_.local_time();
        r.set_ch(uint8_t(t.hour));
        r.set_cl(uint8_t(t.minute));
        r.set_dh(uint8_t(t.second));
        r.set_dl(uint8_t(t.hundredths));
        break;
    }
    case DOS_CREATE: create(r, false); break;
    case DOS_CREATE_NEW: create(r, true); break;
    case DOS_OPEN: open(r); break;
    case DOS_CLOSE: close(r); break;
    case DOS_READ: read(r); break;
    case DOS_WRITE: write(r); break;
    case DOS_SEEK: seek(r); break;
    case DOS_ATTRIBUTES: attributes(r); break;
    case DOS_LOCK: lock_region(r); break;
    case DOS_EXEC: exec(r); break;
    case DOS_EXIT: throw ProgramExit{r.al()};
    case DOS_GET_RETURN_CODE:
        // Like DOS, the code can be read once.
        r.ax = s_->child_return;
        s_->child_return = 0;
        break;
    default: dos_fail(r, DOS_ERR_BAD_FUNCTION); break;
    }
}

} // namespace pc
