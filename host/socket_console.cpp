#include "host/socket_console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/page_terminal.h"
#include "host/sys.h"
#include "pc/machine.h"

namespace host {

namespace proto = console_protocol;

namespace {

// How many reads one look at the client may take, so that a flood cannot hold the machine up.
constexpr int READS_PER_LOOK = 16;
// How long the last page may take to reach the sysop when the program ends.
constexpr int CLOSE_DRAIN_MS = 500;

bool unix_address(const std::string &path, sockaddr_un &addr, std::string &error) {
    addr = {};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        error =
            "socket:" + path + ": a socket path is 1 to " + std::to_string(sizeof addr.sun_path - 1) + " bytes long";
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string why(const std::string &path, const char *what) {
    return "socket:" + path + ": " + what + ": " + std::strerror(errno);
}

// Whether a program is listening on the socket at addr: a refused connection means a stale file.
bool someone_listening(const sockaddr_un &addr) {
    Fd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe) return false;
    int rc = connect(probe.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    int error = errno;
    return rc == 0 || error == EAGAIN || error == EINPROGRESS;
}

// Only the console's owner (or root) may attach; the socket's mode says the same to everyone else.
bool peer_may_attach(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == geteuid() || cred.uid == 0;
}

void refuse(Fd fd, const char *reason) {
    std::vector<uint8_t> out;
    proto::encode(out, proto::REFUSED, reinterpret_cast<const uint8_t *>(reason), std::strlen(reason));
    // A fresh connection's buffer takes a few bytes at once; a peer that is gone is no matter.
    ssize_t ignored = send(fd.get(), out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)ignored;
}

int remaining_ms(uint64_t deadline) {
    uint64_t now = monotonic_ns();
    return now >= deadline ? 0 : int((deadline - now) / 1'000'000) + 1;
}

} // namespace

SocketConsole::SocketConsole(pc::Machine &machine, std::string path)
    : m_(machine), path_(std::move(path)), opened_ns_(monotonic_ns()) {}

SocketConsole::~SocketConsole() { close(); }

std::unique_ptr<SocketConsole> SocketConsole::open(pc::Machine &machine, const std::string &path, std::string &error) {
    std::unique_ptr<SocketConsole> console(new SocketConsole(machine, path));
    if (!console->listen_at(error)) return nullptr;
    return console;
}

bool SocketConsole::listen_at(std::string &error) {
    sockaddr_un addr;
    if (!unix_address(path_, addr, error)) return false;
    struct stat st;
    if (lstat(path_.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = "socket:" + path_ + ": the file exists and is not a socket (it is left as it is)";
            return false;
        }
        if (someone_listening(addr)) {
            error = "socket:" + path_ + ": another program is lending its console there";
            return false;
        }
        if (unlink(path_.c_str()) != 0 && errno != ENOENT) {
            error = why(path_, "cannot replace the stale socket");
            return false;
        }
    } else if (errno != ENOENT) {
        error = why(path_, "cannot look at the path");
        return false;
    }

    listen_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listen_) {
        error = why(path_, "cannot make a socket");
        return false;
    }
    // Made without any access for others, so that there is no moment when someone else could connect.
    mode_t old_mask = umask(0177);
    int bound = bind(listen_.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    umask(old_mask);
    if (bound != 0) {
        error = why(path_, "cannot make the socket");
        listen_.reset();
        return false;
    }
    remove_at_exit(path_.c_str());
    if (lstat(path_.c_str(), &st) == 0) {
        dev_ = st.st_dev;
        ino_ = st.st_ino;
    }
    if (chmod(path_.c_str(), 0600) != 0 || listen(listen_.get(), 4) != 0) {
        error = why(path_, "cannot listen on the socket");
        close();
        return false;
    }
    return true;
}

void SocketConsole::close() {
    if (client_) {
        send_page(false);
        uint64_t deadline = monotonic_ns() + uint64_t(CLOSE_DRAIN_MS) * 1'000'000;
        while (client_ && !out_.empty()) {
            write_output();
            if (!client_ || out_.empty()) break;
            int ms = remaining_ms(deadline);
            if (ms == 0) break;
            pollfd p{client_.get(), POLLOUT, 0};
            poll(&p, 1, ms);
        }
        drop_client();
    }
    waiting_.clear();
    if (listen_) {
        listen_.reset();
        // Only the socket this console made: another program may have taken the path since.
        struct stat st;
        if (lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) unlink(path_.c_str());
        remove_at_exit(nullptr);
    }
}

void SocketConsole::drop_client() {
    client_.reset();
    terminal_.reset();
    reader_ = {};
    out_.clear();
    answered_ = false;
    sent_once_ = false;
}

void SocketConsole::accept_clients() {
    for (;;) {
        Fd fd(accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        if (!peer_may_attach(fd.get())) {
            refuse(std::move(fd), "only the console's owner may attach to it");
        } else if (waiting_.size() < MAX_WAITING) {
            // It says first whether it attaches or only asks; beyond MAX_WAITING a connection is closed.
            waiting_.push_back(Waiting{std::move(fd), monotonic_ns(), {}});
        }
    }
}

void SocketConsole::read_waiting() {
    uint64_t now = monotonic_ns();
    for (size_t i = 0; i < waiting_.size();) {
        Waiting &w = waiting_[i];
        uint8_t buf[64];
        ssize_t n;
        do n = recv(w.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n > 0) w.reader.feed(buf, size_t(n));
        proto::Message m;
        bool spoke = w.reader.next(m);
        bool gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || w.reader.malformed();
        if (!spoke && !gone && now - w.since < HELLO_TIMEOUT_NS) {
            ++i;
            continue;
        }
        Fd fd = std::move(w.fd);
        proto::Reader rest = std::move(w.reader); // what came after the first message
        waiting_.erase(waiting_.begin() + long(i));
        if (!spoke) {
            continue; // closed as fd goes
        } else if (m.type == proto::QUERY) {
            answer_query(std::move(fd));
        } else if (m.type != proto::HELLO) {
            continue;
        } else if (client_) {
            refuse(std::move(fd), "another sysop is attached to this console");
        } else {
            client_ = std::move(fd);
            const uint8_t version = proto::VERSION;
            proto::encode(out_, proto::WELCOME, &version, 1);
            send_page(false, true);
            // Keys sent right behind the hello are the sysop's first keys.
            reader_ = std::move(rest);
            while (client_ && reader_.next(m)) handle(m);
            if (client_ && reader_.malformed()) drop_client();
        }
    }
}

namespace {

std::string cells_text(const pc::Cell *cells, int from, int to) {
    std::string text;
    for (int c = from; c < to; ++c) text += char(cells[c].ch ? cells[c].ch : ' ');
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The door library's caller page on rows 24 and 25: the node field at the start of row 24 (light cyan
// on black, or in the bar's colours, one or two characters and a blank), the speed in brackets, the
// caller and their city after " - "; "ALT-H=Help" in columns 46 to 55 of row 25 and the door's name
// ending in column 79. false when the rows show something else (a help page, the display off).
bool caller_page(const pc::Cell (&cells)[pc::SCREEN_ROWS][pc::SCREEN_COLS], proto::Info &info) {
    const pc::Cell *first = cells[pc::SCREEN_ROWS - 2], *second = cells[pc::SCREEN_ROWS - 1];
    static const char HINT[] = "ALT-H=Help";
    constexpr int HINT_COLUMN = 45;
    for (int i = 0; HINT[i]; ++i)
        if (second[HINT_COLUMN + i].ch != uint8_t(HINT[i]) || second[HINT_COLUMN + i].attr != 0x70) return false;
    int start = 0;
    while (start < 2 && first[start].attr == 0x0B && first[start].ch != ' ') ++start;
    if (start == 0 && first[1].ch == ' ' && first[0].ch >= '0' && first[0].ch <= '9') start = 1;
    if (start == 0 && first[2].ch == ' ' && first[0].ch >= '0' && first[0].ch <= '9' && first[1].ch >= '0' &&
        first[1].ch <= '9')
        start = 2;
    info.node = cells_text(first, 0, start);
    std::string text = cells_text(first, start, 68);
    if (!text.empty() && text[0] == '(') {
        size_t close = text.find(") ");
        text = close == std::string::npos ? "" : text.substr(close + 2);
    }
    size_t end = text.find(" - ");
    if (end == std::string::npos) end = text.find("  ");
    info.caller = text.substr(0, end);
    info.door = cells_text(second, HINT_COLUMN + int(sizeof HINT) - 1, pc::SCREEN_COLS - 1);
    return true;
}

} // namespace

void SocketConsole::note_status_line() {
    if (m_.video.version == noted_version_) return;
    noted_version_ = m_.video.version;
    proto::Info seen;
    if (caller_page(m_.video.cells, seen)) {
        info_.node = seen.node;
        info_.caller = seen.caller;
        info_.door = seen.door;
    }
}

void SocketConsole::answer_query(Fd fd) {
    note_status_line();
    proto::Info info = info_;
    uint64_t minutes = (monotonic_ns() - opened_ns_) / 60'000'000'000u;
    info.minutes = uint16_t(minutes > 0xFFFF ? 0xFFFF : minutes);
    info.attached = bool(client_);
    std::vector<uint8_t> out;
    proto::encode_info(out, info);
    // A fresh connection's buffer takes the few bytes at once; a peer that is gone is no matter.
    ssize_t ignored = send(fd.get(), out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)ignored;
}

void SocketConsole::read_client() {
    for (int reads = 0; client_ && reads < READS_PER_LOOK; ++reads) {
        uint8_t buf[4096];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
        iovec iov{buf, sizeof buf};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = recvmsg(client_.get(), &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) drop_client();
            return;
        }
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int passed;
                std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
                Fd fd(passed);
                // A terminal is taken only as the answer to a suspend, and only the first; anything
                // else passed is closed.
                if (!terminal_ && awaiting_answer_ && isatty(fd.get())) terminal_ = std::move(fd);
            }
        }
        if (n == 0) {
            drop_client(); // detached, or gone
            return;
        }
        reader_.feed(buf, size_t(n));
        proto::Message m;
        while (client_ && reader_.next(m)) handle(m);
        if (client_ && reader_.malformed()) drop_client();
    }
}

void SocketConsole::handle(const proto::Message &m) {
    switch (m.type) {
    case proto::KEY:
        if (m.payload.size() != 2) return drop_client();
        type(m_.keyboard, uint16_t(m.payload[0] | m.payload[1] << 8));
        return;
    case proto::TERMINAL: return;
    case proto::SUSPENDED: answered_ = true; return;
    default: return drop_client();
    }
}

void SocketConsole::queue(uint8_t type) {
    if (client_) proto::encode(out_, type);
}

void SocketConsole::write_output() {
    while (client_ && !out_.empty()) {
        ssize_t n = send(client_.get(), out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            out_.erase(out_.begin(), out_.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        drop_client();
    }
}

void SocketConsole::send_page(bool throttled, bool force) {
    if (!client_ || suspended_) return;
    const pc::VideoBios &v = m_.video;
    if (!force && sent_once_ && v.version == sent_version_) return;
    uint64_t now = monotonic_ns();
    if (throttled && !force && now - last_send_ns_ < SEND_INTERVAL_NS) return;
    // A sysop whose terminal is slow gets the newest page once the older ones are out.
    if (out_.size() + proto::HEADER_SIZE + proto::PAGE_SIZE > OUTPUT_LIMIT) return;
    proto::encode_page(out_, v.cells, v.cursor_row, v.cursor_col);
    sent_version_ = v.version;
    sent_once_ = true;
    last_send_ns_ = now;
    write_output();
}

void SocketConsole::wait_for_client(bool for_answer) {
    uint64_t deadline = monotonic_ns() + uint64_t(HANDOVER_TIMEOUT_MS) * 1'000'000;
    for (;;) {
        write_output();
        if (!client_) return;
        if (out_.empty() && (!for_answer || answered_)) return;
        int ms = remaining_ms(deadline);
        if (ms == 0) return;
        pollfd p{client_.get(), short(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
        if (poll(&p, 1, ms) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) read_client();
    }
}

void SocketConsole::suspend() {
    if (!client_ || suspended_) return;
    send_page(false);
    answered_ = false;
    awaiting_answer_ = true;
    queue(proto::SUSPEND);
    wait_for_client(true);
    awaiting_answer_ = false;
    suspended_ = true;
}

void SocketConsole::resume() {
    if (!suspended_) return;
    suspended_ = false;
    // The terminal was lent for this program only.
    terminal_.reset();
    queue(proto::RESUME);
    send_page(false, true);
    write_output();
}

int SocketConsole::child_terminal() { return suspended_ ? terminal_.get() : -1; }

// vpc-attach: when it goes, the terminal it lent is the sysop's login shell's again.
int SocketConsole::child_terminal_owner() { return suspended_ && terminal_ ? client_.get() : -1; }

void SocketConsole::bell() {
    // A sysop who does not read misses bells rather than the door holding them all.
    if (suspended_ || out_.size() >= OUTPUT_LIMIT) return;
    queue(proto::BELL);
    write_output();
}

// Before the machine sleeps: a page that changed goes out now, or when the send interval is over
// (next_event), so that a caller typing into a chat costs one page per interval, not one per key.
void SocketConsole::flush() { send_page(true); }

pc::Time SocketConsole::next_event() {
    if (!client_ || suspended_ || !sent_once_ || m_.video.version == sent_version_ || m_.config().virtual_clock ||
        out_.size() + proto::HEADER_SIZE + proto::PAGE_SIZE > OUTPUT_LIMIT)
        return pc::NEVER; // nothing waits, or the client's socket is what it waits for
    uint64_t now = monotonic_ns(), due = last_send_ns_ + SEND_INTERVAL_NS;
    return m_.now() + (due > now ? pc::Time(due - now) : 0);
}

void SocketConsole::advance(pc::Time) { send_page(true); }

void SocketConsole::add_pollfds(std::vector<pollfd> &fds) {
    if (!listen_) return;
    fds.push_back(pollfd{listen_.get(), POLLIN, 0});
    for (const Waiting &w : waiting_) fds.push_back(pollfd{w.fd.get(), POLLIN, 0});
    note_status_line();
    if (!client_) return;
    send_page(true);
    if (client_) fds.push_back(pollfd{client_.get(), short(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0});
}

void SocketConsole::host_io() {
    if (!listen_) return;
    // The attached sysop first: one who just detached makes room for one who attaches now.
    read_client();
    accept_clients();
    read_waiting();
    write_output();
}

} // namespace host
