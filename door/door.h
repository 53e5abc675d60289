// The door-support library as an application sees it: start-up and the end of the call, the settings
// made before start-up, the call-state flags, output, input, prompts and time keeping.
#pragma once

#include <cstdint>

#include "door/caller/caller.h"
#include "door/io/input.h"
#include "door/io/output.h"
#include "door/io/prompts.h"
#include "door/lifecycle/flags.h"
#include "door/lifecycle/time.h"
#include "door/local/screen.h"

// The application's name, shown at the right end of the status line. The application defines it.
extern const char door_name[];

// Why the call ended: selects the farewell that door_exit shows. door_exit sets 1 to 4 from the
// call-state flags; 0 and 5 are the application's choice.
constexpr uint8_t exit_normal = 0;
constexpr uint8_t exit_carrier_lost = 1;
constexpr uint8_t exit_keyboard_timeout = 2;
constexpr uint8_t exit_sysop_return = 3;
constexpr uint8_t exit_time_expired = 4;
constexpr uint8_t exit_logoff = 5;
constexpr uint8_t EXIT_REASON_COUNT = 6;
extern uint8_t exit_reason;

// Farewell text 0 is writable: an application may copy a text of at most 43 characters over it
// before the call ends. The others are fixed.
constexpr uint16_t FAREWELL_NORMAL_SIZE = 44;
extern char farewell_normal[FAREWELL_NORMAL_SIZE];
extern const char *const farewell_messages[EXIT_REASON_COUNT];

// The colour selected before a farewell to an ANSI caller.
constexpr int16_t exit_colour = 13;

// Starts the door: reads the drop file, opens the port and installs the library's interrupt hooks,
// asks a GENERIC.SYS caller's name and starts time keeping. drop_path is upper-cased in place. Any
// start-up failure shows its message on the local screen and ends the program with errorlevel 1.
void door_init(char *drop_path, const char *option_1, const char *option_2);

// Ends the call: writes PCBOARD.SYS back, shows the farewell, shuts the port and puts every vector
// back. It returns; the errorlevel is the application's.
void door_exit();

// Ends the program through the ordinary MS-DOS exit, which closes its files, with the given errorlevel.
void door_end_program(uint8_t errorlevel);
