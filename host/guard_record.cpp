// The holder's record, VORASIN.DAT.guard: its one line of words and back, this machine as the record
// names it (boot, machine id, host name, process-id namespace), the lock file the record names and
// whether the file standing there is still that one, and whether the record may be taken at its word.
// The record's layout is described in host/guard.h; the kernel locks on it are in guard_locks.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/guard.h"
#include "host/guard_internal.h"
#include "host/sys.h"

namespace host {

const char LOCK_FILE[] = "VORASIN.DAT";
const char HOLDER_FILE[] = "VORASIN.DAT.guard";

namespace guard_detail {

const char MARK_PREFIX[] = "VORASIN.DAT.new.";
const char REMOVING_PREFIX[] = "VORASIN.DAT.removing.";

} // namespace guard_detail

using namespace guard_detail;

namespace {

// A small file's text, read without waiting (a FIFO or a device is not read), end blanks left off and
// the blanks and control characters inside made '_' so that it is one word of a record.
std::string word_of_file(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat st;
    char buf[128];
    ssize_t n = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read(fd, buf, sizeof buf - 1) : -1;
    close(fd);
    if (n <= 0) return {};
    std::string s(buf, size_t(n));
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    for (char &c : s)
        if (c == ' ' || c == '=' || uint8_t(c) < 0x21 || uint8_t(c) > 0x7E) c = '_';
    return s;
}

std::string word_or_unknown(std::string s) { return s.empty() ? std::string("unknown") : s; }

// FNV-1a over the file's bytes, with their count: the lock's contents as its guard made them.
bool file_sum(const char *path, unsigned long long &sum, long long &size) {
    Fd fd(open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    sum = 1469598103934665603ull;
    size = 0;
    char buf[512];
    ssize_t n;
    while ((n = read(fd.get(), buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        for (ssize_t i = 0; i < n; ++i) sum = (sum ^ uint8_t(buf[i])) * 1099511628211ull;
        size += n;
    }
    return true;
}

// A name a guard makes in the folder (a mark, a lock being removed): the prefix, then digits, letters
// and dots; nothing a record could use to name another file.
bool own_name_ok(const std::string &name, const char *prefix) {
    size_t n = std::strlen(prefix);
    if (name.size() <= n || name.size() > 100 || name.compare(0, n, prefix) != 0) return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.')) return false;
    return true;
}

// A value of the record's words for the sysop: bytes outside printable ASCII, blanks, = and % as %XX.
std::string about_word(const std::string &value, size_t room = 200) {
    std::string out;
    for (char ch : value) {
        uint8_t c = uint8_t(ch);
        char esc[4] = {ch, 0, 0, 0};
        if (c <= 0x20 || c >= 0x7F || c == '%' || c == '=') std::snprintf(esc, sizeof esc, "%%%02X", c);
        if (out.size() + std::strlen(esc) > room) break; // the record is one block: a long value is cut
        out += esc;
    }
    return out.empty() ? "-" : out;
}

std::string from_about_word(const std::string &word) {
    if (word == "-") return {};
    std::string out;
    for (size_t i = 0; i < word.size(); ++i) {
        unsigned v;
        if (word[i] == '%' && i + 2 < word.size() && std::isxdigit(uint8_t(word[i + 1])) &&
            std::isxdigit(uint8_t(word[i + 2])) && std::sscanf(word.c_str() + i + 1, "%2x", &v) == 1) {
            out += char(v);
            i += 2;
        } else {
            out += word[i];
        }
    }
    return out;
}

} // namespace

namespace guard_detail {

const std::string &this_pidns() {
    static const std::string ns = [] {
        char buf[64] = {};
        ssize_t n = readlink("/proc/self/ns/pid", buf, sizeof buf - 1);
        std::string s;
        for (ssize_t i = 0; i < n; ++i)
            if (buf[i] >= '0' && buf[i] <= '9') s += buf[i];
        return word_or_unknown(s);
    }();
    return ns;
}

std::string read_holder(int fd) {
    char buf[RECORD_MAX];
    ssize_t n;
    do n = pread(fd, buf, sizeof buf, 0);
    while (n < 0 && errno == EINTR);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

bool is_recorded_lock(const char *path, const HolderRecord &h, bool same_kernel) {
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (h.making) {
        struct stat mark;
        return lstat(h.mark.c_str(), &mark) == 0 && S_ISREG(mark.st_mode) && mark.st_dev == st.st_dev &&
               mark.st_ino == st.st_ino;
    }
    if ((same_kernel && st.st_dev != h.dev) || st.st_ino != h.ino || st.st_mtim.tv_sec != h.mtime_sec ||
        st.st_mtim.tv_nsec != h.mtime_nsec || st.st_size != h.size)
        return false;
    unsigned long long sum;
    long long size;
    return file_sum(path, sum, size) && sum == h.sum && size == h.size;
}

HolderRecord this_holder() {
    HolderRecord h;
    h.pid = long(getpid());
    h.boot = this_boot_id();
    h.machine = this_machine_id();
    h.host = this_host_name();
    h.pidns = this_pidns();
    return h;
}

void name_file(HolderRecord &h, const char *path) {
    struct stat st;
    if (lstat(path, &st) == 0) {
        h.dev = st.st_dev;
        h.ino = st.st_ino;
        h.mtime_sec = st.st_mtim.tv_sec;
        h.mtime_nsec = st.st_mtim.tv_nsec;
    }
    long long size = 0;
    if (!file_sum(path, h.sum, size)) size = 0;
    h.size = size;
}

} // namespace guard_detail

const std::string &this_boot_id() {
    static const std::string id = word_or_unknown(word_of_file("/proc/sys/kernel/random/boot_id"));
    return id;
}

const std::string &this_machine_id() {
    static const std::string id = [] {
        std::string s = word_of_file("/etc/machine-id");
        if (s.empty()) s = word_of_file("/var/lib/dbus/machine-id");
        return word_or_unknown(s);
    }();
    return id;
}

const std::string &this_host_name() {
    static const std::string name = [] {
        char buf[256] = {};
        if (gethostname(buf, sizeof buf - 1) != 0) buf[0] = '\0';
        std::string s(buf);
        for (char &c : s)
            if (c == ' ' || c == '=' || uint8_t(c) < 0x21 || uint8_t(c) > 0x7E) c = '_';
        return word_or_unknown(s);
    }();
    return name;
}

std::string holder_record_line(const HolderRecord &h) {
    std::string line = h.making ? "vorasin-guard-making" : "vorasin-guard";
    auto add = [&line](const char *key, const std::string &value) {
        line += ' ';
        line += key;
        line += '=';
        line += value;
    };
    add("pid", std::to_string(h.pid));
    add("life", std::to_string(h.life > 0 ? h.life : 1 + h.pid));
    add("boot", h.boot);
    add("machine", word_or_unknown(h.machine));
    add("host", h.host);
    add("pidns", word_or_unknown(h.pidns));
    if (!h.making) {
        if (h.cmd_pid > 0) add("cmd", std::to_string(h.cmd_pid) + "." + std::to_string(h.cmd_start));
        char when[48];
        std::snprintf(when, sizeof when, "%lld.%09lld", h.mtime_sec, h.mtime_nsec);
        char sum[24];
        std::snprintf(sum, sizeof sum, "%016llx", h.sum);
        add("dev", std::to_string(h.dev));
        add("ino", std::to_string(h.ino));
        add("mtime", when);
        add("size", std::to_string(h.size));
        add("sum", sum);
    }
    add("mark", h.mark.empty() ? "-" : h.mark);
    if (!h.removing.empty()) add("removing", h.removing);
    if (h.about.since > 0) {
        // Last, and only what fits the block: the words that decide come first and always fit whole.
        std::string about = " since=" + std::to_string(h.about.since) + " renewed=" + std::to_string(h.about.renewed) +
                            " node=" + about_word(h.about.node, 40) + " caller=" + about_word(h.about.caller, 80) +
                            " command=";
        size_t room = RECORD_SIZE - 2;
        if (line.size() + about.size() + 1 <= room) {
            line += about;
            line += about_word(h.about.command, std::min<size_t>(300, room - line.size()));
        }
    }
    return line + "\n";
}

bool parse_holder_record(const std::string &whole, HolderRecord &h) {
    h = HolderRecord{};
    std::string text = whole.substr(0, whole.find('\n'));
    std::vector<std::string> words;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (words.empty()) return false;
    if (words[0] == "vorasin-guard-making") h.making = true;
    else if (words[0] != "vorasin-guard") return false;
    // Every number whole and in range; a word given twice makes no record.
    auto number = [](const std::string &v, unsigned long long &out, int base = 10) {
        if (v.empty() || v.size() > 20) return false;
        char *end = nullptr;
        errno = 0;
        out = std::strtoull(v.c_str(), &end, base);
        return errno == 0 && *end == '\0' && (base == 16 ? std::isxdigit(uint8_t(v[0])) : std::isdigit(uint8_t(v[0])));
    };
    unsigned seen = 0;
    enum : unsigned { PID = 1, BOOT = 2, HOST = 4, DEV = 8, INO = 16, MTIME = 32, SIZE = 64, SUM = 128, MARK = 256 };
    for (size_t i = 1; i < words.size(); ++i) {
        size_t eq = words[i].find('=');
        if (eq == std::string::npos || eq == 0) return false;
        std::string key = words[i].substr(0, eq), v = words[i].substr(eq + 1);
        unsigned long long n = 0, m = 0;
        unsigned bit = 0;
        if (key == "pid") {
            if (!number(v, n) || n == 0 || n >= (unsigned long long)(PID_SPAN)) return false;
            h.pid = long(n), bit = PID;
        } else if (key == "life") {
            if (!number(v, n) || n == 0 || n > (unsigned long long)(PID_SPAN * LIFE_CHOICES)) return false;
            h.life = (long long)(n);
        } else if (key == "boot") {
            h.boot = v, bit = BOOT;
        } else if (key == "machine") {
            h.machine = v == "unknown" ? "" : v;
        } else if (key == "host") {
            h.host = v, bit = HOST;
        } else if (key == "pidns") {
            h.pidns = v == "unknown" ? "" : v;
        } else if (key == "cmd") {
            size_t dot = v.find('.');
            if (dot == std::string::npos || !number(v.substr(0, dot), n) || !number(v.substr(dot + 1), m) || n == 0 ||
                n >= (unsigned long long)(PID_SPAN))
                return false;
            h.cmd_pid = long(n);
            h.cmd_start = m;
        } else if (key == "dev") {
            if (!number(v, h.dev)) return false;
            bit = DEV;
        } else if (key == "ino") {
            if (!number(v, h.ino)) return false;
            bit = INO;
        } else if (key == "mtime") {
            size_t dot = v.find('.');
            if (dot == std::string::npos || !number(v.substr(0, dot), n) || !number(v.substr(dot + 1), m) ||
                m >= 1000000000ull || n > (1ull << 62))
                return false;
            h.mtime_sec = (long long)(n);
            h.mtime_nsec = (long long)(m);
            bit = MTIME;
        } else if (key == "size") {
            if (!number(v, n) || n > (1ull << 62)) return false;
            h.size = (long long)(n);
            bit = SIZE;
        } else if (key == "sum") {
            if (!number(v, h.sum, 16)) return false;
            bit = SUM;
        } else if (key == "mark") {
            if (v != "-" && !own_name_ok(v, MARK_PREFIX)) return false;
            h.mark = v == "-" ? "" : v;
            bit = MARK;
        } else if (key == "removing") {
            if (!own_name_ok(v, REMOVING_PREFIX)) return false;
            h.removing = v;
        } else if (key == "since" || key == "renewed") {
            // For the sysop only: a value that is no number is shown as none.
            (key == "since" ? h.about.since : h.about.renewed) = number(v, n) ? (long long)(n) : 0;
        } else if (key == "node" || key == "caller" || key == "command") {
            (key == "node" ? h.about.node : key == "caller" ? h.about.caller : h.about.command) = from_about_word(v);
        }
        if (bit & seen) return false;
        seen |= bit;
    }
    unsigned needed = PID | BOOT | HOST | (h.making ? MARK : DEV | INO | MTIME | SIZE | SUM);
    if ((seen & needed) != needed || (h.making && h.mark.empty())) return false;
    if (h.life == 0) h.life = 1 + h.pid; // a record of a guard before life bytes were chosen
    return true;
}

std::string record_distrust(const struct stat &st, const struct stat &folder) {
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (st.st_nlink != 1) return "it has another name (a hard link)";
    if (st.st_mode & S_IWOTH) return "every account may write it";
    if ((st.st_mode & S_IWGRP) && st.st_gid != folder.st_gid && st.st_gid != getegid())
        return "the accounts of group " + std::to_string(st.st_gid) + ", not the folder's, may write it";
    // Who made a file in a folder that not every account may write could write the folder: one of the
    // nodes' own. In one that every account may write, only this account, root and the folder's owner.
    if ((folder.st_mode & S_IWOTH) && st.st_uid != geteuid() && st.st_uid != 0 && st.st_uid != folder.st_uid)
        return "its owner, uid " + std::to_string(st.st_uid) +
               ", is another account of a folder every account may write";
    return {};
}

} // namespace host
