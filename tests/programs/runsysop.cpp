// A door with one menu entry that runs a host command for the sysop: it starts the call from the drop
// file argv[1], runs argv[2] with sysop_run, and ends the call.
#include "door/door.h"
#include "door/sysop/sysop.h"
#include "host/run.h"

const char door_name[] = "runsysop";

namespace {

int runsysop(int argc, char **argv) {
    if (argc < 3) return 2;
    door_init(argv[1], "", nullptr);
    sysop_run(argv[2]);
    door_exit();
    return 0;
}

} // namespace

int main(int argc, char **argv) { return host::run_program(argc, argv, runsysop); }
