// Reading and writing whole blocks of an open file through DOS. Each operation leaves the reason of its
// failure in drop_block_error: DOS's extended error (59h), 0 after a success.
#include "door/caller/caller.h"

#include "pc/pc.h"

uint16_t drop_block_error = 0;

namespace {

// The call, and drop_block_error set from its outcome; true when DOS took it.
bool block_call(pc_regs &r) {
    pc_int(INT_DOS, r);
    if (!r.cf()) {
        drop_block_error = 0;
        return true;
    }
    pc_regs e;
    e.set_ah(DOS_GET_EXTENDED_ERROR);
    pc_int(INT_DOS, e);
    drop_block_error = e.ax != 0 ? e.ax : r.ax;
    return false;
}

// The handle's position moved to position from origin: the new position, or -1.
int32_t block_seek(uint16_t handle, uint8_t origin, uint32_t position) {
    pc_regs r;
    r.set_ah(DOS_SEEK);
    r.set_al(origin);
    r.bx = handle;
    r.cx = uint16_t(position >> 16);
    r.dx = uint16_t(position);
    if (!block_call(r)) return -1;
    return int32_t((uint32_t(r.dx) << 16) | r.ax);
}

int16_t block_lock(uint16_t handle, uint8_t unlock, uint32_t offset, uint32_t length) {
    pc_regs r;
    r.set_ah(DOS_LOCK);
    r.set_al(unlock);
    r.bx = handle;
    r.cx = uint16_t(offset >> 16);
    r.dx = uint16_t(offset);
    r.si = uint16_t(length >> 16);
    r.di = uint16_t(length);
    return block_call(r);
}

} // namespace

uint16_t drop_block_read(uint16_t handle, void *buffer, uint16_t n) {
    pc_regs r;
    r.set_ah(DOS_READ);
    r.bx = handle;
    r.cx = n;
    r.ptr = buffer;
    return block_call(r) ? r.ax : 0;
}

int16_t drop_block_write(uint16_t handle, const void *buffer, uint16_t n) {
    pc_regs r;
    r.set_ah(DOS_WRITE);
    r.bx = handle;
    r.cx = n;
    r.ptr = const_cast<void *>(buffer);
    if (!block_call(r)) return 0;
    if (r.ax == n) return 1;
    drop_block_error = DOS_ERR_DISK_FULL;
    return 0;
}

int16_t drop_block_seek(uint16_t handle, uint32_t position) { return block_seek(handle, DOS_SEEK_SET, position) >= 0; }

int32_t drop_block_size(uint16_t handle) {
    int32_t here = block_seek(handle, DOS_SEEK_CUR, 0);
    if (here < 0) return -1;
    int32_t size = block_seek(handle, DOS_SEEK_END, 0);
    if (size < 0 || block_seek(handle, DOS_SEEK_SET, uint32_t(here)) < 0) return -1;
    return size;
}

// DOS cuts a file where a write of no bytes is made.
int16_t drop_block_truncate(uint16_t handle, uint32_t length) {
    if (block_seek(handle, DOS_SEEK_SET, length) < 0) return 0;
    pc_regs r;
    r.set_ah(DOS_WRITE);
    r.bx = handle;
    r.cx = 0;
    return block_call(r);
}

int16_t drop_block_lock(uint16_t handle, uint32_t offset, uint32_t length) {
    return block_lock(handle, 0, offset, length);
}

int16_t drop_block_unlock(uint16_t handle, uint32_t offset, uint32_t length) {
    return block_lock(handle, 1, offset, length);
}

void drop_block_close(uint16_t handle) {
    pc_regs r;
    r.set_ah(DOS_CLOSE);
    r.bx = handle;
    block_call(r);
}

int16_t drop_block_open(const char *path, uint8_t mode, uint16_t *handle) {
    pc_regs r;
    r.set_ah(DOS_OPEN);
    r.set_al(mode);
    r.ptr = const_cast<char *>(path);
    if (!block_call(r)) return 0;
    *handle = r.ax;
    return 1;
}

int16_t drop_block_create(const char *path, uint16_t *handle) {
    pc_regs r;
    r.set_ah(DOS_CREATE_NEW);
    r.ptr = const_cast<char *>(path);
    if (!block_call(r)) return 0;
    *handle = r.ax;
    return 1;
}

int16_t drop_only_read = 0;
int16_t drop_opened_read_only = 0;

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
    if (drop_only_read || drop_block_error == DOS_ERR_ACCESS_DENIED) {
        if (drop_block_open(path, uint8_t(DOS_ACCESS_READ | share), handle)) {
            drop_opened_read_only = 1;
            return 1;
        }
    }
    if (drop_block_error == DOS_ERR_ACCESS_DENIED && names_no_file(path)) drop_block_error = DOS_ERR_NOT_A_FILE;
    return 0;
}

const char *drop_open_reason() {
    switch (drop_block_error) {
    case DOS_ERR_FILE_NOT_FOUND: return "no such file";
    case DOS_ERR_PATH_NOT_FOUND: return "no such path";
    case DOS_ERR_ACCESS_DENIED: return "no permission to read it";
    case DOS_ERR_SHARING:
    case DOS_ERR_LOCK_VIOLATION: return "held open by another program";
    case DOS_ERR_NOT_A_FILE: return "not a file";
    case DOS_ERR_TOO_MANY_FILES: return "too many open files";
    default: return "it cannot be opened";
    }
}
