// Door input: keys from the sysop's keyboard and from the caller, the local side first, and the line
// editor. A key is 16 bits: a character code, a local extended key as scan code * 256, a received byte,
// or 0 for no key.
#pragma once

#include <cstdint>

constexpr int16_t KEY_SOURCE_NONE = 0;
constexpr int16_t KEY_SOURCE_LOCAL = 1;
constexpr int16_t KEY_SOURCE_REMOTE = 2;

extern int16_t key_source;  // side of the last key fetched
extern int16_t nul_pending; // a NUL came from the caller: the next byte is the second half of a pair

int16_t door_getkey();
int16_t door_getkey_local();
int16_t door_getkey_remote();
int16_t door_key_is(int16_t code);
int16_t door_enter_pressed();
int16_t door_wait_key();
void door_input(char *buffer, int16_t max);
