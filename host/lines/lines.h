// The lines a sysop can plug into the virtual PC's COM ports, from the value of VPC_COM1 to VPC_COM4 to
// a working pc::Line. Each kind is described in docs/lines.md.
#pragma once

#include <memory>
#include <string>

#include "host/lines/line_spec.h"
#include "host/lines/stream_line.h"
#include "host/lines/telnet_line.h"
#include "host/lines/utf8_line.h"
#include "pc/line.h"

namespace host {

// Opens what spec names; on failure returns nullptr and says in error what went wrong (without the
// variable's name). port_name ("COM1") is used in what a pty announces on standard error:
// "COM1: caller pty /dev/pts/3". listen waits here for its one caller, and pty for somebody to open the
// pseudo-terminal, because the caller is already there when a BBS starts a door; give_up, when given, is
// asked every tenth of a second during those waits, and true ends the wait (nullptr, with error saying
// so). Nothing is written on standard output.
// kept, when given, gets a descriptor of its own (close-on-exec) of a listen: or connect: line's
// connection, which stays open when the line lets go of its own (-1 for other kinds).
std::unique_ptr<pc::Line> open_line(const LineSpec &spec, std::string &error, const std::string &port_name = "COM1",
                                    bool (*give_up)() = nullptr, int *kept = nullptr);

// What a hang-up signal from the BBS does: every line open now loses its carrier, for good. For normal
// code (the signal handler only sets a flag that the program then acts on); safe to call more than once.
void hang_up_all_lines();

} // namespace host
