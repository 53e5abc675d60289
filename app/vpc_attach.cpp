// vpc-attach PATH: this terminal as the console of a program started with VPC_CONSOLE=socket:PATH. The
// whole page is drawn and kept current, keys go to the program as on its own terminal, Ctrl-] detaches.
// vpc-attach DIR: the live consoles among the sockets in DIR, listed with who is on them, and the one
// chosen attached.
#include <dirent.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/console_protocol.h"
#include "host/cp437.h"
#include "host/keymap.h"
#include "host/page_terminal.h"
#include "host/sys.h"

namespace proto = host::console_protocol;

namespace {

constexpr int DETACH = 0x1D; // Ctrl-]
constexpr int WELCOME_TIMEOUT_MS = 5000;
constexpr int QUERY_TIMEOUT_MS = 2000;

std::string g_path;

// Whom vpc-attach lends its terminal and its keys to: its own account and root.
bool trusted(uid_t uid) { return uid == geteuid() || uid == 0; }

// An account as a sysop reads it: its name and number.
std::string account(uid_t uid) {
    passwd pw{}, *found = nullptr;
    char buf[1024];
    std::string number = "uid " + std::to_string(uid);
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found)
        return std::string(pw.pw_name) + " (" + number + ")";
    return number;
}

int complain(int status, const std::string &what) {
    std::fprintf(stderr, "vpc-attach: %s: %s\n", g_path.c_str(), what.c_str());
    return status;
}

bool send_all(int fd, const std::vector<uint8_t> &bytes) { return host::write_all(fd, bytes.data(), bytes.size()); }

// Reads what has arrived; false when the connection ended.
bool receive(int sock, proto::Reader &reader) {
    uint8_t buf[8192];
    ssize_t n;
    do n = recv(sock, buf, sizeof buf, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) return false;
    reader.feed(buf, size_t(n));
    return true;
}

// While a program of the door's has the terminal, Ctrl-C and Ctrl-\ typed there are its business: they
// must not end vpc-attach, which is in the terminal's foreground.
class KeyboardSignals {
public:
    void ignore() {
        if (ignoring_) return;
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        for (size_t i = 0; i < std::size(SIGNALS); ++i) sigaction(SIGNALS[i], &sa, &old_[i]);
        ignoring_ = true;
    }
    void restore() {
        if (!ignoring_) return;
        for (size_t i = 0; i < std::size(SIGNALS); ++i) sigaction(SIGNALS[i], &old_[i], nullptr);
        ignoring_ = false;
    }

private:
    static constexpr int SIGNALS[] = {SIGINT, SIGQUIT, SIGTSTP};
    struct sigaction old_[std::size(SIGNALS)]{};
    bool ignoring_ = false;
};

enum class End { Detached, ProgramEnded, NoTerminal, TerminalGone, Malformed };

