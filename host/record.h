// The record of every run (VORASIN_LOG=PATH): one line per run, appended whole by a single write, so
// that many nodes can share one file. While a record is open, the program's own warnings go to it too,
// each as a line of its own, and never to standard error, which under a line on stdio is often the
// caller's screen.
#pragma once

#include <string>

namespace host {

struct RunRecord {
    std::string node;      // the node as the drop file gives it; empty when unknown
    std::string caller;    // the caller's name in the PC's character set; empty when unknown
    std::string drop_file; // the drop file as the BBS named it
    std::string outcome;   // what happened, in words: "admitted; command ended with status 0"
    int status = 0;        // the exit status
};

// Opens path for appending (created 0644 when absent) and sends say() there. A record that cannot be
// opened is a warning on standard error, and the run goes on without one. Empty or null: no record.
void record_open(const char *program, const char *path);
// Whether a record is open.
bool record_is_open();
// The run's line.
void record_run(const RunRecord &run);
// Gives say() back to standard error and closes the record.
void record_close();

// One line of the record as written: local time, pid, then the fields in key="value" form, quotes,
// backslashes and control characters escaped, the caller's name turned to UTF-8.
std::string record_line(const RunRecord &run, const std::string &time_text, long pid);

} // namespace host
