#include "pc/pic.h"

#include <bit>

namespace pc {

namespace {

uint8_t bit(int level) { return uint8_t(1u << level); }

} // namespace

void Pic::reset() {
    imr_ = irr_ = isr_ = 0;
    for (auto &s : sources_) s = 0;
    base_ = PIC_VECTOR_BASE;
    level_triggered_ = false;
    single_ = true;
    ic4_ = true;
    auto_eoi_ = false;
    rotate_in_auto_eoi_ = false;
    special_mask_ = false;
    lowest_ = 7;
    read_isr_ = false;
    poll_ = false;
    int_ = false;
    init_ = Init::DONE;
}

uint8_t Pic::lines() const {
    uint8_t v = 0;
    for (int irq = 0; irq < 8; ++irq)
        if (sources_[irq]) v |= bit(irq);
    return v;
}

uint8_t Pic::irr() const { return level_triggered_ ? lines() : irr_; }

void Pic::set_level(int irq, unsigned source, bool high) {
    // The edge sense latch: set by the rise; the request must still be there at the acknowledge. A fall
    // only takes a request away, which raises nothing.
    if (!high) {
        lower(irq, source);
        return;
    }
    if (irq < 0 || irq > 7) return;
    unsigned before = sources_[irq];
    sources_[irq] = before | (1u << source);
    if (before) return;
    irr_ |= bit(irq);
    resolve();
}

// The levels in order of priority: bit 0 of the result is the level just after the lowest one.
uint8_t Pic::by_priority(uint8_t levels) const {
    unsigned first = unsigned(lowest_ + 1) & 7;
    return uint8_t((levels >> first) | (levels << ((8 - first) & 7)));
}

int Pic::pending() const {
    uint8_t requests = uint8_t(irr() & ~imr_);
    if (!requests) return -1;
    // In special mask mode a masked level in service holds nothing back.
    uint8_t serving = by_priority(special_mask_ ? uint8_t(isr_ & ~imr_) : isr_);
    uint8_t ranked = by_priority(requests);
    // The first level, in order of priority, that is either in service or requested: a level in service
    // holds back everything of lower priority until it is ended.
    unsigned rank = unsigned(std::countr_zero(unsigned(ranked | serving)));
    if (serving & (1u << rank)) return -1;
    return int((rank + unsigned(lowest_) + 1) & 7);
}

int Pic::highest_in_service() const {
    if (!isr_) return -1;
    unsigned rank = unsigned(std::countr_zero(unsigned(by_priority(isr_))));
    return int((rank + unsigned(lowest_) + 1) & 7);
}

void Pic::resolve() {
    // INT stays raised until the acknowledge, whatever happens to the request meanwhile.
    if (!int_ && pending() >= 0) int_ = true;
}

void Pic::take(int level) {
    irr_ = uint8_t(irr_ & ~bit(level));
    if (!auto_eoi_) isr_ |= bit(level);
    else if (rotate_in_auto_eoi_) lowest_ = level;
}

uint8_t Pic::acknowledge() {
    int_ = false;
    int level = pending();
    if (level < 0) return uint8_t(base_ + PIC_SPURIOUS_LEVEL);
    take(level);
    resolve();
    return uint8_t(base_ + level);
}

uint8_t Pic::io_read(uint16_t port) {
    if (poll_) {
        // A poll: the read is the acknowledge, and gives the level instead of a vector.
        poll_ = false;
        int_ = false;
        int level = pending();
        if (level < 0) return 0;
        take(level);
        resolve();
        return uint8_t(PIC_POLL_INTERRUPT | level);
    }
    if (port == PIC_DATA) return imr_;
    return read_isr_ ? isr_ : irr();
}

void Pic::io_write(uint16_t port, uint8_t value) {
    if (port == PIC_DATA) write_data(value);
    else if (value & PIC_ICW1) write_icw1(value);
    else if (value & PIC_OCW3) write_ocw3(value);
    else write_ocw2(value);
    resolve();
}

void Pic::write_icw1(uint8_t value) {
    level_triggered_ = value & ICW1_LTIM;
    single_ = value & ICW1_SNGL;
    ic4_ = value & ICW1_IC4;
    if (!ic4_) auto_eoi_ = false; // ICW4's functions are all cleared
    // The edge sense is reset: a line already high must fall and rise again to make a request.
    irr_ = 0;
    isr_ = 0;
    imr_ = 0;
    lowest_ = 7;
    special_mask_ = false;
    rotate_in_auto_eoi_ = false;
    read_isr_ = false;
    poll_ = false;
    int_ = false;
    init_ = Init::ICW2;
}

void Pic::write_data(uint8_t value) {
    switch (init_) {
    case Init::ICW2:
        base_ = value & ICW2_BASE_MASK;
        init_ = !single_ ? Init::ICW3 : ic4_ ? Init::ICW4 : Init::DONE;
        return;
    case Init::ICW3:
        // Which inputs have slaves: none is fitted, so the value is taken and has no effect.
        init_ = ic4_ ? Init::ICW4 : Init::DONE;
        return;
    case Init::ICW4:
        auto_eoi_ = value & ICW4_AEOI;
        init_ = Init::DONE;
        return;
    case Init::DONE:
        imr_ = value; // OCW1
        return;
    }
}

void Pic::write_ocw2(uint8_t value) {
    int level = value & OCW2_LEVEL;
    bool rotate = value & OCW2_R;
    switch (value & (OCW2_R | OCW2_SL | OCW2_EOI)) {
    case PIC_EOI:
    case PIC_ROTATE_EOI:
        level = highest_in_service();
        if (level < 0) return; // nothing in service: ignored
        [[fallthrough]];
    case PIC_SPECIFIC_EOI:
    case PIC_ROTATE_SPECIFIC_EOI:
        isr_ = uint8_t(isr_ & ~bit(level));
        if (rotate) lowest_ = level;
        return;
    case PIC_SET_PRIORITY: lowest_ = level; return;
    case PIC_SET_ROTATE_AEOI: rotate_in_auto_eoi_ = true; return;
    case PIC_CLEAR_ROTATE_AEOI: rotate_in_auto_eoi_ = false; return;
    default: return; // 40h: no operation
    }
}

void Pic::write_ocw3(uint8_t value) {
    if (value & OCW3_ESMM) special_mask_ = value & OCW3_SMM;
    if (value & OCW3_POLL) poll_ = true;
    if (value & OCW3_RR) read_isr_ = value & OCW3_RIS;
}

} // namespace pc
