// The door-support library as a door sees it: everything a door calls, in one include.
//
//     #include <vorasin/door.h>
//
//     extern const char door_name[] = "My Door v1.0";  // shown on the sysop's status line
//
//     static int program(int argc, char **argv) {
//         door_init(argv[1], argc > 2 ? argv[2] : nullptr, nullptr);  // the drop file, a port option
//         door_puts("Hello, ");
//         door_puts(caller_info.first_name);
//         door_newline();
//         door_exit();
//         return 0;  // the errorlevel
//     }
//
//     int main(int argc, char **argv) { return host::run_program(argc, argv, program); }
//
// docs/door-kit.md (installed with the documentation) describes every operation.
#pragma once

#include "vorasin/door/call.h"
#include "vorasin/door/caller.h"
#include "vorasin/door/io.h"
#include "vorasin/door/sysop.h"
#include "vorasin/dos.h"
#include "vorasin/run.h"