End attach(int sock, proto::Reader &reader) {
    host::PageTerminal terminal;
    std::string error;
    if (!terminal.open(error)) {
        complain(2, error);
        return End::NoTerminal;
    }
    KeyboardSignals signals;
    pc::Cell cells[pc::SCREEN_ROWS][pc::SCREEN_COLS];
    int row = 0, col = 0;
    bool have_page = false;
    End end;
    for (;;) {
        // What the program said, then one draw for all of it.
        proto::Message m;
        bool redraw = false;
        while (reader.next(m)) {
            if (m.type == proto::PAGE) {
                if (!proto::decode_page(m, cells, row, col)) return End::Malformed;
                have_page = redraw = true;
            } else if (m.type == proto::BELL) {
                terminal.bell();
            } else if (m.type == proto::SUSPEND) {
                terminal.suspend();
                signals.ignore();
                // The terminal goes to the node only now, for the program it runs, and only to a node
                // whose owner has been checked.
                proto::send_terminal(sock, STDIN_FILENO);
                std::vector<uint8_t> answer;
                proto::encode(answer, proto::SUSPENDED);
                send_all(sock, answer);
            } else if (m.type == proto::RESUME) {
                signals.restore();
                terminal.resume();
                redraw = have_page;
            }
        }
        if (reader.malformed()) {
            end = End::Malformed;
            break;
        }
        if (redraw) terminal.draw(cells, row, col);

        pollfd fds[2] = {{sock, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // Awake when the note about a small terminal is to go from its last row.
        int timeout = -1;
        if (uint64_t note = terminal.note_until()) {
            uint64_t now = host::monotonic_ns();
            timeout = note > now ? int((note - now) / 1'000'000) + 1 : 0;
        }
        int n = poll(fds, terminal.suspended() ? 1 : 2, timeout);
        if (n < 0 && errno != EINTR) {
            end = End::TerminalGone;
            break;
        }
        if (n > 0 && fds[0].revents && !receive(sock, reader)) {
            end = End::ProgramEnded;
            break;
        }
        if (terminal.suspended()) continue;
        // The terminal is read only when it has something (a page from the program costs no look at
        // it); a resize arrives as a signal.
        host::PageTerminal::Input in;
        if (n > 0 && fds[1].revents) in = terminal.read();
        else in.resized = terminal.take_resize();
        size_t keys = 0;
        bool detach = false;
        while (keys < in.batch.size() && !(detach = !in.batch[keys].key && in.batch[keys].code == DETACH)) ++keys;
        in.batch.resize(keys);
        std::vector<uint8_t> out;
        for (uint16_t key : host::bios_keys(in.batch)) proto::encode_key(out, key);
        if (!out.empty() && !send_all(sock, out)) {
            end = End::ProgramEnded;
            break;
        }
        if (detach) {
            end = End::Detached;
            break;
        }
        if (in.hung_up) {
            end = End::TerminalGone;
            break;
        }
        bool note_over = terminal.note_until() && host::monotonic_ns() >= terminal.note_until();
        if ((in.resized || note_over) && have_page) terminal.draw(cells, row, col, true);
    }
    signals.restore();
    // The program's last page stays on the terminal, as on the node's own.
    terminal.close(end == End::ProgramEnded && have_page ? cells : nullptr);
    return end;
}

// A connection to the console socket at path; -1 with why set (stale: nobody listens there).
int connect_to(const std::string &path, std::string &why, bool &stale) {
    stale = false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        why = "the path is too long for a socket";
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && !trusted(st.st_uid)) {
        why = "refused: the socket belongs to " + account(st.st_uid) + ", not to this account or root";
        return -1;
    }
    int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        why = std::string("cannot make a socket: ") + std::strerror(errno);
        return -1;
    }
    if (connect(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        stale = errno == ECONNREFUSED || errno == ENOENT;
        why = errno == ECONNREFUSED ? "no program is lending its console there"
                                    : std::string("cannot connect: ") + std::strerror(errno);
        close(sock);
        return -1;
    }
    // Whoever listens gets nothing, not a key and not the terminal, unless it is this account or root.
    ucred peer{};
    socklen_t peer_length = sizeof peer;
    if (getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &peer, &peer_length) != 0) {
        why = std::string("cannot tell who listens there: ") + std::strerror(errno);
        close(sock);
        return -1;
    }
    if (!trusted(peer.uid)) {
        why = "refused: the program listening there runs as " + account(peer.uid) + ", not as this account or root";
        close(sock);
        return -1;
    }
    return sock;
}

// The first message from the program, waited for up to timeout_ms; false with why set.
bool first_message(int sock, proto::Reader &reader, proto::Message &m, int timeout_ms, std::string &why) {
    while (!reader.next(m)) {
        pollfd p{sock, POLLIN, 0};
        int n = poll(&p, 1, timeout_ms);
        if (n == 0) {
            why = "the program does not answer";
            return false;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || !receive(sock, reader) || reader.malformed()) {
            why = "the program hung up without a word";
            return false;
        }
    }
    return true;
}

struct Live {
    std::string path, name;
    proto::Info info;
};

// Asks the console at path who is on it; false for a stale socket or one that does not answer.
bool query(const std::string &path, proto::Info &info) {
    std::string why;
    bool stale;
    int sock = connect_to(path, why, stale);
    if (sock < 0) return false;
    std::vector<uint8_t> q;
    proto::encode(q, proto::QUERY);
    proto::Reader reader;
    proto::Message m;
    bool ok = send_all(sock, q) && first_message(sock, reader, m, QUERY_TIMEOUT_MS, why) && proto::decode_info(m, info);
    close(sock);
    return ok;
}

// A text from the page (CP437) for this terminal.
std::string shown(const std::string &cp437) { return host::cp437_string_to_utf8(cp437); }

// TEXT (UTF-8, one column a character, as every CP437 glyph is) in exactly WIDTH columns: padded with
// blanks, or cut with an ellipsis in its last column.
std::string fit(const std::string &text, size_t width) {
    std::string out;
    size_t columns = 0, i = 0;
    while (i < text.size()) {
        size_t len = 1;
        while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80) ++len;
        if (columns + 1 == width && i + len < text.size()) {
            out += "\u2026";
            ++columns;
            break;
        }
        out.append(text, i, len);
        ++columns;
        i += len;
        if (columns == width) break;
    }
    return out + std::string(width - columns, ' ');
}

