// The door's main: the virtual PC set up from the environment (the lines on the COM ports, the sysop's
// console, the clock), the door run on it, and the terminal and descriptors given back however it ends.
//
//     int main(int argc, char **argv) { return host::run_program(argc, argv, program); }
#pragma once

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
int run_program(int argc, char **argv, Program program);

} // namespace host
