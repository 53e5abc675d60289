// DOS's own bookkeeping, shared by its sources: the handle table, the environment block, the console's
// pending input line and the last child's return code.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/dos.h"

namespace pc {

enum class HandleKind : uint8_t {
    closed,
    console,     // CON: output through the ANSI driver, input from the BIOS keyboard
    null_device, // AUX and PRN with nothing attached
    file,        // a host descriptor
};

// A region locked by 5Ch through a handle.
struct DosRegion {
    uint32_t start, length;
};

struct DosHandle {
    HandleKind kind = HandleKind::closed;
    int fd = -1;
    std::vector<DosRegion> regions;
};

struct Dos::State {
    std::vector<std::string> environment;
    std::array<DosHandle, DOS_MAX_HANDLES> handles;
    // The rest of the line typed at the console that a read has not taken yet.
    std::string console_line;
    size_t console_taken = 0;
    uint16_t child_return = 0;
    // What 59h reports: the extended error of the last call that failed.
    uint16_t last_error = 0;
};

// The extended error that the failing call in progress leaves for 59h, when it is not AX's code.
extern uint16_t dos_pending_extended_error;

// Carry set and AX the DOS error code; extended, when given, is what 59h reports for it.
inline void dos_fail(pc_regs &r, uint16_t error, uint16_t extended = 0) {
    r.ax = error;
    r.set_cf(true);
    dos_pending_extended_error = extended;
}

// The DOS error for a failed host call's errno.
uint16_t dos_error_from_errno(int error);

} // namespace pc
