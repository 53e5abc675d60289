#include "pc/pic.h"

namespace pc {

void Pic::reset() {
    imr_ = irr_ = isr_ = 0;
    for (auto &s : sources_) s = 0;
    read_isr_ = false;
    init_step_ = 0;
}

void Pic::set_line(int irq, bool high) {
    if (high) irr_ = uint8_t(irr_ | (1u << irq));
}

void Pic::set_level(int irq, unsigned source, bool high) {
    if (irq < 0 || irq > 7) return;
    bool was = sources_[irq] != 0;
    if (high)
        sources_[irq] |= (1u << source);
    else
        sources_[irq] &= ~(1u << source);
    bool now = sources_[irq] != 0;
    // Edge-triggered: only a rising edge latches a request, and it stays latched until acknowledged.
    if (now && !was) set_line(irq, true);
}

int Pic::pending() const {
    for (int irq = 0; irq < 8; ++irq) {
        uint8_t bit = uint8_t(1u << irq);
        if (isr_ & bit) return -1; // nothing of lower priority until this one is ended
        if ((irr_ & bit) && !(imr_ & bit)) return irq;
    }
    return -1;
}

uint8_t Pic::acknowledge() {
    int irq = pending();
    if (irq < 0) return PIC_VECTOR_BASE + 7; // spurious IRQ7
    irr_ = uint8_t(irr_ & ~(1u << irq));
    isr_ = uint8_t(isr_ | (1u << irq));
    return uint8_t(PIC_VECTOR_BASE + irq);
}

uint8_t Pic::io_read(uint16_t port) {
    if (port == PIC_DATA) return imr_;
    return read_isr_ ? isr_ : irr_;
}

void Pic::io_write(uint16_t port, uint8_t value) {
    if (port == PIC_DATA) {
        if (init_step_ > 0) {
            --init_step_; // ICW2-ICW4: the PC's set-up is kept as it is
            return;
        }
        imr_ = value;
        return;
    }
    if (value & PIC_ICW1) {
        imr_ = isr_ = irr_ = 0;
        init_step_ = (value & 0x01) ? 3 : 2;
        return;
    }
    if (value & PIC_OCW3) {
        if (value == PIC_OCW3_READ_IRR) read_isr_ = false;
        if (value == PIC_OCW3_READ_ISR) read_isr_ = true;
        return;
    }
    if (value == PIC_EOI) {
        for (int irq = 0; irq < 8; ++irq) {
            if (isr_ & (1u << irq)) {
                isr_ = uint8_t(isr_ & ~(1u << irq));
                break;
            }
        }
        return;
    }
    if ((value & 0xF8) == PIC_SPECIFIC_EOI) isr_ = uint8_t(isr_ & ~(1u << (value & 7)));
}

} // namespace pc
