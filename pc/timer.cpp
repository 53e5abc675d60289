#include "pc/timer.h"

#include "pc/machine.h"

namespace pc {

void Timer::advance(Time now) {
    // OUT0 is a square wave whose rising edge latches IRQ0. Periods that pass while the request is still
    // waiting in IRR (interrupts off for long) make no further interrupt: those ticks are lost, as on a PC.
    bool due = false;
    while (tick_time(ticks_ + 1) <= now) {
        ++ticks_;
        due = true;
    }
    if (due) {
        m_.pic.set_level(0, 0, true);
        m_.pic.set_level(0, 0, false);
    }
}

} // namespace pc
