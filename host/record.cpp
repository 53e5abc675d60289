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

std::string local_time_text() {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
    return text;
}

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
    append_line(local_time_text() + " pid=" + std::to_string(long(getpid())) +
                " warning=" + quoted(said, false) + "\n");
}

} // namespace

std::string record_line(const RunRecord &run, const std::string &time_text, long pid) {
    std::string line = time_text + " pid=" + std::to_string(pid);
    line += " node=" + quoted(run.node, true);
    line += " caller=" + quoted(run.caller, true);
    line += " drop=" + quoted(run.drop_file, false);
    line += " outcome=" + quoted(run.outcome, false);
    line += " status=" + std::to_string(run.status);
    return line + "\n";
}

void record_open(const char *program, const char *path) {
    if (!path || !*path) return;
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

void record_run(const RunRecord &run) { append_line(record_line(run, local_time_text(), long(getpid()))); }

void record_close() {
    if (record_fd < 0) return;
    set_say_sink(nullptr);
    close(record_fd);
    record_fd = -1;
}

} // namespace host
