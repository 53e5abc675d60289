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

struct DosHandle {
    HandleKind kind = HandleKind::closed;
    int fd = -1;
};

struct Dos::State {
    std::vector<std::string> environment;
    std::array<DosHandle, DOS_MAX_HANDLES> handles;
    // The rest of the line typed at the console that a read has not taken yet.
    std::string console_line;
    size_t console_taken = 0;
    uint16_t child_return = 0;
};

// Carry set and AX the DOS error code.
inline void dos_fail(pc_regs &r, uint16_t error) {
    r.ax = error;
    r.set_cf(true);
}

// The DOS error for a failed host call's errno.
uint16_t dos_error_from_errno(int error);

} // namespace pc
