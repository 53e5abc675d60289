// DOS open modes, as a door passes them to drop_block_open (AL of INT 21h 3Dh): the access in bits 0-2,
// the sharing in bits 4-6. The sharing mode is what the other nodes' opens of the same file meet:
// deny-all holds the file for this open alone; the other modes let every node's shared open in.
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