// Lists the live consoles in dir and asks which to attach to; their socket's path, or "" when there is
// none or the sysop chose none (status says which).
std::string choose(const std::string &dir, int &status) {
    status = 0;
    DIR *d = opendir(dir.c_str());
    if (!d) {
        status = complain(1, std::string("cannot read the folder: ") + std::strerror(errno));
        return "";
    }
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        struct stat st;
        if (name != "." && name != ".." && lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    std::vector<Live> live;
    for (const std::string &name : names) {
        Live l{dir + "/" + name, name, {}};
        if (query(l.path, l.info)) live.push_back(l);
    }
    if (live.empty()) {
        status = complain(1, "no live console in this folder");
        return "";
    }
    std::printf("Live consoles in %s:\n\n", dir.c_str());
    // 79 columns at most, so that nothing wraps on an 80-column terminal.
    std::printf("      %s %s %s %s  Min\n", fit("Socket", 14).c_str(), fit("Node", 4).c_str(), fit("Door", 12).c_str(),
                fit("Caller", 25).c_str());
    for (size_t i = 0; i < live.size(); ++i) {
        const proto::Info &n = live[i].info;
        std::printf("  %2zu  %s %s %s %s %4u%s\n", i + 1, fit(live[i].name, 14).c_str(),
                    fit(n.node.empty() ? "-" : shown(n.node), 4).c_str(),
                    fit(shown(n.door.empty() ? "-" : n.door), 12).c_str(),
                    fit(shown(n.caller.empty() ? "-" : n.caller), 25).c_str(), std::min(unsigned(n.minutes), 9999u),
                    n.attached ? "  attached" : "");
    }
    for (;;) {
        std::printf("\nAttach to which (1-%zu, Enter for none)? ", live.size());
        std::fflush(stdout);
        char line[64];
        if (!std::fgets(line, sizeof line, stdin)) return "";
        if (line[0] == '\n' || line[0] == '\0') return "";
        char *end = nullptr;
        long pick = std::strtol(line, &end, 10);
        if (end != line && (*end == '\n' || *end == '\0') && pick >= 1 && pick <= long(live.size()))
            return live[size_t(pick - 1)].path;
    }
}

} // namespace

int main(int argc, char **argv) {
    // A word to a standard error that nobody reads any more fails quietly: vpc-attach runs no program
    // that could inherit the setting, and its socket writes say MSG_NOSIGNAL already.
    signal(SIGPIPE, SIG_IGN);
    if (argc != 2 || !*argv[1]) {
        std::fprintf(stderr, "usage: vpc-attach PATH | DIR\n"
                             "Attaches this terminal to the console of a program started with "
                             "VPC_CONSOLE=socket:PATH; Ctrl-] detaches.\n"
                             "With DIR, the folder of the nodes' console sockets, lists the live consoles "
                             "and attaches to the one chosen.\n");
        return 2;
    }
    g_path = argv[1];
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return complain(2, "standard input and output must be a terminal");

    struct stat st;
    if (stat(g_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        int status;
        std::string chosen = choose(g_path, status);
        if (chosen.empty()) return status;
        g_path = chosen;
    }
    std::string why;
    bool stale;
    int sock = connect_to(g_path, why, stale);
    if (sock < 0) return complain(stale || why.find("too long") == std::string::npos ? 1 : 2, why);
    const uint8_t version = proto::VERSION;
    std::vector<uint8_t> hello;
    proto::encode(hello, proto::HELLO, &version, 1);
    // A program that refuses at once may have hung up before the hello arrives: its reason is read
    // all the same.
    send_all(sock, hello);

    // Welcome or refusal, before the terminal is touched.
    proto::Reader reader;
    proto::Message first;
    if (!first_message(sock, reader, first, WELCOME_TIMEOUT_MS, why)) return complain(1, why);
    if (first.type == proto::REFUSED)
        return complain(1, "refused: " + std::string(first.payload.begin(), first.payload.end()));
    if (first.type != proto::WELCOME || first.payload.size() != 1 || first.payload[0] != proto::VERSION)
        return complain(1, "the program speaks another protocol");

    host::install_terminal_guard(true);
    switch (attach(sock, reader)) {
    case End::Detached: std::fprintf(stderr, "vpc-attach: detached from %s\n", g_path.c_str()); return 0;
    case End::ProgramEnded: std::fprintf(stderr, "vpc-attach: the program on %s has ended\n", g_path.c_str()); return 0;
    case End::Malformed: return complain(1, "the program sent a malformed message");
    case End::NoTerminal: return 2;
    case End::TerminalGone: return 1;
    }
    return 1;
}
