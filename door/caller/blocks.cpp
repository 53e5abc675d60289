// Reading and writing whole blocks of an open file through DOS.
#include "door/caller/caller.h"

#include "pc/pc.h"

uint16_t drop_block_read(uint16_t handle, void *buffer, uint16_t n) {
    pc_regs r;
    r.set_ah(DOS_READ);
    r.bx = handle;
    r.cx = n;
    r.ptr = buffer;
    pc_int(INT_DOS, r);
    return r.cf() ? 0 : r.ax;
}

int16_t drop_block_write(uint16_t handle, const void *buffer, uint16_t n) {
    pc_regs r;
    r.set_ah(DOS_WRITE);
    r.bx = handle;
    r.cx = n;
    r.ptr = const_cast<void *>(buffer);
    pc_int(INT_DOS, r);
    return !r.cf() && r.ax == n;
}

int16_t drop_block_seek(uint16_t handle, uint32_t position) {
    pc_regs r;
    r.set_ah(DOS_SEEK);
    r.set_al(DOS_SEEK_SET);
    r.bx = handle;
    r.cx = uint16_t(position >> 16);
    r.dx = uint16_t(position);
    pc_int(INT_DOS, r);
    return !r.cf();
}

void drop_block_close(uint16_t handle) {
    pc_regs r;
    r.set_ah(DOS_CLOSE);
    r.bx = handle;
    pc_int(INT_DOS, r);
}

uint16_t drop_open_error = 0;
int16_t drop_only_read = 0;
int16_t drop_opened_read_only = 0;

int16_t drop_block_open(const char *path, uint8_t mode, uint16_t *handle) {
    pc_regs r;
    r.set_ah(DOS_OPEN);
    r.set_al(mode);
    r.ptr = const_cast<char *>(path);
    pc_int(INT_DOS, r);
    if (r.cf()) {
        drop_open_error = r.ax;
        return 0;
    }
    *handle = r.ax;
    return 1;
}

namespace {

constexpr uint16_t ATTR_DIRECTORY = 0x10;
constexpr uint16_t ATTR_DEVICE = 0x40;

// A folder or a device, which DOS refuses to open as it refuses a file without permission.
bool names_no_file(const char *path) {
    pc_regs r;
    r.ax = uint16_t(DOS_ATTRIBUTES << 8);
    r.ptr = const_cast<char *>(path);
    pc_int(INT_DOS, r);
    return !r.cf() && (r.cx & (ATTR_DIRECTORY | ATTR_DEVICE));
}

} // namespace

int16_t drop_open(const char *path, uint8_t share, uint16_t *handle) {
    drop_opened_read_only = 0;
    // A file the account may read but not write is still read: reading is all most formats need.
    if (!drop_only_read && drop_block_open(path, uint8_t(DOS_ACCESS_READ_WRITE | share), handle)) return 1;
    if (drop_only_read || drop_open_error == DOS_ERR_ACCESS_DENIED) {
        if (drop_block_open(path, uint8_t(DOS_ACCESS_READ | share), handle)) {
            drop_opened_read_only = 1;
            return 1;
        }
    }
    if (drop_open_error == DOS_ERR_ACCESS_DENIED && names_no_file(path)) drop_open_error = DOS_ERR_NOT_A_FILE;
    return 0;
}

const char *drop_open_reason() {
    switch (drop_open_error) {
    case DOS_ERR_FILE_NOT_FOUND: return "no such file";
    case DOS_ERR_PATH_NOT_FOUND: return "no such path";
    case DOS_ERR_ACCESS_DENIED: return "no permission to read it";
    case DOS_ERR_SHARING: return "held open by another program";
    case DOS_ERR_NOT_A_FILE: return "not a file";
    case DOS_ERR_TOO_MANY_FILES: return "too many open files";
    default: return "it cannot be opened";
    }
}

int16_t drop_block_create(const char *path, uint16_t *handle) {
    pc_regs r;
    r.set_ah(DOS_CREATE_NEW);
    r.ptr = const_cast<char *>(path);
    pc_int(INT_DOS, r);
    if (r.cf()) return 0;
    *handle = r.ax;
    return 1;
}
