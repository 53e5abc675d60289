// Host programs that the door runs through 4Bh (the sysop's shell, a command through COMSPEC): each in a
// session of its own below a keeper process that outlives the door, on a terminal of its own relayed to
// the sysop's, and hung up on when it ends, the door ends or the door wants the machine back.
#pragma once

#include "pc/dos.h"

namespace host {

// Runs the program and waits for it (see pc::HostProgram).
//
// The keeper: a process between the door and the program that outlives the door. It has no controlling
// terminal, so that it may read and set the sysop's terminal even when that is the terminal of which the
// door is a background job. It starts the program, relays its terminal, and when the program ends, or
// the door ends or asks it to stop, it hangs up on whatever of the program's is left, as a terminal's
// hang-up would: the program's terminal closed, SIGHUP and SIGCONT to every process below it, then
// SIGKILL to those still there pc::Dos::EXEC_STOP_MS later. As their subreaper it inherits those whose
// parents died, so nothing escapes by being orphaned.
pc::HostProgramEnd run_program(const pc::HostProgram &program);

// Every machine of this process runs its 4Bh programs with run_program.
void run_programs_on_host();

} // namespace host
