// Door output is the application's view too: vorasin/door/io.h.
#pragma once

#include "vorasin/door/io.h"
