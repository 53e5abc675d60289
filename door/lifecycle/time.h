// Time keeping: the application's operations are in vorasin/door/call.h; these run at start-up and
// for the event warning.
#pragma once

#include <cstdint>

#include "vorasin/door/call.h"

void time_stamp_start();
int16_t time_minutes_to_event();
int16_t time_event_excess();
void time_event_cut();
void time_old_layout_left();
void time_warn_event();
// time_add_minutes for any drop file (the sysop's time keys): minutes given or taken, capped before the
// BBS's next event with its warning.
void time_give_minutes(int16_t minutes);
// Milliseconds until the MS-DOS clock's next minute, when time_check may find the time used up: a
// little after it, so that the clock reads the new minute by then.
uint32_t time_ms_to_minute();
