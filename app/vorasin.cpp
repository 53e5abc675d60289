// vorasin DROPFILE [PORT:ADDR:IRQ]: the lock program on the virtual PC. The exit status is its
// errorlevel.

#include "app/lock.h"
#include "host/run.h"

int main(int argc, char **argv) { return host::run_program(argc, argv, vorasin_program); }
