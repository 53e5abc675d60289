// The sysop's side of the call as an application meets it: the hot keys that the library answers in
// every wait (the keys themselves, for a door that looks at extended_key or a test that types them) and
// the chat, which an application may open itself, as for a caller's page.
#pragma once

#include <cstdint>

// Local extended keys, scan code * 256, as door_getkey gives them.
constexpr int16_t KEY_ALT_H = 8960;
constexpr int16_t KEY_ALT_X = 11520;
constexpr int16_t KEY_ALT_N = 12544;
constexpr int16_t KEY_F3 = 15616;
constexpr int16_t KEY_F4 = 15872;
constexpr int16_t KEY_F5 = 16128;
constexpr int16_t KEY_F7 = 16640;
constexpr int16_t KEY_F8 = 16896;
constexpr int16_t KEY_F9 = 17152;
constexpr int16_t KEY_F10 = 17408;

// The chat between the sysop's keyboard and the caller, until the sysop's ESC.
void sysop_chat();
