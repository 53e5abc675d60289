// DOOR32.SYS names the caller's connection by an inherited handle (line 2) of a comm type (line 1: 0
// local, 1 serial, 2 telnet). The host reads those two lines before the machine starts, so that the
// handle can be COM1's line when the sysop has set none.
#pragma once

#include <string>

namespace host {

// The line value for COM1 from the DOOR32.SYS at path: "fd:N" for a serial handle, "fd:N,telnet" for
// a telnet one, empty for a local call or a file whose first two lines are not a comm type and a handle
// (the reader then says what is wrong). False, with error set, when the handle is not open.
bool door32_line(const char *path, std::string &line, std::string &error);

// A program's start with drop_path: when it names a DOOR32.SYS and VPC_COM1 is not set, COM1's line from
// its handle into com1 (else com1 is left alone). False, with error set, when the handle is not open.
bool door32_com1(const char *drop_path, std::string &com1, std::string &error);

} // namespace host
