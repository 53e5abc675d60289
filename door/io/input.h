// Door input: the application's operations are in vorasin/door/io.h.
#pragma once

#include <cstdint>

#include "vorasin/door/io.h"

extern int16_t nul_pending; // a NUL came from the caller: the next byte is the second half of a pair

// Before a wait loop's look for a key: where the machine sleeps between ticks, it may sleep until the
// loop next has something to do, the tick monitor's next deed and, for a loop that runs time_check
// (clock 1), the MS-DOS clock's next minute. Keys, received bytes and the carrier's fall end the sleep
// by themselves.
void wait_deadline(int16_t clock);
