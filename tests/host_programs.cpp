// Every test program runs the programs its machines start (4Bh) on the host, as the door does.
#include "host/program.h"

namespace {

const bool installed = (host::run_programs_on_host(), true);

} // namespace
