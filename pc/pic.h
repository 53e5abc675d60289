// The master 8259A as a PC sets it up: edge-triggered, vectors 08h-0Fh, fixed priority IRQ0 highest,
// fully nested, non-specific EOI.
#pragma once

#include <cstdint>

#include "pc/devices.h"

namespace pc {

constexpr uint16_t PIC_COMMAND = 0x20;
constexpr uint16_t PIC_DATA = 0x21;
constexpr uint8_t PIC_EOI = 0x20;       // OCW2 non-specific end of interrupt
constexpr uint8_t PIC_SPECIFIC_EOI = 0x60;
constexpr uint8_t PIC_ICW1 = 0x10;      // bit 4 of a command-port write
constexpr uint8_t PIC_OCW3 = 0x08;      // bit 3 of a command-port write
constexpr uint8_t PIC_OCW3_READ_IRR = 0x0A;
constexpr uint8_t PIC_OCW3_READ_ISR = 0x0B;
constexpr uint8_t PIC_VECTOR_BASE = 0x08;

class Pic : public PortDevice {
public:
    void reset();

    // The level of one source on an IRQ line; several sources on one line are wired together. A rising
    // edge of the line latches the request in IRR, masked or not.
    void set_level(int irq, unsigned source, bool high);

    // The highest request that is unmasked and outranks everything in service, or -1.
    int pending() const;
    // INTA: move that request from IRR to ISR and give its vector.
    uint8_t acknowledge();

    uint8_t imr() const { return imr_; }
    uint8_t irr() const { return irr_; }
    uint8_t isr() const { return isr_; }
    bool line(int irq) const { return sources_[irq] != 0; }

    uint8_t io_read(uint16_t port) override;
    void io_write(uint16_t port, uint8_t value) override;

private:
    void set_line(int irq, bool high);

    uint8_t imr_ = 0, irr_ = 0, isr_ = 0;
    unsigned sources_[8] = {};
    bool read_isr_ = false;
    int init_step_ = 0; // ICW2..ICW4 still to come after an ICW1
};

} // namespace pc
