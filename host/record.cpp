#include "host/record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/cp437.h"
#include "host/say.h"

namespace host {

namespace {

int record_fd = -1;
std::string record_folder;
struct timespec record_started {};

std::string now_text() { return record_time_text(time(nullptr)); }

// A value between double quotes. cp437: the bytes are the PC's characters, shown as UTF-8; otherwise
// they are a host path's bytes, kept as they are.
std::string quoted(const std::string &value, bool cp437) {
    std::string out = "\"";
    for (char ch : value) {
        uint8_t c = uint8_t(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        } else if (c >= 0x80 && cp437) {
            out += cp437_to_utf8(c);
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// One write of the whole line: with O_APPEND, lines of several nodes never mix.
void append_line(const std::string &line) {
    if (record_fd < 0) return;
    write_all_quietly(record_fd, line.data(), line.size());
}

void to_record(const char *said) {
    append_line(record_line(now_text(), long(getpid()), "warning", record_folder, {{"warning", said}}));
}

long long ms_since_start() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - record_started.tv_sec) * 1000LL + (now.tv_nsec - record_started.tv_nsec) / 1000000;
}

} // namespace

std::string record_quote(const std::string &value, bool pc) { return quoted(value, pc); }

std::string record_time_text(long long epoch_seconds) {
    time_t when = time_t(epoch_seconds);
    struct tm t;
    localtime_r(&when, &t);
    char text[40];
    size_t n = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &t);
    std::string s(text, n);
    // +0100 as +01:00, which every log shipper reads.
    if (s.size() >= 5 && (s[s.size() - 5] == '+' || s[s.size() - 5] == '-')) s.insert(s.size() - 2, ":");
    return s;
}

std::string record_line(const std::string &time_text, long pid, const char *event, const std::string &folder,
                        const std::vector<RecordField> &fields) {
    std::string line = time_text + " pid=" + std::to_string(pid) + " event=" + event;
    line += " folder=" + quoted(folder, false);
    for (const RecordField &f : fields) {
        line += ' ';
        line += f.key;
        line += '=';
        line += f.kind == FieldKind::Word ? f.value : quoted(f.value, f.kind == FieldKind::Pc);
    }
    return line + "\n";
}

std::string command_text(char *const *command) {
    std::string text;
    for (char *const *w = command; w && *w; ++w) {
        if (!text.empty()) text += ' ';
        std::string word = *w;
        bool plain = !word.empty();
        for (char c : word)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::strchr("-_./=:,+@%", c)))
                plain = false;
        if (plain) {
            text += word;
            continue;
        }
        text += '\'';
        for (char c : word) {
            if (c == '\'')
                text += "'\\''";
            else
                text += c;
        }
        text += '\'';
    }
    return text;
}

std::vector<RecordField> caller_fields(const RunRecord &run) {
    return {{"node", run.node, FieldKind::Pc},
            {"caller", run.caller, FieldKind::Pc},
            {"drop", run.drop_file, FieldKind::Host},
            {"command", run.command, FieldKind::Host}};
}

std::vector<RecordField> end_fields(const RunRecord &run) {
    std::vector<RecordField> fields = caller_fields(run);
    char duration[32];
    std::snprintf(duration, sizeof duration, "%lld.%03lld", run.duration_ms / 1000, run.duration_ms % 1000);
    fields.push_back({"outcome", run.outcome, FieldKind::Host});
    fields.push_back({"status", std::to_string(run.status), FieldKind::Word});
    fields.push_back({"duration", duration, FieldKind::Word});
    return fields;
}

void record_open(const char *program, const char *path) {
    clock_gettime(CLOCK_MONOTONIC, &record_started);
    if (!path || !*path) return;
    char here[4096];
    record_folder = getcwd(here, sizeof here) ? here : "?";
    int fd;
    do fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        say("%s: warning: VORASIN_LOG: cannot open %s: %s (the run goes on without a record)", program, path,
            std::strerror(errno));
        return;
    }
    record_fd = fd;
    set_say_sink(to_record);
}

bool record_is_open() { return record_fd >= 0; }

void record_caller(const char *event, const RunRecord &run) {
    if (record_fd < 0) return;
    append_line(record_line(now_text(), long(getpid()), event, record_folder, caller_fields(run)));
}

void record_run(const RunRecord &run) {
    if (record_fd < 0) return;
    RunRecord r = run;
    if (r.duration_ms == 0) r.duration_ms = ms_since_start();
    append_line(record_line(now_text(), long(getpid()), "end", record_folder, end_fields(r)));
}

void record_event(const char *event, const std::vector<RecordField> &fields) {
    if (record_fd < 0) return;
    append_line(record_line(now_text(), long(getpid()), event, record_folder, fields));
}

void record_close() {
    if (record_fd < 0) return;
    set_say_sink(nullptr);
    close(record_fd);
    record_fd = -1;
}

} // namespace host
