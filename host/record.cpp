#include "host/record.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/cp437.h"
#include "host/say.h"
#include "host/sys.h"

namespace host {

namespace {

int record_fd = -1;
std::string record_folder;
uint64_t record_started_ns = 0; // the monotonic clock at record_open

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

// A line the record cannot take within this bound (a FIFO whose reader has stopped reading) is lost,
// and the call goes on; once one is lost, the next ones are not waited for.
constexpr int LINE_WAIT_MS = 1000;
bool g_stalled = false;
bool g_told_lost = false;
std::string g_program = "vorasin";

// SIGXFSZ and SIGPIPE that a write to the record raises (a file size limit, a reader gone): the write
// fails, and that is all. Where the program has no handler of its own that tells them apart, they are
// ignored while the write lasts.
class OwnWriteSignals {
public:
    OwnWriteSignals() {
        quiet(SIGPIPE, pipe_);
        quiet(SIGXFSZ, size_);
    }
    ~OwnWriteSignals() {
        if (pipe_.set) sigaction(SIGPIPE, &pipe_.before, nullptr);
        if (size_.set) sigaction(SIGXFSZ, &size_.before, nullptr);
    }
    OwnWriteSignals(const OwnWriteSignals &) = delete;
    OwnWriteSignals &operator=(const OwnWriteSignals &) = delete;

private:
    struct Kept {
        struct sigaction before {};
        bool set = false;
    };
    static void quiet(int sig, Kept &kept) {
        if (sigaction(sig, nullptr, &kept.before) != 0 || (kept.before.sa_flags & SA_SIGINFO) ||
            kept.before.sa_handler != SIG_DFL)
            return;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        kept.set = sigaction(sig, &ignore, nullptr) == 0;
    }
    Kept pipe_, size_;
};

// One write of the whole line: with O_APPEND, lines of several nodes never mix (and a FIFO takes a
// line of up to 4 KiB whole or not at all). Never waits longer than LINE_WAIT_MS.
void append_line(const std::string &line) {
    if (record_fd < 0) return;
    OwnWriteSignals quiet;
    const char *p = line.data();
    size_t left = line.size();
    long long give_up = monotonic_ms() + (g_stalled ? 0 : LINE_WAIT_MS);
    std::string why;
    while (left > 0) {
        ssize_t n = write(record_fd, p, left);
        if (n > 0) {
            p += n;
            left -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            long long wait = give_up - monotonic_ms();
            if (wait > 0) {
                struct pollfd pfd {
                    record_fd, POLLOUT, 0
                };
                poll(&pfd, 1, int(wait));
                continue;
            }
            g_stalled = true;
            why = "it took nothing for " + std::to_string(LINE_WAIT_MS / 1000) + " s";
        } else {
            why = std::strerror(n < 0 ? errno : ENOSPC);
        }
        break;
    }
    // Said on standard error, once: the record cannot say it.
    if (!why.empty() && !g_told_lost) {
        g_told_lost = true;
        std::string said = g_program + ": warning: VORASIN_LOG: a line is lost: " + why + " (the run goes on)\n";
        write_all_quietly(STDERR_FILENO, said.data(), said.size());
    }
}

void to_record(const char *said) {
    append_line(record_line(now_text(), long(getpid()), "warning", record_folder, {{"warning", said}}));
}

long long ms_since_start() { return (long long)((monotonic_ns() - record_started_ns) / 1'000'000u); }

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
    if (s.size() >= 5 && (s[s.size() - 5] == '+' || s[s.size() - 5] == '-')) s.insert(s.size() - 2, 1, ':');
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
            if (c == '\'') text += "'\\''";
            else text += c;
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
    record_started_ns = monotonic_ns();
    if (!path || !*path) return;
    char here[4096];
    record_folder = getcwd(here, sizeof here) ? here : "?";
    g_program = program;
    // Never through a link at the path, never waiting (a FIFO that no program reads), only a plain file
    // of one name or a FIFO; created for every account that runs a node, as far as the umask lets.
    Fd fd;
    do fd.reset(open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0666));
    while (!fd && errno == EINTR);
    std::string why;
    struct stat st;
    if (!fd)
        why = errno == ELOOP   ? "it is a symbolic link"
              : errno == ENXIO ? "it is a FIFO that no program reads"
                               : std::strerror(errno);
    else if (fstat(fd.get(), &st) != 0) why = std::strerror(errno);
    else if (S_ISREG(st.st_mode) && st.st_nlink != 1) why = "it has another name (a hard link)";
    else if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) why = "it is neither a regular file nor a FIFO";
    if (!why.empty()) {
        fd.reset();
        say("%s: warning: VORASIN_LOG: cannot open %s: %s (the run goes on without a record)", program, path,
            why.c_str());
        return;
    }
    record_fd = fd.release();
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
