// Prompts: the application's operations are in vorasin/door/io.h.
#pragma once

#include "vorasin/door/io.h"

// The name prompt that start-up shows a GENERIC.SYS caller; the line buffer starts out holding it.
extern const char door_name_prompt[];
