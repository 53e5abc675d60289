// The lock program: one caller at a time into the guarded door, by means of the lock file VORASIN.DAT
// in the current directory.
#pragma once

// The program's entry point on the PC: its result is the errorlevel (0 admitted, 1 refused).
int vorasin_program(int argc, char **argv);

// Creates the lock file when it is absent and returns; when it is present, shows the refusal, waits for
// Enter, ends the call and ends the program with errorlevel 1.
void lock_check();
