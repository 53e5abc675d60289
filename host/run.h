// Running a program on the virtual PC the way the host is configured: vorasin/run.h.
#pragma once

#include <signal.h>

#include <string>

#include "vorasin/run.h"

namespace host {

// What the lock program's guard asks of a run beyond the door's main. Any of the BBS's signals also
// ends the wait for a caller on a listen: or pty line (errorlevel 1).
struct RunOptions {
    // The line COM1 gets when VPC_COM1 is not set; empty: none.
    std::string com1_default;
    // A program stopped after a signal it did not heed ends with 1 instead of by the signal: the caller
    // has its own things to put right first.
    bool keep_going_when_stopped = false;
    // The signal mask to set once the run's handlers are in place: the guard keeps its signals blocked
    // until then, so that none that comes in between is lost.
    const sigset_t *mask_after_signals = nullptr;
    // When set, the caller's connection on each listen: or connect: line the run opened is kept open
    // after the run, for what comes next (the guard's COMMAND): a descriptor of its own (close-on-exec)
    // and the line's value, for each COM port.
    struct HandedLines *handed = nullptr;
};

struct HandedLines {
    int fd[4] = {-1, -1, -1, -1};
    std::string spec[4]; // the line as VPC_COMn gave it
    int call_port = -1;  // the COM port the call was on (0 to 3), or -1
};
int run_program(int argc, char **argv, Program program, const RunOptions &options);

} // namespace host
