// Interrupts off for a block, as PUSHF and CLI at its start and POPF at its end: the interrupt flag
// comes back as it was, on or off, however the block is left.
#pragma once

#include <cstdint>

#include "pc/pc.h"

class interrupts_off {
public:
    interrupts_off() : flags_(pc_save_flags()) { pc_cli(); }
    ~interrupts_off() { pc_restore_flags(flags_); }
    interrupts_off(const interrupts_off &) = delete;
    interrupts_off &operator=(const interrupts_off &) = delete;

private:
    uint16_t flags_;
};
