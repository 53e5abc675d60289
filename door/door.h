// The library's own view of itself: the operations a door calls (vorasin/door.h) with the insides of
// each area beside them. Applications include vorasin/door.h.
#pragma once

#include "door/caller/caller.h"
#include "door/io/input.h"
#include "door/io/output.h"
#include "door/io/prompts.h"
#include "door/lifecycle/flags.h"
#include "door/lifecycle/time.h"
#include "door/local/screen.h"
