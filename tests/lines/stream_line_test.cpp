// Real streams behind a COM port, over loopback sockets, socket pairs, pipes and pseudo-terminals: bytes
// both ways, the carrier while the caller is there, and the ways a call ends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "host/lines/lines.h"
#include "tests/lines/line_driver.h"

namespace {

using namespace lines_test;
using host::StreamLine;

constexpr uint8_t CARRIER = pc::LINE_DCD | pc::LINE_DSR | pc::LINE_CTS;

std::unique_ptr<pc::Line> open_value(const std::string &value, std::string &error) {
    host::LineSpec spec;
    if (!host::parse_line_spec(value, spec, error)) return nullptr;
    return host::open_line(spec, error);
}

bool is_nonblocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

uint16_t port_of(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len);
    return ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
}

// A blocking TCP connection attempt to an IPv4 loopback address; the socket, or -1 with errno.
int dial(const char *addr, uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, addr, &sa.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// A port on 127.0.0.1 that was free a moment ago.
uint16_t free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    uint16_t port = port_of(fd);
    close(fd);
    return port;
}

// A caller handed over by the BBS on a socket pair: the door's end as fd:N, the caller's end kept here.
class InheritedCaller : public ::testing::Test {
protected:
    void SetUp() override {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        door_fd = sv[0];
        caller = sv[1];
        std::string error;
        line = open_value("fd:" + std::to_string(door_fd), error);
        ASSERT_TRUE(line) << error;
        // The UART's power-on state, then the port set up as a BBS leaves it.
        line->set_modem_control(false, false);
        line->set_modem_control(true, true);
    }
    void TearDown() override {
        line.reset();
        close(caller);
    }
    int door_fd = -1, caller = -1;
    std::unique_ptr<pc::Line> line;
};

TEST_F(InheritedCaller, BytesGoBothWaysWhileTheCarrierIsUp) {
    EXPECT_EQ(line->modem_status(), CARRIER);
    EXPECT_FALSE(line->paced());
    EXPECT_TRUE(is_nonblocking(door_fd));

    write_all(caller, bytes("hello\xff\0"));
    EXPECT_EQ(receive_bytes(*line, 7), bytes("hello\xff\0"));

    send_text(*line, "Welcome\r\n");
    serve_until(
        *line, [] { return false; }, 50);
    EXPECT_EQ(read_peer(caller, 9), "Welcome\r\n");
}

TEST_F(InheritedCaller, CallerHangingUpDropsTheCarrierForGood) {
    write_all(caller, "last words");
    shutdown(caller, SHUT_RDWR);
    ASSERT_TRUE(serve_until(*line, [&] { return line->modem_status() == 0; }));
    // What came before the hang-up is still there for the door, and the door's output goes nowhere.
    EXPECT_EQ(take(*line), "last words");
    EXPECT_TRUE(line->can_send());
    send_text(*line, "anyone?");
    serve_until(
        *line, [] { return false; }, 50);
    EXPECT_EQ(line->modem_status(), 0);
    EXPECT_EQ(fcntl(door_fd, F_GETFD), -1) << "the line's descriptor is closed once the stream ended";
}

TEST_F(InheritedCaller, DroppingDtrHangsUpOnTheCaller) {
    // The BBS keeps its own copy of the caller's socket: closing ours alone would not end the call.
    int bbs_copy = dup(door_fd);
    line->set_modem_control(false, true);
    EXPECT_EQ(line->modem_status(), 0);
    EXPECT_TRUE(peer_sees_end(caller));
    // The door's hang-up sequence raises DTR again and sends a modem command: no carrier comes back.
    line->set_modem_control(true, true);
    send_text(*line, "ATH1\r");
    serve_until(
        *line, [] { return false; }, 50);
    EXPECT_EQ(line->modem_status(), 0);
    // The non-blocking mode was the line's, not the BBS's: the shared socket is blocking again.
    EXPECT_FALSE(is_nonblocking(bbs_copy));
    close(bbs_copy);
}

