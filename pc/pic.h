// The master 8259A. At power-on it stands as a PC's BIOS leaves it (ICW1 13h, ICW2 08h, ICW4 09h):
// edge-triggered, single, vectors 08h-0Fh, 8086 mode, normal EOI, IR0 highest. A program may set it up
// again through its ports; every command is decoded by its bit fields.
#pragma once

#include <cstdint>

#include "pc/devices.h"

namespace pc {

constexpr uint16_t PIC_COMMAND = 0x20;
constexpr uint16_t PIC_DATA = 0x21;

// ICW1 (command port, bit 4 set).
constexpr uint8_t PIC_ICW1 = 0x10;
constexpr uint8_t ICW1_IC4 = 0x01;  // ICW4 follows
constexpr uint8_t ICW1_SNGL = 0x02; // single controller: no ICW3
constexpr uint8_t ICW1_LTIM = 0x08; // level-triggered requests
// ICW2: the vector base in bits 7-3.
constexpr uint8_t ICW2_BASE_MASK = 0xF8;
// ICW4.
constexpr uint8_t ICW4_8086 = 0x01;
constexpr uint8_t ICW4_AEOI = 0x02;

// OCW2 (command port, bits 4-3 clear): R, SL and EOI in bits 7-5, a level in bits 2-0.
constexpr uint8_t OCW2_EOI = 0x20;
constexpr uint8_t OCW2_SL = 0x40;
constexpr uint8_t OCW2_R = 0x80;
constexpr uint8_t OCW2_LEVEL = 0x07;
constexpr uint8_t PIC_EOI = OCW2_EOI;                                    // 20h non-specific EOI
constexpr uint8_t PIC_SPECIFIC_EOI = OCW2_SL | OCW2_EOI;                 // 60h+n
constexpr uint8_t PIC_ROTATE_EOI = OCW2_R | OCW2_EOI;                    // A0h
constexpr uint8_t PIC_ROTATE_SPECIFIC_EOI = OCW2_R | OCW2_SL | OCW2_EOI; // E0h+n
constexpr uint8_t PIC_SET_PRIORITY = OCW2_R | OCW2_SL;                   // C0h+n: n becomes the lowest
constexpr uint8_t PIC_SET_ROTATE_AEOI = OCW2_R;                          // 80h
constexpr uint8_t PIC_CLEAR_ROTATE_AEOI = 0x00;

// OCW3 (command port, bits 4-3 = 01).
constexpr uint8_t PIC_OCW3 = 0x08;
constexpr uint8_t OCW3_RIS = 0x01;  // with RR: 1 reads ISR, 0 IRR
constexpr uint8_t OCW3_RR = 0x02;   // change the read select
constexpr uint8_t OCW3_POLL = 0x04; // the next read is a poll
constexpr uint8_t OCW3_SMM = 0x20;  // with ESMM: 1 sets special mask mode, 0 clears it
constexpr uint8_t OCW3_ESMM = 0x40;
constexpr uint8_t PIC_OCW3_READ_IRR = PIC_OCW3 | OCW3_RR;
constexpr uint8_t PIC_OCW3_READ_ISR = PIC_OCW3 | OCW3_RR | OCW3_RIS;
// A poll read: bit 7 set when a request was found, its level in bits 2-0.
constexpr uint8_t PIC_POLL_INTERRUPT = 0x80;

constexpr uint8_t PIC_VECTOR_BASE = 0x08;
constexpr int PIC_SPURIOUS_LEVEL = 7;

class Pic : public PortDevice {
public:
    // The state the BIOS leaves: as after ICW1 13h, ICW2 08h, ICW4 09h, every line low.
    void reset();

    // The level of one source on an IRQ line; several sources on one line are wired together. A rising
    // edge latches the request in IRR, masked or not; the line falling before the acknowledge takes it
    // back (edge-triggered mode). In level-triggered mode IRR follows the line.
    void set_level(int irq, unsigned source, bool high);
    // The same for a source going low, which raises nothing: the line falls with its last source, and a
    // request it latched and nobody acknowledged yet goes with it.
    void lower(int irq, unsigned source) {
        if (irq < 0 || irq > 7) return;
        unsigned before = sources_[irq];
        sources_[irq] = before & ~(1u << source);
        if (before && !sources_[irq]) irr_ = uint8_t(irr_ & ~(1u << irq));
    }

    // The highest request that is unmasked and outranks everything in service, or -1.
    int pending() const;
    // The INT output to the CPU: raised when a request wins the priority resolution, held until the
    // CPU acknowledges, even if the request has gone meanwhile.
    bool int_output() const { return int_; }
    // INTA: move the winning request from IRR to ISR (not with automatic EOI) and give its vector. A
    // request that vanished before this gives IR7's vector and sets no ISR bit (the spurious IRQ7).
    uint8_t acknowledge();

    // A run of IRQ0 requests would each be acknowledged and ended by a non-specific EOI with nothing
    // else changing, so that a program may count them at once: the level unmasked, nothing in service
    // or asking, edge-triggered requests, no automatic EOI, no poll or initialization under way.
    bool takes_ticks_plainly() const {
        return !(imr_ & 1) && !isr_ && !int_ && pending() < 0 && !level_triggered_ && !auto_eoi_ && !poll_ &&
               init_ == Init::DONE;
    }
    // A source's line rises with its request taken and ended at once: a tick that a program counted
    // while takes_ticks_plainly() held.
    void raise_taken(int irq, unsigned source) {
        if (irq >= 0 && irq <= 7) sources_[irq] |= 1u << source;
    }
    uint8_t imr() const { return imr_; }
    uint8_t vector_base() const { return base_; }
    uint8_t irr() const;
    uint8_t isr() const { return isr_; }
    bool line(int irq) const { return sources_[irq] != 0; }

    uint8_t io_read(uint16_t port) override;
    void io_write(uint16_t port, uint8_t value) override;

private:
    enum class Init { DONE, ICW2, ICW3, ICW4 };

    uint8_t lines() const;
    int highest_in_service() const;
    uint8_t by_priority(uint8_t levels) const;
    void take(int level); // the acknowledge of a resolved request, by INTA or by a poll
    void write_icw1(uint8_t value);
    void write_data(uint8_t value);
    void write_ocw2(uint8_t value);
    void write_ocw3(uint8_t value);
    void resolve(); // raise INT when a request wins

    uint8_t imr_ = 0, irr_ = 0, isr_ = 0;
    unsigned sources_[8] = {};
    uint8_t base_ = PIC_VECTOR_BASE;
    bool level_triggered_ = false;
    bool single_ = true;
    bool ic4_ = true;
    bool auto_eoi_ = false;
    bool rotate_in_auto_eoi_ = false;
    bool special_mask_ = false;
    int lowest_ = 7; // the level with the lowest priority; the next one round has the highest
    bool read_isr_ = false;
    bool poll_ = false;
    bool int_ = false;
    Init init_ = Init::DONE;
};

} // namespace pc
