// The C runtime's text-mode write: each LF goes to DOS as CR LF, through INT 21h 40h and so through
// whatever hooks the vector table holds.
#include <cstdint>

#include "pc/pc.h"

namespace {

constexpr uint8_t LF = 0x0A;
constexpr uint8_t CR = 0x0D;
constexpr uint16_t CHUNK = 256;

// One 40h call; the bytes DOS took, or -1 when it refused.
int dos_write(uint16_t handle, const uint8_t *bytes, uint16_t count) {
    pc_regs r;
    r.set_ah(DOS_WRITE);
    r.bx = handle;
    r.cx = count;
    r.ptr = const_cast<uint8_t *>(bytes);
    pc_int(INT_DOS, r);
    if (r.cf()) return -1;
    return r.ax;
}

} // namespace

int pc_write_text(uint16_t handle, const void *data, uint16_t length) {
    const uint8_t *src = static_cast<const uint8_t *>(data);
    uint8_t out[CHUNK + 1];
    // from[k]: how many source bytes are complete once out[0..k] is written.
    uint16_t from[CHUNK + 1];
    uint16_t taken = 0;
    while (taken < length) {
        uint16_t n = 0, used = taken;
        while (used < length && n < CHUNK) {
            if (src[used] == LF) {
                out[n] = CR;
                from[n++] = uint16_t(used - taken);
            }
            out[n] = src[used++];
            from[n++] = uint16_t(used - taken);
        }
        int wrote = dos_write(handle, out, n);
        if (wrote < 0) return taken == 0 ? -1 : taken;
        if (wrote < n) {
            // A full disk: report the caller's bytes that went out whole.
            return taken + (wrote == 0 ? 0 : from[wrote - 1]);
        }
        taken = used;
    }
    return taken;
}
