/*
 * Answers the --status and --unlock commands about the lock of one folder. Arguments and the lease
 * setting are checked first, then the process moves into the folder, and only then is the lock
 * looked at or unlocked. Either way the result is a LockView, which view_fields turns into one
 * ordered list of fields; the text and JSON printers both work from that list, so they agree on
 * keys and order. One line goes to standard output, explanations go through say, and the exit
 * status tells a calling script the outcome.
 */
#include "host/guard_status.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/cp437.h"
#include "host/guard.h"
#include "host/record.h"
#include "host/say.h"

namespace host {

namespace {

// The word a script reads: it opens the --status text line, is the JSON "state" value, and is the
// state field of --unlock. The return after the switch covers a value outside the enumerators.
const char *state_word(LockView::State s) {
    switch (s) {
    case LockView::State::Free: return "free";
    case LockView::State::Live: return "in-use";
    case LockView::State::Stale: return "stale";
    case LockView::State::Foreign: return "locked";
    }
    return "?";
}

int state_status(LockView::State s) {
    switch (s) {
    case LockView::State::Free: return STATUS_FREE;
    case LockView::State::Live: return STATUS_LIVE;
    case LockView::State::Stale: return STATUS_STALE;
    case LockView::State::Foreign: return STATUS_FOREIGN;
    }
    return STATUS_UNKNOWN;
}

// A time of zero or less counts as not known and gives "-", so that the unquoted word in the text
// line is never empty.
std::string when(long long t) { return t > 0 ? record_time_text(t) : std::string("-"); }

// The fields of a state, in their fixed order: each is a key, its value, and whether the value is text
// of the PC's character set, a host text, or a word (a number or a time).
std::vector<RecordField> view_fields(const LockView &v) {
    std::vector<RecordField> f;
    if (v.state == LockView::State::Free) return f;
    // A foreign lock has no holder to describe, so only what the lock file itself shows is given.
    if (v.state == LockView::State::Foreign) {
        f.push_back({"made", when(v.lock_mtime), FieldKind::Word});
        f.push_back({"size", std::to_string(v.lock_size), FieldKind::Word});
        return f;
    }
    f.push_back({"node", v.about.node, FieldKind::Pc});
    f.push_back({"caller", v.about.caller, FieldKind::Pc});
    // A record without a usable since leaves it 0; the lock file's own time then stands in for the
    // start.
    f.push_back({"since", when(v.about.since ? v.about.since : v.lock_mtime), FieldKind::Word});
    f.push_back({"pid", std::to_string(v.pid), FieldKind::Word});
    f.push_back({"machine", v.host, FieldKind::Host});
    f.push_back({"command", v.about.command, FieldKind::Host});
    f.push_back({"renewed", when(v.record_mtime), FieldKind::Word});
    f.push_back({"local", v.other_machine ? "no" : "yes", FieldKind::Word});
    if (v.state == LockView::State::Stale) f.push_back({"why", v.why, FieldKind::Host});
    if (!v.distrust.empty()) f.push_back({"distrust", v.distrust, FieldKind::Host});
    return f;
}

// Word values go in bare, so they must hold no blanks; everything else passes through
// record_quote, with the PC character set told apart from host text.
std::string text_line(const char *first, const std::string &folder, const std::vector<RecordField> &fields) {
    std::string line = first;
    line += " folder=" + record_quote(folder, false);
    for (const RecordField &f : fields)
        line +=
            " " + f.key + "=" + (f.kind == FieldKind::Word ? f.value : record_quote(f.value, f.kind == FieldKind::Pc));
    return line + "\n";
}

std::string json_string(const std::string &value, bool pc) {
    std::string out = "\"";
    for (char ch : value) {
        uint8_t c = uint8_t(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else if (c >= 0x80 && pc) {
            out += cp437_to_utf8(c);
        } else if (c >= 0x80) {
            // A host path's bytes are not always UTF-8: each byte above ASCII as the code point of its value.
            out += utf8_encode(char32_t(c));
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string json_line(const char *state, const std::string &folder, const std::vector<RecordField> &fields) {
    std::string line = std::string("{\"state\":\"") + state + "\",\"folder\":" + json_string(folder, false);
    for (const RecordField &f : fields) {
        line += ",\"" + f.key + "\":";
        // Only pid and size are bare JSON numbers and local is a boolean. The times stay strings,
        // since when may give "-" for them.
        bool number = f.key == "pid" || f.key == "size";
        if (f.key == "local") line += f.value == "yes" ? "true" : "false";
        else if (number) line += f.value;
        else line += json_string(f.value, f.kind == FieldKind::Pc);
    }
    return line + "}\n";
}

void out(const std::string &text) { write_all_quietly(STDOUT_FILENO, text.data(), text.size()); }

const char usage_text[] = "Usage: vorasin --status [--json] [DIR]\n"
                          "       vorasin --unlock [--force] [DIR]\n";

} // namespace

// Unset or empty gives 0, which holder_gone_why takes as no lease at all. A bare number is
// minutes: "15" gives 900 seconds, "90s" gives 90 and "2h" gives 7200.
bool lease_setting(long &seconds, std::string &error) {
    seconds = 0;
    const char *v = std::getenv("VORASIN_STALE_AFTER");
    if (!v || !*v) return true;
    char *end = nullptr;
    errno = 0;
    long n = std::strtol(v, &end, 10);
    long unit = 60;
    // Only a single trailing character can be a unit. With "90sec" end stays on the "s", and the
    // check below refuses it.
    if (end && *end && !end[1]) {
        if (*end == 's') unit = 1;
        else if (*end == 'm') unit = 60;
        else if (*end == 'h') unit = 3600;
        else unit = 0;
        if (unit) ++end;
    }
    // The unit == 0 test must come before the division. Dividing the limit by the unit, rather
    // than multiplying n, keeps the check from overflowing: with h the highest n is 31536000 /
    // 3600 = 8760. A lone "m" has had end moved past it, so it is n < 1 that refuses it.
    if (errno || end == v || *end || n < 1 || unit == 0 || n > 525600L * 60 / unit) {
        error = std::string("VORASIN_STALE_AFTER: \"") + v +
                "\" is not a number of minutes from 1 to 525600 (or of seconds with s, hours with h)";
        return false;
    }
    seconds = n * unit;
    return true;
}

// The default is set before anything is read, so an unset or empty variable succeeds with it.
// Unlike the lease, this takes plain seconds and no unit letter: "30s" is refused.
bool renew_setting(long &seconds, std::string &error) {
    seconds = RENEW_EVERY_DEFAULT;
    const char *v = std::getenv("VORASIN_RENEW_EVERY");
    if (!v || !*v) return true;
    char *end = nullptr;
    errno = 0;
    long n = std::strtol(v, &end, 10);
    if (errno || end == v || *end || n < 1 || n > 3600) {
        error = std::string("VORASIN_RENEW_EVERY: \"") + v + "\" is not a number of seconds from 1 to 3600";
        return false;
    }
    seconds = n;
    return true;
}

bool is_lock_command(int argc, char **argv) {
    return argc >= 2 && (std::strcmp(argv[1], "--status") == 0 || std::strcmp(argv[1], "--unlock") == 0);
}

// Call it only after is_lock_command has said yes, as argv[1] is read unchecked.
int lock_command(const char *program, int argc, char **argv) {
    bool unlock = std::strcmp(argv[1], "--unlock") == 0;
    bool json = false, force = false;
    const char *dir = nullptr;
    bool options_ended = false;
    for (int i = 2; i < argc; ++i) {
        const char *a = argv[i];
        // A lone "-" is not an option but a folder name, as is whatever follows "--". An option of
        // the other command, such as --force with --status, falls through to the usage text.
        bool option = !options_ended && a[0] == '-' && a[1];
        if (option && std::strcmp(a, "--") == 0) {
            options_ended = true;
        } else if (option && !unlock && std::strcmp(a, "--json") == 0) {
            json = true;
        } else if (option && unlock && std::strcmp(a, "--force") == 0) {
            force = true;
        } else if (!option && !dir) {
            dir = a;
        } else {
            write_all_quietly(STDERR_FILENO, usage_text, sizeof usage_text - 1);
            return STATUS_USAGE;
        }
    }
    long lease = 0;
    std::string error;
    if (!lease_setting(lease, error)) {
        say("%s: %s", program, error.c_str());
        return STATUS_USAGE;
    }
    // The lock and its record are named by relative paths, so the folder must be the current one
    // before either is touched.
    if (dir && chdir(dir) != 0) {
        say("%s: %s: %s", program, dir, std::strerror(errno));
        return STATUS_UNKNOWN;
    }
    char here[4096];
    std::string folder = getcwd(here, sizeof here) ? here : (dir ? dir : ".");

    // --status returns from here, before the record of runs is opened, so looking leaves no event
    // in it.
    if (!unlock) {
        LockView view;
        if (!look_at_lock(lease, view, error)) {
            say("%s: %s: %s", program, folder.c_str(), error.c_str());
            return STATUS_UNKNOWN;
        }
        std::vector<RecordField> fields = view_fields(view);
        out(json ? json_line(state_word(view.state), folder, fields)
                 : text_line(state_word(view.state), folder, fields));
        return state_status(view.state);
    }

    // The record of runs hears of every unlock.
    record_open(program, std::getenv("VORASIN_LOG"));
    set_say_sink(nullptr); // the sysop at a terminal reads what --unlock says; no caller is on the line
    LockView view;
    bool removed = false;
    LockKeeper keeper;
    bool ok = keeper.unlock(program, lease, force, view, removed, error);
    std::vector<RecordField> fields = view_fields(view);
    // What was done, apart from the state found: a stale lock taken away prints "removed" first
    // and state=stale as a field. A failure overrides all three words.
    const char *did = removed ? "removed" : view.state == LockView::State::Free ? "free" : "kept";
    if (!ok) did = "failed";
    std::string line = text_line(did, folder, [&] {
        std::vector<RecordField> f{{"state", state_word(view.state), FieldKind::Word}};
        f.insert(f.end(), fields.begin(), fields.end());
        if (force) f.push_back({"forced", "yes", FieldKind::Word});
        return f;
    }());
    out(line);
    std::string holder;
    if (view.pid > 0) holder = std::to_string(view.pid) + "@" + view.host;
    // Unlocking a folder that was already free adds no event, unless the attempt failed.
    if (view.state != LockView::State::Free || !ok)
        record_event("unlock", {{"state", state_word(view.state), FieldKind::Word},
                                {"removed", removed ? "yes" : "no", FieldKind::Word},
                                {"holder", holder, FieldKind::Host},
                                {"forced", force ? "yes" : "no", FieldKind::Word}});
    int status = STATUS_FREE;
    if (!ok) {
        say("%s: %s: %s", program, folder.c_str(), error.c_str());
        // A live lock that --force removed does not come here and ends as STATUS_FREE; only one
        // left standing gives STATUS_LIVE.
        status = STATUS_UNKNOWN;
    } else if (view.state == LockView::State::Live && !removed) {
        say("%s: %s: the lock is held by a live guard (pid %ld on %s): not removed; --force removes it", program,
            folder.c_str(), view.pid, view.host.c_str());
        status = STATUS_LIVE;
    }
    record_close();
    return status;
}

} // namespace host
