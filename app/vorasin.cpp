// vorasin DROPFILE [PORT:ADDR:IRQ]: the lock program on the virtual PC. The exit status is its
// errorlevel.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/lock.h"
#include "door/door.h"
#include "host/run.h"
#include "host/say.h"

namespace {

const char usage[] =
    "Usage: vorasin DROPFILE [PORT:ADDR:IRQ]\n"
    "       vorasin --help | --version\n"
    "\n"
    "Admits one caller at a time into the door that follows it in the BBS's batch file, by the lock\n"
    "file VORASIN.DAT in the current directory: absent, it is created and the exit status (errorlevel)\n"
    "is 0; present, the caller is told the door is busy, waits for Enter, and the status is 1. A failed\n"
    "start-up also ends with 1. The lock file is never removed by this program.\n"
    "\n"
    "DROPFILE   the caller's drop file: PCBOARD.SYS, DORINFOn.DEF, CALLINFO.BBS, GENERIC.SYS, or any\n"
    "           other name read as DOOR.SYS\n"
    "PORT:...   the serial port's address and IRQ in hex, such as PORT:03F8:4, instead of the drop file's\n"
    "\n"
    "The virtual PC is set up by environment variables:\n"
    "  VPC_COM1..VPC_COM4  the line on each COM port: none, listen:ADDR:PORT, connect:ADDR:PORT, fd:N,\n"
    "                      stdio, pty or tty:PATH, with options ,telnet ,utf8 ,uart=8250|16450|16550a\n"
    "                      ,baud=N\n"
    "  VPC_CONSOLE         tty, none or socket:PATH (the sysop's local screen and keyboard;\n"
    "                      vpc-attach PATH looks in on a socket)\n"
    "  VPC_SCREEN_DUMP     FILE that receives the local page at the end\n"
    "  VPC_MEMORY          the heap limit in KiB (default 600)\n"
    "  VPC_CLOCK           real, virtual or virtual:YYYY-MM-DDTHH:MM:SS\n"
    "\n"
    "SIGHUP is a carrier loss; SIGTERM and SIGINT end the call at once, as the sysop's F8 does.\n"
    "Exit status 2: a malformed setting. See vorasin(1).\n";

} // namespace

int main(int argc, char **argv) {
    // No drop file is named so, and a BBS passes the drop file first. A reader that has gone (--help |
    // head -1) ends neither with a signal.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        host::write_all_quietly(STDOUT_FILENO, usage, sizeof usage - 1);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::string line = std::string(door_name) + "\n";
        host::write_all_quietly(STDOUT_FILENO, line.data(), line.size());
        return 0;
    }
    int code = host::run_program(argc, argv, vorasin_program);
    // The door is left unlocked for the next caller: the message also goes where a BBS's log sees it.
    if (lock_create_failed) std::fprintf(stderr, "vorasin: %s\n", lock_create_error);
    return code;
}
