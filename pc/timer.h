// PIT channel 0 as the BIOS programs it: 1193182 / 65536 Hz on IRQ0.
#pragma once

#include "pc/devices.h"

namespace pc {

class Machine;

constexpr unsigned PIT_HZ = 1193182;
constexpr unsigned PIT_DIVISOR = 65536;

class Timer : public TimedDevice {
public:
    explicit Timer(Machine &machine) : m_(machine) {}
    void reset() { ticks_ = 0; }
    // Machine time of tick number n (tick 1 is the first after power-on).
    static Time tick_time(uint64_t n) {
        return Time((unsigned __int128)n * PIT_DIVISOR * NS_PER_SECOND / PIT_HZ);
    }
    uint64_t ticks() const { return ticks_; }
    Time next_event() override { return tick_time(ticks_ + 1); }
    void advance(Time now) override;

private:
    Machine &m_;
    uint64_t ticks_ = 0;
};

} // namespace pc
