// The 8254 programmable interval timer on ports 40h-43h and the speaker bits of port 61h.
//
// Counter 0 drives IRQ0 with its OUT0; the BIOS leaves it in mode 3 (square wave) with count 0
// (65536), 1193182 / 65536 Hz, OUT0 high for the first half of each period. Counter 1 is the memory
// refresh timer (mode 2, count 18). Counter 2's gate and the speaker are bits 0 and 1 of port 61h.
#pragma once

#include <cstdint>
#include <memory>

#include "pc/devices.h"

namespace pc {

class Machine;

constexpr unsigned PIT_HZ = 1193182;
constexpr unsigned PIT_DIVISOR = 65536;

constexpr uint16_t PIT_COUNTER0 = 0x40;
constexpr uint16_t PIT_COUNTER1 = 0x41;
constexpr uint16_t PIT_COUNTER2 = 0x42;
constexpr uint16_t PIT_CONTROL = 0x43;
constexpr uint16_t PORT_B = 0x61;

// Control word: counter in bits 7-6 (11 is the read-back command), access in bits 5-4, mode in bits
// 3-1, BCD in bit 0.
constexpr uint8_t PIT_SELECT_SHIFT = 6;
constexpr uint8_t PIT_READ_BACK = 0xC0;
constexpr uint8_t PIT_ACCESS_MASK = 0x30;
constexpr uint8_t PIT_LATCH = 0x00;
constexpr uint8_t PIT_LOW = 0x10;
constexpr uint8_t PIT_HIGH = 0x20;
constexpr uint8_t PIT_LOW_HIGH = 0x30;
constexpr uint8_t PIT_MODE_MASK = 0x0E;
constexpr uint8_t PIT_MODE_SHIFT = 1;
constexpr uint8_t PIT_BCD = 0x01;
// Read-back: bit 5 clear latches the counts, bit 4 clear the status, bits 3-1 choose counters 2-0.
constexpr uint8_t PIT_RB_NO_COUNT = 0x20;
constexpr uint8_t PIT_RB_NO_STATUS = 0x10;
// Status byte: OUT in bit 7, null count in bit 6, then the control word's bits 5-0.
constexpr uint8_t PIT_STATUS_OUT = 0x80;
constexpr uint8_t PIT_STATUS_NULL_COUNT = 0x40;

// Port 61h: counter 2's gate, the speaker data enable, and (read) the refresh toggle and OUT2.
constexpr uint8_t PORT_B_GATE2 = 0x01;
constexpr uint8_t PORT_B_SPEAKER = 0x02;
constexpr uint8_t PORT_B_REFRESH = 0x10;
constexpr uint8_t PORT_B_OUT2 = 0x20;
constexpr uint8_t PORT_B_WRITABLE = 0x0F;

class Timer : public PortDevice, public TimedDevice {
public:
    explicit Timer(Machine &machine);
    ~Timer() override;
    // Power-on, with the BIOS's set-up done.
    void reset();

    // Machine time of tick number n at the BIOS's rate (tick 1 is the first after power-on).
    static Time tick_time(uint64_t n);
    // Machine time of input clock number c, and the clock number at time t.
    static Time clock_time(uint64_t c);
    static uint64_t clock_at(Time t);

    // OUT0's rising edges since power-on: the interrupts the timer asked for.
    uint64_t ticks() const { return rises_; }

    // The rises of OUT0 from where the timer has been served up to time by, at most most of them: ticks
    // that a program may count at once. last_rise is the time of the last one.
    struct TickRun {
        uint64_t ticks = 0;
        Time last_rise = 0;
    };
    TickRun ticks_by(Time by, uint64_t most) const;
    // The time of OUT0's nth rise after where the timer has been served (n >= 1), or NEVER.
    Time nth_rise(uint64_t n) const;
    // Serves OUT0's edges up to the nth of those rises, the rises' requests taken and ended at once: the
    // program counted them (Pic::raise_taken).
    void pass_ticks(uint64_t n);

    uint8_t io_read(uint16_t port) override;
    void io_write(uint16_t port, uint8_t value) override;
    Time next_event() override;
    Time next_wake() override; // OUT0's next rise: its falls request nothing
    void advance(Time now) override;

    struct Counter;

private:
    void follow_out0(uint64_t c); // OUT0 as it stands at clock c, to the 8259
    // Counter 0 runs a periodic mode (2 or 3) with no change of count due by clock end: OUT0 rises at
    // the end of every period, n clocks apart from its start, and rises_through(c) is how many times
    // it has by clock c.
    bool steady_through(uint64_t end) const;
    uint64_t rises_through(uint64_t c) const;

    Machine &m_;
    std::unique_ptr<Counter[]> counters_; // three
    uint8_t port_b_ = 0;
    bool out0_ = false;   // as the 8259 sees it
    uint64_t served_ = 0; // the clock up to which OUT0's edges have been given to the 8259
    uint64_t rises_ = 0;
};

} // namespace pc
