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
// A malformed configuration (or a screen dump that cannot be written) ends it before it starts: a
// message naming the variable on standard error, and 2. A program that ends before it has taken any
// interrupt vector (a failed start-up) has what it left on the page copied to standard error.
//
// The BBS's signals are handled from the first moment: SIGHUP is a carrier loss on every line; SIGTERM
// and SIGINT type the sysop's F8 and hurry the machine, so that the call ends in order at once (the
// descriptors and terminal modes given back as the lines let go). A program that has not ended by
// itself soon after is stopped, everything given back, and the signal then takes its default course.
// Any of the three ends the wait for a caller on a listen: or pty line (1).
int run_program(int argc, char **argv, Program program);

struct RunOptions {
    // The line COM1 gets when VPC_COM1 is not set; empty: none.
    std::string com1_default;
    // A program stopped after a signal it did not heed ends with 1 instead of by the signal: the caller
    // has its own things to put right first.
    bool keep_going_when_stopped = false;
};
int run_program(int argc, char **argv, Program program, const RunOptions &options);

} // namespace host
