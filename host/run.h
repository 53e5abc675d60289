// Running a program on the virtual PC the way the host is configured: the machine, the sysop's console
// and the lines on the COM ports, and the terminal given back however the program ends.
#pragma once

#include <memory>
#include <string>

#include "host/config.h"
#include "pc/line.h"

namespace host {

using Program = int (*)(int argc, char **argv);

// Reads the configuration from the environment, switches the machine on and runs program on it. The
// result is the errorlevel: the program's return value, or the code of its DOS exit (4Ch, Ctrl-C).
// A malformed configuration ends it before it starts: a message naming the variable on standard error,
// and 2.
int run_program(int argc, char **argv, Program program);

} // namespace host