TEST_F(InheritedCaller, HangUpSignalDropsTheCarrier) {
    host::hang_up_all_lines();
    EXPECT_EQ(line->modem_status(), 0);
    EXPECT_TRUE(peer_sees_end(caller));
    host::hang_up_all_lines(); // a second signal finds nothing more to do
    EXPECT_EQ(line->modem_status(), 0);
}

TEST_F(InheritedCaller, FullOutputBufferHoldsTheUartBackUntilTheCallerReads) {
    std::string sent;
    while (line->can_send() && sent.size() < 100000) {
        char c = char('a' + sent.size() % 26);
        line->send(uint8_t(c));
        sent += c;
    }
    EXPECT_EQ(sent.size(), StreamLine::BUFFER_SIZE - StreamLine::SEND_SLACK);
    // What the UART's FIFO still holds as CTS falls goes out all the same; past the buffer's end it is lost.
    for (size_t i = 0; i < StreamLine::SEND_SLACK + 10; ++i) {
        char c = char('A' + i % 26);
        line->send(uint8_t(c));
        if (sent.size() < StreamLine::BUFFER_SIZE) sent += c;
    }
    EXPECT_FALSE(line->can_send());
    std::vector<pollfd> fds;
    line->add_pollfds(fds);
    ASSERT_EQ(fds.size(), 1u);
    EXPECT_TRUE(fds[0].events & POLLOUT);

    line->host_io();
    EXPECT_TRUE(line->can_send());
    EXPECT_EQ(read_peer(caller, sent.size()), sent);
}

// A caller who stops reading, on each kind of socket a door gets its caller on: the kernel holds only a
// few KiB of what the door sends, so the line's own buffer fills at once and holds CTS low, as a modem's
// does, instead of the kernel taking megabytes that the caller gets minutes late.
TEST(SocketLine, CallerWhoStopsReadingHoldsCtsLowWithLittleHeldByTheKernel) {
    struct Ends {
        std::unique_ptr<pc::Line> line;
        int door_fd, caller;
    };
    const char *kinds[] = {"accepted TCP connection", "socket pair as fd:N", "socket as standard input and output"};
    for (const char *kind : kinds) {
        SCOPED_TRACE(kind);
        Ends e{};
        std::string error;
        host::Listener listener;
        if (kind == kinds[0]) {
            ASSERT_TRUE(listener.open("127.0.0.1", 0, error)) << error;
            e.caller = dial("127.0.0.1", port_of(listener.sockets()[0]));
            e.door_fd = listener.accept_caller(WAIT_MS, error);
            ASSERT_GE(e.door_fd, 0) << error;
            e.line = host::socket_line(e.door_fd);
        } else {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
            e.door_fd = sv[0];
            e.caller = sv[1];
            if (kind == kinds[1]) e.line = open_value("fd:" + std::to_string(sv[0]), error);
            else e.line = host::stdio_line(sv[0], sv[0], error);
            ASSERT_TRUE(e.line) << error;
        }
        size_t sent = 0;
        while (e.line->can_send() && sent < (size_t(16) << 20)) {
            for (int i = 0; i < 1024; ++i) e.line->send('x');
            sent += 1024;
            e.line->host_io();
        }
        EXPECT_FALSE(e.line->can_send()) << sent << " bytes taken";
        int held = -1;
        ASSERT_EQ(ioctl(e.door_fd, SIOCOUTQ, &held), 0);
        // A few segments' worth, not the megabytes a socket left to itself would take.
        EXPECT_LT(held, 32768);
        // The caller will not take the last bytes: no waiting for it as the line lets go.
        int drain_ms = host::final_drain_ms();
        host::set_final_drain_ms(0);
        e.line.reset();
        host::set_final_drain_ms(drain_ms);
        if (kind == kinds[2]) close(e.door_fd);
        close(e.caller);
    }
}

