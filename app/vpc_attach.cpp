// vpc-attach PATH: this terminal as the console of a program started with VPC_CONSOLE=socket:PATH. The
// whole page is drawn and kept current, keys go to the program as on its own terminal, Ctrl-] detaches.
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/console_protocol.h"
#include "host/keymap.h"
#include "host/tty_console.h"

namespace proto = host::console_protocol;

namespace {

constexpr int DETACH = 0x1D; // Ctrl-]
constexpr int WELCOME_TIMEOUT_MS = 5000;

const char *g_path = "";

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
    std::fprintf(stderr, "vpc-attach: %s: %s\n", g_path, what.c_str());
    return status;
}

bool send_all(int fd, const std::vector<uint8_t> &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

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
    struct sigaction old_[std::size(SIGNALS)] {};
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
        int n = poll(fds, terminal.suspended() ? 1 : 2, -1);
        if (n < 0 && errno != EINTR) {
            end = End::TerminalGone;
            break;
        }
        if (n > 0 && fds[0].revents && !receive(sock, reader)) {
            end = End::ProgramEnded;
            break;
        }
        if (terminal.suspended()) continue;
        // Read after a signal too: a resize arrives as one.
        host::PageTerminal::Input in = terminal.read();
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
        if (in.resized && have_page) terminal.draw(cells, row, col, true);
    }
    signals.restore();
    terminal.close();
    return end;
}

} // namespace

int main(int argc, char **argv) {
    // A word to a standard error that nobody reads any more fails quietly: vpc-attach runs no program
    // that could inherit the setting, and its socket writes say MSG_NOSIGNAL already.
    signal(SIGPIPE, SIG_IGN);
    if (argc != 2 || !*argv[1]) {
        std::fprintf(stderr, "usage: vpc-attach PATH\n"
                             "Attaches this terminal to the console of a program started with "
                             "VPC_CONSOLE=socket:PATH; Ctrl-] detaches.\n");
        return 2;
    }
    g_path = argv[1];
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return complain(2, "standard input and output must be a terminal");

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (std::strlen(g_path) >= sizeof addr.sun_path) return complain(2, "the path is too long for a socket");
    std::strcpy(addr.sun_path, g_path);
    struct stat st;
    if (lstat(g_path, &st) == 0 && !trusted(st.st_uid))
        return complain(1, "refused: the socket belongs to " + account(st.st_uid) +
                               ", not to this account or root");
    int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return complain(1, std::string("cannot make a socket: ") + std::strerror(errno));
    if (connect(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        if (errno == ECONNREFUSED) return complain(1, "no program is lending its console there");
        return complain(1, std::string("cannot connect: ") + std::strerror(errno));
    }
    // Whoever listens gets nothing, not a key and not the terminal, unless it is this account or root.
    ucred peer{};
    socklen_t peer_length = sizeof peer;
    if (getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &peer, &peer_length) != 0)
        return complain(1, std::string("cannot tell who listens there: ") + std::strerror(errno));
    if (!trusted(peer.uid))
        return complain(1, "refused: the program listening there runs as " + account(peer.uid) +
                               ", not as this account or root");

    // Welcome or refusal, before the terminal is touched.
    proto::Reader reader;
    proto::Message first;
    while (!reader.next(first)) {
        pollfd p{sock, POLLIN, 0};
        int n = poll(&p, 1, WELCOME_TIMEOUT_MS);
        if (n == 0) return complain(1, "the program does not answer");
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || !receive(sock, reader) || reader.malformed())
            return complain(1, "the program hung up without a word");
    }
    if (first.type == proto::REFUSED)
        return complain(1, "refused: " + std::string(first.payload.begin(), first.payload.end()));
    if (first.type != proto::WELCOME || first.payload.size() != 1 || first.payload[0] != proto::VERSION)
        return complain(1, "the program speaks another protocol");

    host::install_terminal_guard(true);
    switch (attach(sock, reader)) {
    case End::Detached:
        std::fprintf(stderr, "vpc-attach: detached from %s\n", g_path);
        return 0;
    case End::ProgramEnded:
        std::fprintf(stderr, "vpc-attach: the program on %s has ended\n", g_path);
        return 0;
    case End::Malformed:
        return complain(1, "the program sent a malformed message");
    case End::NoTerminal:
        return 2;
    case End::TerminalGone:
        return 1;
    }
    return 1;
}
