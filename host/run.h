// Running a program on the virtual PC the way the host is configured: vorasin/run.h.
#pragma once

#include "vorasin/run.h"
