// The application's name, which the library shows on the status line; every fuzz target is an
// application of its own.
#include "vorasin/door.h"

extern const char door_name[] = "fuzz";
