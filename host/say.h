#pragma once

// The program's own words to the sysop: warnings and errors of the host side. They go to standard error,
// or, when a sink is set (the record of the run), to the sink instead, because under a line on stdio the
// standard error is often the caller's screen. A write that fails (a closed pipe, a full disk) is dropped:
// saying something never ends the program.

namespace host {

// One line, printf style, without its newline.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Where say() sends its lines instead of standard error; nullptr gives standard error back.
using SaySink = void (*)(const char *line);
void set_say_sink(SaySink sink);

// The plain write under say(): the whole text to a descriptor, retried on EINTR, errors dropped.
void write_all_quietly(int fd, const char *data, unsigned long size);

} // namespace host