TEST_F(InheritedCaller, FloodFromTheCallerWaitsAtTheHostInOrder) {
    std::string flood;
    for (int i = 0; i < 10000; ++i) flood += char('0' + i % 10);
    std::thread writer([&] { write_all(caller, flood); });
    std::string got;
    bool saw_full_without_pollin = false;
    serve_until(*line, [&] {
        std::vector<pollfd> fds;
        line->add_pollfds(fds);
        bool asks_input = !fds.empty() && (fds[0].events & POLLIN);
        if (!asks_input) saw_full_without_pollin = true;
        // The UART takes its bytes slowly.
        for (int i = 0; i < 100; ++i) {
            int b = line->receive(0);
            if (b < 0) break;
            got += char(b);
        }
        return got.size() >= flood.size();
    });
    writer.join();
    EXPECT_EQ(got, flood);
    EXPECT_TRUE(saw_full_without_pollin) << "a full input buffer must not keep the machine awake";
}

TEST(DescriptorLine, UnopenedDescriptorIsAnError) {
    std::string error;
    EXPECT_FALSE(open_value("fd:987", error));
    EXPECT_NE(error.find("descriptor 987 is not open"), std::string::npos) << error;
}

TEST(ListenLine, BindsOnlyTheAddressItIsGiven) {
    host::Listener listener;
    std::string error;
    ASSERT_TRUE(listener.open("127.0.0.1", 0, error)) << error;
    ASSERT_EQ(listener.sockets().size(), 1u);
    int fd = listener.sockets()[0];
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len), 0);
    char text[INET_ADDRSTRLEN];
    EXPECT_STREQ(inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text), "127.0.0.1");
    uint16_t port = ntohs(sa.sin_port);

    // 127.0.0.2 is this host too; a socket bound to every interface would take this call.
    EXPECT_EQ(dial("127.0.0.2", port), -1);
    EXPECT_EQ(errno, ECONNREFUSED);

    int caller = dial("127.0.0.1", port);
    ASSERT_GE(caller, 0);
    int accepted = listener.accept_caller(WAIT_MS, error);
    ASSERT_GE(accepted, 0) << error;
    EXPECT_TRUE(is_nonblocking(accepted));
    close(accepted);
    close(caller);
}

TEST(ListenLine, IPv6AddressMeansThatAddressOnly) {
    host::Listener listener;
    std::string error;
    if (!listener.open("::1", 0, error)) GTEST_SKIP() << "no IPv6 loopback here: " << error;
    ASSERT_EQ(listener.sockets().size(), 1u);
    int fd = listener.sockets()[0];
    sockaddr_in6 sa{};
    socklen_t len = sizeof sa;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len), 0);
    EXPECT_EQ(sa.sin6_family, AF_INET6);
    EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&sa.sin6_addr));
    int v6only = 0;
    len = sizeof v6only;
    getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &len);
    EXPECT_EQ(v6only, 1);
}

