// The status line's shared words: the tick monitor and scr_clear ask for a redraw through the refresh
// flag; the drawing flag is 1 while the status line is being drawn.
#pragma once

#include <cstdint>

extern int16_t status_refresh_flag;
extern int16_t status_drawing;
