// The driver on the host's own lines (TCP, a socket pair handed over as fd:N, a pair of pipes, a
// pseudo-terminal; telnet and utf8 on top of a stream; a serial device) under the virtual clock, with a caller who stops reading for a while and then reads
// slowly or at once: every byte arrives in order and the door ends by itself, on every UART model.
// The caller's end is a device of the machine, so that its stall and its pace are in machine time.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "host/lines/lines.h"
#include "tests/serial/serial_fixture.h"

namespace serial_test {
namespace {

using pc::Time;

enum class Kind { Tcp, SocketPair, Pipes, Pty, Telnet, Utf8, Tty };

const char *kind_name(Kind k) {
    switch (k) {
    case Kind::Tcp: return "Tcp";
    case Kind::SocketPair: return "SocketPair";
    case Kind::Pipes: return "Pipes";
    case Kind::Pty: return "Pty";
    case Kind::Telnet: return "Telnet";
    case Kind::Utf8: return "Utf8";
    default: return "Tty";
    }
}

void nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The door's line and the caller's descriptors: to_caller is read by the caller, from_caller written.
struct Ends {
    std::unique_ptr<pc::Line> line;
    int to_caller = -1, from_caller = -1;
    std::vector<int> close_after;
    std::string error;
};

Ends connect_ends(Kind kind) {
    Ends e;
    switch (kind) {
    case Kind::Tcp:
    case Kind::Telnet: {
        int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        // The caller's receive buffer has a fixed size, as the socket pair's has (accepted connections
        // inherit it). Left to itself the kernel grows it by how fast the caller reads in real time, many
        // times its pace in machine time, and on loopback, with its segments of some 64 KB, a grown
        // buffer that has filled opens its window again only after the caller has read some 40 KB:
        // seconds of the slow caller's machine time in which not one byte leaves the door's line.
        int size = 4096;
        setsockopt(listening, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        if (bind(listening, reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0 || listen(listening, 1) < 0 ||
            getsockname(listening, reinterpret_cast<sockaddr *>(&sa), &len) < 0) {
            e.error = "cannot listen";
            close(listening);
            return e;
        }
        host::LineSpec spec;
        std::string value = "connect:127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
        if (kind == Kind::Telnet) value += ",telnet";
        if (host::parse_line_spec(value, spec, e.error)) e.line = host::open_line(spec, e.error);
        int caller = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        close(listening);
        e.to_caller = e.from_caller = caller;
        e.close_after = {caller};
        break;
    }
    case Kind::SocketPair:
    case Kind::Utf8: {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
        for (int fd : sv) {
            int size = 4096;
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        host::LineSpec spec;
        std::string value = "fd:" + std::to_string(sv[0]) + (kind == Kind::Utf8 ? ",utf8" : "");
        if (host::parse_line_spec(value, spec, e.error)) e.line = host::open_line(spec, e.error);
        nonblocking(sv[1]);
        e.to_caller = e.from_caller = sv[1];
        e.close_after = {sv[1]};
        break;
    }
    case Kind::Pipes: {
        int to_door[2], from_door[2];
        pipe2(to_door, O_CLOEXEC);
        pipe2(from_door, O_CLOEXEC);
        e.line = host::stdio_line(to_door[0], from_door[1], e.error);
        nonblocking(from_door[0]);
        e.to_caller = from_door[0];
        e.from_caller = to_door[1];
        e.close_after = {to_door[0], to_door[1], from_door[0], from_door[1]};
        break;
    }
    case Kind::Tty: {
        // A serial device without modem lines: the slave of a pseudo-terminal, whose master is the caller.
        int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master);
        unlockpt(master);
        char name[128];
        ptsname_r(master, name, sizeof name);
        termios t;
        tcgetattr(master, &t);
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
        host::LineSpec spec;
        if (host::parse_line_spec(std::string("tty:") + name, spec, e.error)) e.line = host::open_line(spec, e.error);
        nonblocking(master);
        e.to_caller = e.from_caller = master;
        e.close_after = {master};
        break;
    }
    case Kind::Pty: {
        auto pty = host::PtyLine::create(e.error);
        if (!pty) break;
        int slave = open(pty->slave_name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios t;
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        e.line = std::move(pty);
        e.to_caller = e.from_caller = slave;
        e.close_after = {slave};
        break;
    }
    }
    return e;
}

// The door's line as the UART sees it, counting what the door hands it (and, for telnet, the CRs, which
// go out as CR NUL), so that the caller knows how much is still on its way.
class CountingLine : public pc::Line {
public:
    CountingLine(pc::Line &inner, bool telnet) : inner_(inner), telnet_(telnet) {}
    uint8_t modem_status() override { return inner_.modem_status(); }
    void set_modem_control(bool dtr, bool rts) override { inner_.set_modem_control(dtr, rts); }
    int receive(Time now) override { return inner_.receive(now); }
    bool can_send() override { return inner_.can_send(); }
    void send(uint8_t byte) override {
        on_the_wire += telnet_ && byte == '\r' ? 2 : 1;
        inner_.send(byte);
    }
    bool paced() const override { return inner_.paced(); }
    Time next_event(Time now) override { return inner_.next_event(now); }
    bool has_own_events() const override { return inner_.has_own_events(); }
    void add_pollfds(std::vector<pollfd> &fds) override { inner_.add_pollfds(fds); }
    void host_io() override { inner_.host_io(); }
    size_t on_the_wire = 0;

private:
    pc::Line &inner_;
    bool telnet_;
};

// The caller's end: takes nothing until a given time, then reads chunk bytes every gap (at most what has
// come). The host side of the door's line is served as the caller acts, as the real clock's poll would
// within a moment.
//
// The kernel moves the bytes between the two ends in real time (a window update after a read, a
// pseudo-terminal's buffer), later still on a loaded machine, while machine time runs on at once. So
// that machine time does not outrun it, a caller whose read found less than it asked for while the door
// has sent more than it got waits (bounded, in real time) until more comes or the line can write again.
class CallerEnd : public pc::TimedDevice {
public:
    CallerEnd(pc::Machine &m, CountingLine &line, int fd, Time stall_until, size_t chunk, Time gap)
        : m_(m), line_(line), fd_(fd), next_(stall_until), chunk_(chunk), gap_(gap) {}
    Time next_event() override { return next_; }
    void advance(Time now) override {
        if (now < next_) return;
        next_ = now + gap_;
        char buf[65536];
        size_t want = std::min(chunk_, sizeof buf);
        ssize_t n = read(fd_, buf, want);
        if (n > 0) got.append(buf, size_t(n));
        if (size_t(std::max<ssize_t>(n, 0)) < want && got.size() < line_.on_the_wire) wait_for_the_kernel();
        m_.uart(0)->host_io();
    }
    std::string got;

private:
    void wait_for_the_kernel() {
        std::vector<pollfd> fds;
        line_.add_pollfds(fds);
        std::erase_if(fds, [](const pollfd &p) { return !(p.events & POLLOUT); });
        for (auto &p : fds) p.events = POLLOUT;
        fds.push_back({fd_, POLLIN, 0});
        poll(fds.data(), fds.size(), 2000);
    }

    pc::Machine &m_;
    CountingLine &line_;
    int fd_;
    Time next_;
    size_t chunk_;
    Time gap_;
};

std::string numbered_lines(int count) {
    std::string s;
    char line[80];
    for (int i = 0; i < count; ++i) {
        int n = std::snprintf(line, sizeof line, "%06d ", i);
        for (; n < 62; ++n) line[n] = char('a' + (i + n) % 26);
        s.append(line, 62);
        s += "\r\n";
    }
    return s;
}

struct Reader {
    const char *name;
    size_t chunk;
    Time gap;
};
constexpr Reader SLOW{"Slow", 640, harness::ms(100)}; // 6.4 KB a second: far behind the door
constexpr Reader FAST{"Fast", 65536, harness::ms(1)}; // whatever has come, every millisecond

using Param = std::tuple<Kind, pc::UartModel, Time, Reader>;

class HostLineCaller : public ::testing::TestWithParam<Param> {
protected:
    HostLineCaller() : m(with_uart(std::get<1>(GetParam()))) {
        door_reset_state();
        m.set_time_limit(harness::minutes(20));
    }
    ~HostLineCaller() override {
        m.uart(0)->attach(nullptr);
        ends.line.reset();
        for (int fd : ends.close_after) close(fd);
    }
    pc::Machine m;
    Ends ends;
    std::unique_ptr<CountingLine> counted; // goes after the UART lets go of it
};

TEST_P(HostLineCaller, EveryByteArrivesInOrderAfterAStallAndTheDoorEndsByItself) {
    auto [kind, model, stall, reader] = GetParam();
    ends = connect_ends(kind);
    ASSERT_TRUE(ends.line) << ends.error;
    counted = std::make_unique<CountingLine>(*ends.line, kind == Kind::Telnet);
    m.uart(0)->attach(counted.get());
    CallerEnd caller(m, *counted, ends.to_caller, m.now() + stall, reader.chunk, reader.gap);
    m.add_device(&caller);

    caller_info.local_mode = 0;
    caller_info.port_number = 1;
    com_open(1);
    ASSERT_EQ(com_port.active, 1);
    const std::string sent = numbered_lines(3000);
    // Line by line, as a door shows a long text.
    for (size_t at = 0; at < sent.size(); at += 64) com_puts(sent.substr(at, 64).c_str());
    EXPECT_EQ(keyboard_timeout, 0);
    EXPECT_EQ(call_ending, 0);
    com_close();
    EXPECT_EQ(cts_low, 0) << "the drain gave up";
    // The last bytes on their way out of the line.
    // On telnet the line's offer of options comes first, and CR goes out as CR NUL (the caller, who
    // answers nothing, never agrees to binary).
    std::string want = sent;
    if (kind == Kind::Telnet) {
        want.clear();
        for (char c : sent) {
            want += c;
            if (c == '\r') want += '\0';
        }
    }
    auto lines_got = [&] { return caller.got.substr(std::min(caller.got.find("000000 "), caller.got.size())); };
    // The kernel hands them over in real time: what has not come yet is waited for on the caller's end
    // too (a moment each look, returning as soon as something is there), not only in machine time.
    for (int i = 0; i < 600 && lines_got().size() < want.size(); ++i) {
        m.delay(harness::ms(100));
        pollfd more{ends.to_caller, POLLIN, 0};
        if (lines_got().size() < want.size()) poll(&more, 1, 100);
    }
    m.remove_device(&caller);
    EXPECT_TRUE(same_bytes(lines_got(), want));
    // At 6.4 KB a second the slow reader takes 30 s for the 192 KB.
    EXPECT_LT(m.now(), stall + harness::seconds(45));
}

std::string param_name(const ::testing::TestParamInfo<Param> &info) {
    auto [kind, model, stall, reader] = info.param;
    const char *uart = model == pc::UartModel::U8250 ? "U8250" : model == pc::UartModel::U16450 ? "U16450" : "U16550A";
    return std::string(kind_name(kind)) + "_" + uart + "_Stall" + std::to_string(stall / harness::ms(100)) + "ds_" +
           reader.name;
}

#if defined(__SANITIZE_ADDRESS__)
// Under the sanitizers, which make every port access some twenty times dearer, each line kind once, with
// the model, the stall and the reader that found a fault; the whole table runs in the normal build.
INSTANTIATE_TEST_SUITE_P(Lines, HostLineCaller,
                         ::testing::Combine(::testing::Values(Kind::Tcp, Kind::SocketPair, Kind::Pipes, Kind::Pty),
                                            ::testing::Values(pc::UartModel::U8250),
                                            ::testing::Values(harness::seconds(2)), ::testing::Values(SLOW)),
                         param_name);
#else
INSTANTIATE_TEST_SUITE_P(
    Lines, HostLineCaller,
    ::testing::Combine(::testing::Values(Kind::Tcp, Kind::SocketPair, Kind::Pipes, Kind::Pty),
                       ::testing::Values(pc::UartModel::U8250, pc::UartModel::U16450, pc::UartModel::U16550A),
                       ::testing::Values(harness::ms(100), harness::seconds(2), harness::seconds(10)),
                       ::testing::Values(SLOW, FAST)),
    param_name);
// The lines that wrap another or stand for a device, on the 16550A.
INSTANTIATE_TEST_SUITE_P(Wrapped, HostLineCaller,
                         ::testing::Combine(::testing::Values(Kind::Telnet, Kind::Utf8, Kind::Tty),
                                            ::testing::Values(pc::UartModel::U16550A),
                                            ::testing::Values(harness::ms(100), harness::seconds(2),
                                                              harness::seconds(10)),
                                            ::testing::Values(SLOW, FAST)),
                         param_name);
#endif

} // namespace
} // namespace serial_test