TEST(ListenLine, TakesOneTelnetCallerBeforeTheDoorStarts) {
    uint16_t port = free_port();
    std::atomic<int> caller{-1};
    std::thread dialer([&] {
        for (int i = 0; i < 300 && caller < 0; ++i) {
            caller = dial("127.0.0.1", port);
            if (caller < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::string error;
    auto line = open_value("listen:127.0.0.1:" + std::to_string(port) + ",telnet", error);
    dialer.join();
    ASSERT_TRUE(line) << error;
    ASSERT_GE(caller, 0);
    EXPECT_EQ(line->modem_status(), CARRIER);
    // Nobody else gets in: the listening socket is gone once the caller is there.
    EXPECT_EQ(dial("127.0.0.1", port), -1);

    serve_until(
        *line, [] { return false; }, 50);
    const std::string offers = bytes("\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03\xff\xfb\x00\xff\xfd\x00");
    EXPECT_EQ(read_peer(caller, offers.size()), offers);
    write_all(caller, "y\r\n");
    EXPECT_EQ(receive_bytes(*line, 2), "y\r");
    close(caller);
    EXPECT_TRUE(serve_until(*line, [&] { return line->modem_status() == 0; }));
}

TEST(ListenLine, AddressInUseIsAnError) {
    host::Listener first;
    std::string error;
    ASSERT_TRUE(first.open("127.0.0.1", 0, error));
    uint16_t port = port_of(first.sockets()[0]);
    host::Listener second;
    EXPECT_FALSE(second.open("127.0.0.1", port, error));
    EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos) << error;
}

TEST(ConnectLine, CallsOutAndCarriesBytes) {
    host::Listener bbs;
    std::string error;
    ASSERT_TRUE(bbs.open("127.0.0.1", 0, error));
    uint16_t port = port_of(bbs.sockets()[0]);
    auto line = open_value("connect:127.0.0.1:" + std::to_string(port), error);
    ASSERT_TRUE(line) << error;
    int far = bbs.accept_caller(WAIT_MS, error);
    ASSERT_GE(far, 0) << error;
    EXPECT_EQ(line->modem_status(), CARRIER);
    send_text(*line, "ping");
    serve_until(
        *line, [] { return false; }, 50);
    EXPECT_EQ(read_peer(far, 4), "ping");
    write_all(far, "pong");
    EXPECT_EQ(receive_bytes(*line, 4), "pong");
    close(far);
}

TEST(ConnectLine, RefusedConnectionIsAnError) {
    uint16_t port = free_port();
    std::string error;
    EXPECT_FALSE(open_value("connect:127.0.0.1:" + std::to_string(port), error));
    EXPECT_NE(error.find("cannot connect to 127.0.0.1:" + std::to_string(port)), std::string::npos) << error;
}

// Standard input and output, as pipes here.
class StdioCaller : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pipe2(to_door, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(from_door, O_CLOEXEC), 0);
        std::string error;
        line = host::stdio_line(to_door[0], from_door[1], error);
        ASSERT_TRUE(line) << error;
        line->set_modem_control(true, true);
    }
    void TearDown() override {
        line.reset();
        for (int fd : {to_door[0], to_door[1], from_door[0], from_door[1]}) close(fd);
    }
    int to_door[2], from_door[2];
    std::unique_ptr<StreamLine> line;
};

TEST_F(StdioCaller, BytesGoBothWaysAndTheDescriptorsStayOpen) {
    write_all(to_door[1], "key");
    EXPECT_EQ(receive_bytes(*line, 3), "key");
    send_text(*line, "text");
    serve_until(
        *line, [] { return false; }, 50);
    EXPECT_EQ(read_peer(from_door[0], 4), "text");
    line.reset();
    EXPECT_NE(fcntl(to_door[0], F_GETFD), -1);
    EXPECT_NE(fcntl(from_door[1], F_GETFD), -1);
    EXPECT_FALSE(is_nonblocking(to_door[0]));
    EXPECT_FALSE(is_nonblocking(from_door[1]));
}

TEST(StdioLine, SharedDescriptionIsBlockingAgainAfterTheCall) {
    // Standard input and output on one terminal or socket are one open file: its flags must come back as
    // they were, not as the line's first change left them.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    int in = sv[0], out = dup(sv[0]);
    std::string error;
    auto line = host::stdio_line(in, out, error);
    ASSERT_TRUE(line) << error;
    EXPECT_TRUE(is_nonblocking(in));
    line.reset();
    EXPECT_FALSE(is_nonblocking(in));
    EXPECT_FALSE(is_nonblocking(out));
    for (int fd : {sv[0], sv[1], out}) close(fd);
}

TEST_F(StdioCaller, ReaderGoneIsACarrierLossNotTheProgramsEnd) {
    close(from_door[0]);
    from_door[0] = -1;
    send_text(*line, "into the void");
    // A SIGPIPE would end this test program here.
    EXPECT_TRUE(serve_until(*line, [&] { return line->modem_status() == 0; }));
}

TEST_F(StdioCaller, EndOfInputIsACarrierLoss) {
    close(to_door[1]);
    to_door[1] = -1;
    EXPECT_TRUE(serve_until(*line, [&] { return line->modem_status() == 0; }));
}

TEST(PtyLine, CallerIsConnectedWhileHoldingTheSlaveOpen) {
    std::string error;
    auto line = host::PtyLine::create(error);
    ASSERT_TRUE(line) << error;
    EXPECT_EQ(line->slave_name().rfind("/dev/pts/", 0), 0u) << line->slave_name();
    EXPECT_FALSE(line->wait_for_caller(0));

    int slave = open(line->slave_name().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    ASSERT_TRUE(line->wait_for_caller(WAIT_MS));
    line->set_modem_control(true, true);
    EXPECT_EQ(line->modem_status(), CARRIER);

    // Raw both ways: no echo, no CR added to LF, no line editing, Ctrl-C is a byte.
    write_all(slave, "a\x7f\x03\r");
    EXPECT_EQ(receive_bytes(*line, 4), "a\x7f\x03\r");
    send_text(*line, "x\n");
    serve_until(
        *line, [] { return false; }, 50);
    EXPECT_EQ(read_peer(slave, 2), "x\n");
    EXPECT_EQ(take(*line), "") << "nothing echoed back";

    close(slave);
    EXPECT_TRUE(serve_until(*line, [&] { return line->modem_status() == 0; }));
}

TEST(PtyLine, DroppingDtrHangsUpTheSlave) {
    std::string error;
    auto line = host::PtyLine::create(error);
    ASSERT_TRUE(line) << error;
    int slave = open(line->slave_name().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    ASSERT_TRUE(line->wait_for_caller(WAIT_MS));
    line->set_modem_control(true, true);
    line->set_modem_control(false, true);
    EXPECT_EQ(line->modem_status(), 0);
    EXPECT_TRUE(peer_sees_end(slave));
    close(slave);
}

TEST(TtyLine, DeviceIsRawWhileOpenAndRestoredAfter) {
    std::string error;
    auto pty = host::PtyLine::create(error);
    ASSERT_TRUE(pty) << error;
    // The slave stands in for a serial device: its far side is the pseudo-terminal's master.
    int keep = open(pty->slave_name().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(keep, 0);
    termios cooked;
    tcgetattr(keep, &cooked);
    cooked.c_lflag |= ICANON | ECHO;
    tcsetattr(keep, TCSANOW, &cooked);

    auto tty = host::TtyLine::open(pty->slave_name(), error);
    ASSERT_TRUE(tty) << error;
    termios now;
    tcgetattr(keep, &now);
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(tty->modem_status() & pc::LINE_DCD, pc::LINE_DCD);

    pty->set_modem_control(true, true);
    tty->set_modem_control(true, true);
    send_text(*pty, "AT\r");
    serve_until(
        *pty, [] { return false; }, 50);
    EXPECT_EQ(receive_bytes(*tty, 3), "AT\r");

    tty.reset();
    tcgetattr(keep, &now);
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
    close(keep);
}

TEST(TtyLine, MissingDeviceIsAnError) {
    std::string error;
    EXPECT_FALSE(open_value("tty:/dev/no-such-modem", error));
    EXPECT_NE(error.find("cannot open /dev/no-such-modem"), std::string::npos) << error;
    EXPECT_FALSE(open_value("tty:/dev/null", error));
    EXPECT_NE(error.find("not a terminal device"), std::string::npos) << error;
}

TEST(NoLine, HasNoCarrier) {
    std::string error;
    auto line = open_value("none", error);
    ASSERT_TRUE(line) << error;
    EXPECT_EQ(line->modem_status(), 0);
}

} // namespace
