// The ROM's timer interrupt and the handlers behind vectors that nothing has taken.
#include "pc/machine.h"

namespace pc {

void bios_int08(pc_regs &r) {
    Machine &m = Machine::current();
    KeyboardBios &data = m.keyboard; // holds the BIOS data area's timer words
    if (++data.tick_count >= TICKS_PER_DAY) {
        data.tick_count = 0;
        data.midnight = 1;
    }
    // The user hook runs before the EOI, as on the PC: while it runs the timer is still in service.
    m.interrupt(INT_USER_TICK, r);
    m.out(PIC_COMMAND, PIC_EOI);
}

void bios_int1c(pc_regs &) {}

void bios_unused_vector(pc_regs &) {}

} // namespace pc
