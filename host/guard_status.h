// `vorasin --status [--json] [DIR]` and `vorasin --unlock [--force] [DIR]`: who holds a door's lock, and
// a safe way to clear one that nobody holds. docs/guard.md has the lines, the states and the exit
// statuses.
#pragma once

#include <string>

namespace host {

// Exit statuses of --status (the state of the lock) and --unlock.
constexpr int STATUS_FREE = 0;
constexpr int STATUS_LIVE = 1;    // --status: in use; --unlock: a live guard's lock, not removed
constexpr int STATUS_USAGE = 2;   // a wrong option or a malformed setting
constexpr int STATUS_STALE = 3;   // the next start replaces it
constexpr int STATUS_FOREIGN = 4; // a lock no guard made
constexpr int STATUS_UNKNOWN = 5; // the folder or the record cannot be read (--unlock: nor changed)

// Whether argv[1] asks for one of them.
bool is_lock_command(int argc, char **argv);
// Runs it; its result is the exit status. Writes to standard output, errors to standard error.
int lock_command(const char *program, int argc, char **argv);

// VORASIN_STALE_AFTER: MINUTES, or a number with s, m or h; unset or empty: 0 (never). In seconds.
bool lease_setting(long &seconds, std::string &error);
// VORASIN_RENEW_EVERY: SECONDS from 1 to 3600; unset or empty: the default.
bool renew_setting(long &seconds, std::string &error);

} // namespace host
