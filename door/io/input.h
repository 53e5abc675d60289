// Door input: the application's operations are in vorasin/door/io.h.
#pragma once

#include <cstdint>

#include "vorasin/door/io.h"

extern int16_t nul_pending; // a NUL came from the caller: the next byte is the second half of a pair
