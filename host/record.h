// The record of every run (VORASIN_LOG=PATH): lines appended whole, each by a single write, so that many
// nodes can share one file. A run writes a line when its caller is admitted or refused, one when it ends,
// and one for each stale lock it replaced; `vorasin --unlock` writes one for what it removed. While a
// record is open, the program's own warnings go to it too, each as a line of its own, and never to
// standard error, which under a line on stdio is often the caller's screen.
//
// Every line: TIME pid=PID event=EVENT folder="..." and then the event's fields, always in the same
// order; docs/guard.md has the table.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace host {

struct RunRecord {
    std::string node;          // the node as the drop file gives it; empty when unknown
    std::string caller;        // the caller's name in the PC's character set; empty when unknown
    std::string drop_file;     // the drop file as the BBS named it
    std::string command;       // the guarded COMMAND as one text; empty for the lock program alone
    std::string outcome;       // what happened, in words: "admitted; command ended with status 0"
    int status = 0;            // the exit status
    long long duration_ms = 0; // from the start of the run to its end
};

// How a field's value is written.
enum class FieldKind {
    Word, // as it is: a number or a fixed word
    Host, // between quotes, a host path's or message's bytes kept as they are
    Pc,   // between quotes, the PC's characters shown as UTF-8
};
struct RecordField {
    std::string key;
    std::string value;
    FieldKind kind = FieldKind::Host;
};

// Opens path for appending (created 0666 less the umask when absent) and sends say() there: a regular
// file of one name or a FIFO, never through a symbolic link at path, and never waiting for a reader. A
// record that cannot be opened is a warning on standard error, and the run goes on without one; a line
// it cannot take within a second is lost, with a warning on standard error. Empty or null: no record.
// The lock folder every line names is the current directory at this call.
void record_open(const char *program, const char *path);
// Whether a record is open.
bool record_is_open();
// A caller admitted or refused: event "admit" or "refuse", with who, where and what.
void record_caller(const char *event, const RunRecord &run);
// The run's end: the caller's fields, then outcome, status and duration (milliseconds since
// record_open when run.duration_ms is 0).
void record_run(const RunRecord &run);
// Any other event ("stale", "unlock") with its own fields.
void record_event(const char *event, const std::vector<RecordField> &fields);
// Gives say() back to standard error and closes the record.
void record_close();

// One line of the record as written, its newline at the end: the time text, pid, event and folder, then
// the fields. Quotes, backslashes and control characters in values are escaped (\" \\ \xNN).
std::string record_line(const std::string &time_text, long pid, const char *event, const std::string &folder,
                        const std::vector<RecordField> &fields);
// The fields of a caller's line, and of the end line.
std::vector<RecordField> caller_fields(const RunRecord &run);
std::vector<RecordField> end_fields(const RunRecord &run);
// COMMAND's words as one text, as a shell would take them back: a word with blanks, quotes or other
// characters a shell reads in single quotes.
std::string command_text(char *const *command);
// A value between quotes as the record writes it (pc: the PC's characters shown as UTF-8).
std::string record_quote(const std::string &value, bool pc);
// A time as the record writes it: local time with its offset, 2027-01-05T01:02:03+01:00.
std::string record_time_text(long long epoch_seconds);

} // namespace host
