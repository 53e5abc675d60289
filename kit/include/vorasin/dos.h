// DOS open modes, as a door passes them to drop_block_open (AL of INT 21h 3Dh): the access in bits 0-2,
// the sharing in bits 4-6. The sharing mode is what the other opens of the same file meet, on any node:
// an open is refused when it would read what another open denies reading, or write what it denies
// writing, or when it denies an access that another open has. Compatibility mode meets only
// compatibility mode (reading a read-only file in it counts as deny-write). And the DOS error codes
// that the block operations report in drop_block_error.
#pragma once

#include <cstdint>

constexpr uint8_t DOS_ACCESS_READ = 0x00;
constexpr uint8_t DOS_ACCESS_WRITE = 0x01;
constexpr uint8_t DOS_ACCESS_READ_WRITE = 0x02;
constexpr uint8_t DOS_SHARE_COMPAT = 0x00;
constexpr uint8_t DOS_SHARE_DENY_ALL = 0x10;
constexpr uint8_t DOS_SHARE_DENY_WRITE = 0x20;
constexpr uint8_t DOS_SHARE_DENY_READ = 0x30;
constexpr uint8_t DOS_SHARE_DENY_NONE = 0x40;

constexpr uint16_t DOS_ERR_BAD_FUNCTION = 0x01;   // not a function (a region of length 0)
constexpr uint16_t DOS_ERR_FILE_NOT_FOUND = 0x02; // no such file
constexpr uint16_t DOS_ERR_PATH_NOT_FOUND = 0x03; // no such folder on the way
constexpr uint16_t DOS_ERR_TOO_MANY_FILES = 0x04; // every handle is in use
constexpr uint16_t DOS_ERR_ACCESS_DENIED = 0x05;  // no right: read-only, a folder, not a plain file
constexpr uint16_t DOS_ERR_BAD_HANDLE = 0x06;     // not an open handle
constexpr uint16_t DOS_ERR_NO_MEMORY = 0x08;
constexpr uint16_t DOS_ERR_BAD_ACCESS = 0x0C;     // not an open mode
constexpr uint16_t DOS_ERR_SEEK = 0x19;           // a position out of range
constexpr uint16_t DOS_ERR_SHARING = 0x20;        // another open's sharing mode refuses this one
constexpr uint16_t DOS_ERR_LOCK_VIOLATION = 0x21; // a region another program has locked
constexpr uint16_t DOS_ERR_DISK_FULL = 0x27;      // fewer bytes written than asked
constexpr uint16_t DOS_ERR_FILE_EXISTS = 0x50;    // the name is taken
