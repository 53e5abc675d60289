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

int16_t drop_block_open(const char *path, uint8_t mode, uint16_t *handle) {
    pc_regs r;
    r.set_ah(DOS_OPEN);
    r.set_al(mode);
    r.ptr = const_cast<char *>(path);
    pc_int(INT_DOS, r);
    if (r.cf()) return 0;
    *handle = r.ax;
    return 1;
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
