// A door's own log (door_log): whole lines in the record's format, appended by many nodes to one file.
#pragma once

namespace host {

// Appends TIME pid=PID event=door folder="..." and the pairs (values in the PC's character set) as one
// line, by one write to path opened for appending (created 0666 less the umask; never through a symbolic
// link at path, never a FIFO that nobody reads). True when the whole line went in.
bool door_log_append(const char *path, const char *const *pairs, int count);

} // namespace host
