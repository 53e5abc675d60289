// The call-state flags and settings are the application's view too: vorasin/door/call.h.
#pragma once

#include "vorasin/door/call.h"
