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

uint16_t bios_count_ticks(uint16_t n) {
    Machine &m = Machine::current();
    // A program's hook on INT 1Ch is called at every tick: such ticks are delivered one by one.
    if (n == 0 || m.vector(INT_USER_TICK) != bios_int1c) return 0;
    KeyboardBios &data = m.keyboard;
    uint32_t count = data.tick_count;
    // As n ticks one by one: the count wraps at most once (n is far below a day's ticks).
    if (count >= TICKS_PER_DAY) {
        count = n - 1u;
        data.midnight = 1;
    } else if ((count += n) >= TICKS_PER_DAY) {
        count -= TICKS_PER_DAY;
        data.midnight = 1;
    }
    data.tick_count = count;
    return n;
}

void bios_int1c(pc_regs &) {}

void bios_unused_vector(pc_regs &) {}

namespace {

// A device interrupts on this level with no handler behind it: the ROM masks the level so that it cannot
// come again, and ends the interrupt. With the level not in service (a spurious IRQ7, or a program's
// INT) there is nothing to end.
template <int LEVEL> void unexpected_irq(pc_regs &) {
    Machine &m = Machine::current();
    const uint8_t bit = uint8_t(1u << LEVEL);
    m.out(PIC_COMMAND, PIC_OCW3_READ_ISR);
    uint8_t isr = m.in(PIC_COMMAND);
    m.out(PIC_COMMAND, PIC_OCW3_READ_IRR);
    if (!(isr & bit)) return;
    m.out(PIC_DATA, uint8_t(m.in(PIC_DATA) | bit));
    m.out(PIC_COMMAND, uint8_t(PIC_SPECIFIC_EOI | LEVEL));
}

} // namespace

pc_vector bios_unexpected_irq(int level) {
    static constexpr pc_vector handlers[8] = {unexpected_irq<0>, unexpected_irq<1>, unexpected_irq<2>,
                                              unexpected_irq<3>, unexpected_irq<4>, unexpected_irq<5>,
                                              unexpected_irq<6>, unexpected_irq<7>};
    return handlers[level & 7];
}

} // namespace pc
