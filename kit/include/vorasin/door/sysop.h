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

// The sysop's time keys, when the door sets sysop_time_keys to 1 (before door_init or at any time; 0,
// the default, leaves these keys to the door): Up and Down give and take a minute, PgUp and PgDn ten.
// They change time_adjust (capped before the BBS's next event, as time_add_minutes is, for every drop
// file), the status line shows the minutes left with them, and door_exit writes them back into
// PCBOARD.SYS's credit minutes. Taking the last minutes away ends the call as the time running out does.
extern int16_t sysop_time_keys;
constexpr int16_t KEY_ARROW_UP = 18432;
constexpr int16_t KEY_ARROW_DOWN = 20480;
constexpr int16_t KEY_PAGE_UP = 18688;
constexpr int16_t KEY_PAGE_DOWN = 20736;

// The chat between the sysop's keyboard and the caller, until the sysop's ESC.
void sysop_chat();
