// The lock program: one caller at a time into the guarded door, by means of the lock file VORASIN.DAT
// in the current directory.
#pragma once

#include <cstdint>

// The program's entry point on the PC: its result is the errorlevel (0 admitted, 1 refused).
int vorasin_program(int argc, char **argv);

// Creates the lock file when it is absent and returns; when it is present, shows the refusal, waits for
// Enter and sets lock_refused: the program then ends the call and returns errorlevel 1.
void lock_check();

// The message shown when the lock file cannot be created, and whether that happened in this run: the
// door then stays unlocked, which the sysop must hear of even with nobody at the local screen.
extern const char lock_create_error[];
extern int16_t lock_create_failed;
// What the lock check did in this run: made the lock (the caller is admitted), or refused the caller.
// Neither, with no failure to create: start-up ended the program before the check.
extern int16_t lock_created;
extern int16_t lock_refused;
// Called, when set, the moment the lock check refuses the caller (before the refusal is shown), so
// that the host can note the refusal while the caller still waits at its prompt.
extern void (*lock_on_refusal)();
// The DOS error of the failed create.
extern uint16_t lock_create_error_code;
