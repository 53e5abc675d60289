#include "host/lines/stream_line.h"

#include "host/lines/lines.h"
#include "host/sys.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace host {

namespace {

constexpr uint8_t CONNECTED_SIGNALS = pc::LINE_DCD | pc::LINE_DSR | pc::LINE_CTS;
// How long the program's end waits for the caller to take the last bytes.
int g_final_drain_ms = 2000;
// A serial device's modem lines change without a descriptor event; the machine looks at them this often.
constexpr pc::Time MODEM_POLL_INTERVAL = 50 * pc::NS_PER_MS;
// A modem sees a dropped DTR only when it stays down a while: a machine in a hurry (its caller gone) drops
// and raises it in no host time, so the raise waits until it has been down this long.
constexpr int MIN_DTR_DOWN_MS = 500;
constexpr int CONNECT_TIMEOUT_MS = 30000;
// What the kernel may hold of the caller's input on a socket (it reserves about twice this). A modem
// holds no megabytes: with little buffered here, a caller sending faster than the line is pushed back
// by its own TCP stack, and what it sent is not still being worked off long after it stopped.
constexpr int SOCKET_RECEIVE_BUFFER = 2048;
// What the kernel may hold of what the door sends, the same way: left to itself it lets a TCP socket's
// send buffer grow to megabytes, so that a caller who stops reading is never pushed back. With little
// buffered, the line's own buffer fills within moments and holds CTS low, as a modem's full buffer
// does, and what the caller gets once it reads again is not minutes old. Little, but room for a few
// segments in flight (the kernel reserves about twice this): with room for one only, a caller's TCP
// that acknowledges every second segment holds each one for its delayed acknowledgement (40 ms), and a
// fast caller gets a few kilobytes in that time.
constexpr int SOCKET_SEND_BUFFER = 8192;

std::vector<StreamLine *> &live_lines() {
    static std::vector<StreamLine *> lines;
    return lines;
}

// What is left of a wait that started at start, or -1 for a wait without end.
int remaining_ms(int timeout_ms, int64_t start) {
    if (timeout_ms < 0) return -1;
    int64_t left = int64_t(timeout_ms) - (monotonic_ms() - start);
    return left > 0 ? int(left) : 0;
}

void sleep_ms(int ms) {
    timespec ts{ms / 1000, long(ms % 1000) * 1000000};
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {}
}

bool is_socket(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

void set_nodelay(int fd) {
    int one = 1;
    // Keystrokes and their echo go one by one; waiting to fill segments would only make them lag.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Set before the connection is made, so that the window offered to the caller is small from the start.
void set_small_receive_buffer(int fd) {
    int size = SOCKET_RECEIVE_BUFFER;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

void set_small_send_buffer(int fd) {
    int size = SOCKET_SEND_BUFFER;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

// A socket buffer's size as the kernel reports it, or -1.
int buffer_size(int fd, int which) {
    int size = 0;
    socklen_t len = sizeof size;
    return getsockopt(fd, SOL_SOCKET, which, &size, &len) == 0 ? size : -1;
}

// Puts a buffer back at a size read before. The kernel keeps twice what it is given and reports that, and
// bounds what it is given by its maximum unless forced (which only a privileged process may).
void restore_buffer_size(int fd, int which, int size) {
    if (size < 0 || buffer_size(fd, which) == size) return;
    int half = size / 2;
    setsockopt(fd, SOL_SOCKET, which, &half, sizeof half);
    if (buffer_size(fd, which) == size) return;
    setsockopt(fd, SOL_SOCKET, which == SO_RCVBUF ? SO_RCVBUFFORCE : SO_SNDBUFFORCE, &half, sizeof half);
}

std::string endpoint_text(const std::string &host, uint16_t port) {
    if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

// The addresses HOST:PORT stands for, in the order to try them. A numeric address is taken as it is
// written, with no resolver (nothing loaded, no name service asked); a host name is looked up as the
// system has it set up (docs/lines.md).
struct Address {
    sockaddr_storage addr{};
    socklen_t len = 0;
};

bool numeric_address(const std::string &host, uint16_t port, Address &out) {
    sockaddr_in a4{};
    if (inet_pton(AF_INET, host.c_str(), &a4.sin_addr) == 1) {
        a4.sin_family = AF_INET;
        a4.sin_port = htons(port);
        std::memcpy(&out.addr, &a4, sizeof a4);
        out.len = sizeof a4;
        return true;
    }
    sockaddr_in6 a6{};
    std::string bare = host.substr(0, host.find('%'));
    if (inet_pton(AF_INET6, bare.c_str(), &a6.sin6_addr) != 1) return false;
    if (bare.size() < host.size()) {
        std::string zone = host.substr(bare.size() + 1);
        char *end = nullptr;
        unsigned long index = std::strtoul(zone.c_str(), &end, 10);
        a6.sin6_scope_id = !zone.empty() && *end == '\0' ? uint32_t(index) : if_nametoindex(zone.c_str());
        if (a6.sin6_scope_id == 0) return false;
    }
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(port);
    std::memcpy(&out.addr, &a6, sizeof a6);
    out.len = sizeof a6;
    return true;
}

std::vector<Address> resolve(const std::string &host, uint16_t port, std::string &error) {
    Address one;
    if (numeric_address(host, port, one)) return {one};
    if (host.find(':') != std::string::npos) {
        error = "cannot use " + host + ": no such network interface";
        return {};
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *list = nullptr;
    std::string service = std::to_string(port);
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        error = "cannot resolve " + host + ": " + (rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc));
        return {};
    }
    std::vector<Address> all;
    for (addrinfo *ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Address a;
        std::memcpy(&a.addr, ai->ai_addr, ai->ai_addrlen);
        a.len = ai->ai_addrlen;
        all.push_back(a);
    }
    freeaddrinfo(list);
    return all;
}

} // namespace

int final_drain_ms() { return g_final_drain_ms; }

void set_final_drain_ms(int ms) { g_final_drain_ms = ms; }

// --- StreamLine ---

namespace {
std::function<void()> g_caller_gone;
}

void StreamLine::on_caller_gone(std::function<void()> hook) { g_caller_gone = std::move(hook); }

void StreamLine::caller_gone() {
    if (!opened_ || gone_told_) return;
    gone_told_ = true;
    if (g_caller_gone) g_caller_gone();
}

StreamLine::StreamLine(int in_fd, int out_fd, bool owned) : in_fd_(in_fd), out_fd_(out_fd), owned_(owned) {
    socket_ = is_socket(out_fd_);
    // Sockets handed over already connected (fd:N) shrink their window and their send buffer from here on.
    // The sizes the BBS gave come back when the line lets go.
    if (is_socket(in_fd_)) {
        receive_buffer_given_ = buffer_size(in_fd_, SO_RCVBUF);
        set_small_receive_buffer(in_fd_);
    }
    if (socket_) {
        send_buffer_given_ = buffer_size(out_fd_, SO_SNDBUF);
        set_small_send_buffer(out_fd_);
    }
    // Both flags are read before either is changed: the two may be one open file, shared with the BBS.
    in_flags_ = fcntl(in_fd_, F_GETFL);
    out_flags_ = out_fd_ == in_fd_ ? in_flags_ : fcntl(out_fd_, F_GETFL);
    if (in_flags_ >= 0) fcntl(in_fd_, F_SETFL, in_flags_ | O_NONBLOCK);
    if (out_fd_ != in_fd_ && out_flags_ >= 0) fcntl(out_fd_, F_SETFL, out_flags_ | O_NONBLOCK);
    live_lines().push_back(this);
}

StreamLine::~StreamLine() {
    if (connected_) drain(final_drain_ms());
    release(false);
    auto &lines = live_lines();
    lines.erase(std::remove(lines.begin(), lines.end(), this), lines.end());
}

void StreamLine::make_terminal_raw() {
    if (in_fd_ < 0 || !isatty(in_fd_)) return;
    termios t;
    if (tcgetattr(in_fd_, &t) < 0) return;
    if (!termios_saved_) {
        saved_termios_ = t;
        termios_saved_ = true;
    }
    cfmakeraw(&t);
    t.c_cflag |= CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(in_fd_, TCSANOW, &t);
}

void StreamLine::release(bool shut_down) {
    if (in_fd_ < 0) return;
    if (termios_saved_) tcsetattr(in_fd_, TCSANOW, &saved_termios_);
    termios_saved_ = false;
    if (out_fd_ != in_fd_ && out_flags_ >= 0) fcntl(out_fd_, F_SETFL, out_flags_);
    if (in_flags_ >= 0) fcntl(in_fd_, F_SETFL, in_flags_);
    restore_buffer_size(in_fd_, SO_RCVBUF, receive_buffer_given_);
    restore_buffer_size(out_fd_, SO_SNDBUF, send_buffer_given_);
    if (shut_down) {
        // Closing alone would leave the connection up while the BBS holds its own copy of the socket.
        if (socket_) shutdown(out_fd_, SHUT_RDWR);
        if (in_fd_ != out_fd_ && is_socket(in_fd_)) shutdown(in_fd_, SHUT_RDWR);
    }
    if (owned_ && (shut_down || !keep_open_)) {
        ::close(in_fd_);
        if (out_fd_ != in_fd_) ::close(out_fd_);
    }
    in_fd_ = out_fd_ = -1;
}

void StreamLine::hang_up() {
    if (!connected_) return;
    connected_ = false;
    in_.clear();
    out_.clear();
    release(true);
    caller_gone();
}

void StreamLine::end_of_stream() {
    // What the caller sent before going stays readable, as a modem's last bytes before the carrier drops.
    connected_ = false;
    out_.clear();
    keep_open_ = false; // nothing after the door has a use for a connection that has ended
    release(false);
    caller_gone();
}

uint8_t StreamLine::modem_status() { return connected_ ? CONNECTED_SIGNALS : 0; }

void StreamLine::set_modem_control(bool dtr, bool) {
    if (dtr) opened();
    bool falling = dtr_ && !dtr;
    dtr_ = dtr;
    if (falling && connected_) hang_up();
}

int StreamLine::receive(pc::Time) { return in_.pop(); }

bool StreamLine::can_send() { return !connected_ || out_.room() > SEND_SLACK; }

void StreamLine::send(uint8_t byte) {
    // Without a connection bytes go nowhere, as into a modem that has lost its carrier; with the buffer
    // full they are lost, as in a modem whose buffer overflows.
    if (connected_) out_.push(byte);
}

void StreamLine::add_pollfds(std::vector<pollfd> &fds) {
    if (!connected_) return;
    // Input is asked for only while there is room for it: a full buffer waits for the UART, and asking
    // anyway would wake the machine at once, over and over. Once it has filled, it is asked for again
    // when the UART has taken half of it, so that a flood is read in a few large reads rather than a
    // read (and a wake-up) per byte.
    short in_events = wants_input() ? POLLIN : 0;
    short out_events = out_.empty() ? 0 : POLLOUT;
    if (in_fd_ == out_fd_) {
        if (in_events | out_events) fds.push_back({in_fd_, short(in_events | out_events), 0});
        return;
    }
    if (in_events) fds.push_back({in_fd_, in_events, 0});
    if (out_events) fds.push_back({out_fd_, out_events, 0});
}

void StreamLine::host_io() {
    if (!connected_) return;
    read_input();
    if (connected_) write_output();
}

bool StreamLine::wants_input() {
    if (in_.full()) refill_ = false;
    if (in_.size() <= in_.capacity() / 2) refill_ = true;
    return refill_;
}

void StreamLine::read_input() {
    if (!wants_input()) return;
    while (!in_.full()) {
        auto [p, n] = in_.back_run();
        ssize_t r = ::read(in_fd_, p, n);
        if (r > 0) {
            in_.commit(size_t(r));
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // End of file, a reset connection, or EIO from a pseudo-terminal or device that was hung up.
        end_of_stream();
        return;
    }
}

ssize_t StreamLine::write_some(const uint8_t *p, size_t n) {
    // A reader gone is a carrier loss, not a SIGPIPE that would end the program.
    if (socket_) return ::send(out_fd_, p, n, MSG_NOSIGNAL);
    return write_no_sigpipe(out_fd_, p, n);
}

void StreamLine::write_output() {
    while (!out_.empty()) {
        auto [p, n] = out_.front_run();
        ssize_t w = write_some(p, n);
        if (w > 0) {
            out_.drop(size_t(w));
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        end_of_stream();
        return;
    }
}

void StreamLine::drain(int timeout_ms) {
    int64_t start = monotonic_ms();
    while (connected_ && !out_.empty()) {
        write_output();
        if (!connected_ || out_.empty()) return;
        int left = remaining_ms(timeout_ms, start);
        if (left == 0) return;
        pollfd p{out_fd_, POLLOUT, 0};
        if (poll(&p, 1, left) < 0 && errno != EINTR) return;
    }
}

// --- PtyLine ---

PtyLine::PtyLine(int master, std::string slave_name)
    : StreamLine(master, master, true), slave_name_(std::move(slave_name)) {}

std::unique_ptr<PtyLine> PtyLine::create(std::string &error) {
    Fd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return nullptr;
    }
    char name[128];
    if (grantpt(master.get()) < 0 || unlockpt(master.get()) < 0 || ptsname_r(master.get(), name, sizeof name) != 0) {
        error = std::string("cannot set up a pseudo-terminal: ") + std::strerror(errno);
        return nullptr;
    }
    // Open once and close, so that the master reports a hang-up from now on until the caller opens it.
    if (!Fd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC))) {
        error = std::string("cannot open ") + name + ": " + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<PtyLine> line(new PtyLine(master.release(), name));
    // The modes are the pair's, kept for whoever opens the slave.
    line->make_terminal_raw();
    return line;
}

bool PtyLine::wait_for_caller(int timeout_ms) {
    int64_t start = monotonic_ms();
    for (;;) {
        if (in_fd() < 0) return false;
        pollfd p{in_fd(), POLLIN, 0};
        int n = poll(&p, 1, 0);
        if (n >= 0 && !(p.revents & POLLHUP)) return true;
        int left = remaining_ms(timeout_ms, start);
        if (left == 0) return false;
        // A master without a slave reports the hang-up at once, so there is nothing to sleep on but time.
        sleep_ms(left < 0 ? 50 : std::min(left, 50));
    }
}

// --- TtyLine ---

TtyLine::TtyLine(int fd, bool modem_lines) : StreamLine(fd, fd, true), modem_lines_(modem_lines) {}

std::unique_ptr<TtyLine> TtyLine::open(const std::string &path, std::string &error) {
    // Non-blocking: with CLOCAL off an open would otherwise wait for a carrier.
    Fd device(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!device) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    int fd = device.get();
    termios t;
    if (!isatty(fd) || tcgetattr(fd, &t) < 0) {
        error = path + " is not a terminal device";
        return nullptr;
    }
    int status = 0;
    bool modem_lines = ioctl(fd, TIOCMGET, &status) == 0;
    std::unique_ptr<TtyLine> line(new TtyLine(device.release(), modem_lines));
    line->make_terminal_raw();
    if (modem_lines && tcgetattr(fd, &t) == 0) {
        t.c_cflag &= ~tcflag_t(CLOCAL);
        tcsetattr(fd, TCSANOW, &t);
    }
    return line;
}

void TtyLine::hang_up() {
    if (!modem_lines_) {
        StreamLine::hang_up();
        return;
    }
    // The modem hangs up on a dropped DTR; the device stays open for the commands that may follow.
    if (!connected_) return;
    int bit = TIOCM_DTR;
    ioctl(in_fd(), TIOCMBIC, &bit);
    dtr_on_ = false;
    caller_gone();
}

void TtyLine::lose_carrier() {
    if (!modem_lines_) {
        StreamLine::hang_up();
        return;
    }
    carrier_lost_ = true;
    caller_gone();
}

uint8_t TtyLine::modem_status() {
    if (!modem_lines_ || !connected_) return StreamLine::modem_status();
    int st = 0;
    if (ioctl(in_fd(), TIOCMGET, &st) < 0) {
        caller_gone(); // hung up by the kernel after a carrier loss
        return 0;
    }
    uint8_t r = 0;
    if (st & TIOCM_CTS) r |= pc::LINE_CTS;
    if (st & TIOCM_DSR) r |= pc::LINE_DSR;
    if (st & TIOCM_RNG) r |= pc::LINE_RI;
    if ((st & TIOCM_CAR) && !carrier_lost_) r |= pc::LINE_DCD;
    // With CLOCAL off the kernel hangs the device up as DCD falls: the carrier does not come back.
    else if (driven_) caller_gone();
    return r;
}

void TtyLine::set_modem_control(bool dtr, bool rts) {
    if (!modem_lines_) {
        StreamLine::set_modem_control(dtr, rts);
        return;
    }
    // A UART at power-on drives DTR low; passing that on would hang up the call the BBS handed over.
    if (!driven_ && !dtr) return;
    bool first = !driven_;
    driven_ = true;
    opened();
    if (!connected_) return;
    if (first || dtr != dtr_on_) {
        if (dtr && dtr_down_at_ >= 0) {
            int64_t down = monotonic_ms() - dtr_down_at_;
            if (down < MIN_DTR_DOWN_MS) sleep_ms(int(MIN_DTR_DOWN_MS - down));
        }
        dtr_down_at_ = dtr ? -1 : monotonic_ms();
        int bit = TIOCM_DTR;
        ioctl(in_fd(), dtr ? TIOCMBIS : TIOCMBIC, &bit);
    }
    if (first || rts != rts_on_) {
        int bit = TIOCM_RTS;
        ioctl(in_fd(), rts ? TIOCMBIS : TIOCMBIC, &bit);
    }
    dtr_on_ = dtr;
    rts_on_ = rts;
}

pc::Time TtyLine::next_event(pc::Time now) {
    return modem_lines_ && connected_ ? now + MODEM_POLL_INTERVAL : pc::NEVER;
}

// --- Listener and connect ---

void Listener::close() { fds_.clear(); }

std::vector<int> Listener::sockets() const {
    std::vector<int> list;
    for (const Fd &fd : fds_) list.push_back(fd.get());
    return list;
}

bool Listener::open(const std::string &host, uint16_t port, std::string &error) {
    close();
    std::vector<Address> list = resolve(host, port, error);
    if (list.empty()) return false;
    std::string failure;
    for (const Address &a : list) {
        int family = a.addr.ss_family;
        Fd sock(socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!sock) {
            failure = std::strerror(errno);
            continue;
        }
        int fd = sock.get();
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        set_small_receive_buffer(fd); // accepted connections inherit it
        // An IPv6 address means that address only, not the IPv4 world behind a dual-stack socket.
        if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        if (bind(fd, reinterpret_cast<const sockaddr *>(&a.addr), a.len) < 0 || listen(fd, 1) < 0) {
            failure = std::strerror(errno);
            continue;
        }
        fds_.push_back(std::move(sock));
    }
    if (fds_.empty()) {
        error = "cannot listen on " + endpoint_text(host, port) + ": " + (failure.empty() ? "no address" : failure);
        return false;
    }
    return true;
}

int Listener::accept_caller(int timeout_ms, std::string &error) {
    error.clear();
    int64_t start = monotonic_ms();
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        for (const Fd &fd : fds_) fds.push_back({fd.get(), POLLIN, 0});
        if (fds.empty()) {
            error = "not listening";
            return -1;
        }
        int n = poll(fds.data(), nfds_t(fds.size()), remaining_ms(timeout_ms, start));
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::string("waiting for a caller: ") + std::strerror(errno);
            return -1;
        }
        if (n == 0) return -1;
        for (const pollfd &p : fds) {
            if (!(p.revents & POLLIN)) continue;
            int fd = accept4(p.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                set_nodelay(fd);
                return fd;
            }
            // A caller who gave up between the poll and the accept: keep waiting for the next.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR || errno == EPROTO)
                continue;
            error = std::string("accepting a caller: ") + std::strerror(errno);
            return -1;
        }
    }
}

int connect_to(const std::string &host, uint16_t port, std::string &error) {
    std::vector<Address> list = resolve(host, port, error);
    if (list.empty()) return -1;
    std::string failure = "no address";
    int connected = -1;
    for (size_t i = 0; i < list.size() && connected < 0; ++i) {
        const Address &a = list[i];
        Fd sock(socket(a.addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!sock) {
            failure = std::strerror(errno);
            continue;
        }
        int fd = sock.get();
        set_small_receive_buffer(fd);
        int rc = connect(fd, reinterpret_cast<const sockaddr *>(&a.addr), a.len);
        if (rc < 0 && (errno == EINPROGRESS || errno == EINTR)) {
            int64_t start = monotonic_ms();
            pollfd p{fd, POLLOUT, 0};
            int n;
            while ((n = poll(&p, 1, remaining_ms(CONNECT_TIMEOUT_MS, start))) < 0 && errno == EINTR) {}
            int err = 0;
            socklen_t len = sizeof err;
            if (n == 0) err = ETIMEDOUT;
            else if (n < 0) err = errno;
            else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
            rc = err ? -1 : 0;
            errno = err;
        }
        if (rc < 0) {
            failure = std::strerror(errno);
            continue;
        }
        set_nodelay(fd);
        connected = sock.release();
    }
    if (connected < 0) error = "cannot connect to " + endpoint_text(host, port) + ": " + failure;
    return connected;
}

// --- Lines on descriptors ---

std::unique_ptr<StreamLine> socket_line(int fd) { return std::make_unique<StreamLine>(fd, fd, true); }

std::unique_ptr<StreamLine> descriptor_line(int fd, std::string &error) {
    if (fd < 0 || fcntl(fd, F_GETFD) < 0) {
        error = "descriptor " + std::to_string(fd) + " is not open";
        return nullptr;
    }
    auto line = std::make_unique<StreamLine>(fd, fd, true);
    line->keep_open_at_end();
    // A BBS that hands over a terminal (a pseudo-terminal of its own) expects keys one by one.
    line->make_terminal_raw();
    return line;
}

std::unique_ptr<StreamLine> stdio_line(int in_fd, int out_fd, std::string &error) {
    for (int fd : {in_fd, out_fd}) {
        if (fcntl(fd, F_GETFD) < 0) {
            error = fd == in_fd ? "standard input is not open" : "standard output is not open";
            return nullptr;
        }
    }
    auto line = std::make_unique<StreamLine>(in_fd, out_fd, false);
    line->make_terminal_raw();
    return line;
}

void hang_up_all_lines() {
    // A copy: a line may leave the list while it lets go of its descriptors.
    std::vector<StreamLine *> lines = live_lines();
    for (StreamLine *line : lines) line->lose_carrier();
}

} // namespace host
