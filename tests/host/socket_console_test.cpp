// The console a headless node lends over a Unix socket: who may attach and when, the page and the keys
// as vpc-attach sees and sends them, a sysop leaving or dying mid-message, programs run on the attached
// terminal, and the socket file made and removed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/console_protocol.h"
#include "host/run.h"
#include "host/socket_console.h"
#include "host/sys.h"
#include "kit/scratch_folder.h"
#include "pc/machine.h"

namespace {

namespace proto = host::console_protocol;

int connect_to(const std::string &path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void send_bytes(int fd, const std::vector<uint8_t> &bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

// A sysop's end of the socket, speaking the protocol as vpc-attach does.
class Sysop {
public:
    // Connects and says it attaches, as vpc-attach does.
    explicit Sysop(const std::string &path) : fd_(connect_to(path)) {
        if (fd_ < 0) return;
        const uint8_t version = proto::VERSION;
        std::vector<uint8_t> hello;
        proto::encode(hello, proto::HELLO, &version, 1);
        send_bytes(fd_, hello);
    }
    ~Sysop() { leave(); }
    bool connected() const { return fd_ >= 0; }
    void leave() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

    // The next message, the door's machine idling meanwhile (machine may be null when another thread
    // runs it); false at the end of the stream or after two seconds.
    bool next(proto::Message &m, pc::Machine *machine) {
        uint64_t deadline = host::monotonic_ns() + 2'000'000'000;
        while (!reader_.next(m)) {
            if (ended_ || host::monotonic_ns() > deadline) return false;
            uint8_t buf[8192];
            ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) reader_.feed(buf, size_t(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) ended_ = true;
            else if (machine) machine->idle();
            else {
                pollfd p{fd_, POLLIN, 0};
                poll(&p, 1, 10);
            }
        }
        return true;
    }
    // A message that has come, without waiting for one.
    bool arrived(proto::Message &m) {
        uint8_t buf[8192];
        ssize_t n;
        while ((n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0) reader_.feed(buf, size_t(n));
        return reader_.next(m);
    }
    // The next message of a type, skipping others.
    bool next_of(uint8_t type, proto::Message &m, pc::Machine *machine) {
        while (next(m, machine))
            if (m.type == type) return true;
        return false;
    }
    // Whether the door hung up on us, the machine idling meanwhile.
    bool hung_up(pc::Machine &machine) {
        proto::Message m;
        while (next(m, &machine)) {}
        return ended_;
    }
    // Welcomed, and the page that comes with the welcome.
    bool attach(pc::Machine &machine, proto::Message &page) {
        proto::Message m;
        if (!next(m, &machine) || m.type != proto::WELCOME) return false;
        return next_of(proto::PAGE, page, &machine);
    }
    void key(uint16_t k) {
        std::vector<uint8_t> out;
        proto::encode_key(out, k);
        send_bytes(fd_, out);
    }
    void send_terminal(int terminal) { ASSERT_TRUE(proto::send_terminal(fd_, terminal)); }

private:
    int fd_;
    proto::Reader reader_;
    bool ended_ = false;
};

// A row of the page as text, trailing blanks dropped.
std::string row_text(const proto::Message &page, int row) {
    pc::Cell cells[pc::SCREEN_ROWS][pc::SCREEN_COLS];
    int r, c;
    if (!proto::decode_page(page, cells, r, c)) return "<not a page>";
    std::string text;
    for (const pc::Cell &cell : cells[row]) text += char(cell.ch);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

void put(int row, int col, const char *text, uint8_t attr) {
    for (; *text; ++text, ++col) {
        pc_regs r;
        r.set_ah(VIDEO_SET_CURSOR);
        r.dx = uint16_t(row << 8 | col);
        pc_int(INT_VIDEO, r);
        r.ax = uint16_t(VIDEO_WRITE_CHAR_ATTR << 8 | uint8_t(*text));
        r.bx = attr;
        r.cx = 1;
        pc_int(INT_VIDEO, r);
    }
}

// A scratch folder for the socket.
class SocketPath : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.made());
        dir_ = folder_.path().string();
        path_ = dir_ + "/node1.console";
    }
    harness::ScratchFolder folder_{"vpc-socket-test"};
    std::string dir_, path_;
};

class SocketConsole : public SocketPath {
protected:
    void TearDown() override {
        console_.reset();
        SocketPath::TearDown();
    }
    host::SocketConsole &open_console() {
        std::string error;
        console_ = host::SocketConsole::open(m_, path_, error);
        EXPECT_TRUE(console_) << error;
        if (console_) m_.set_console(console_.get());
        return *console_;
    }
    void close_console() {
        m_.set_console(nullptr);
        console_->close();
    }
    std::vector<uint16_t> keys_typed() {
        std::vector<uint16_t> keys;
        while (m_.keyboard.count()) keys.push_back(m_.keyboard.pop());
        return keys;
    }

    pc::Machine m_;
    std::unique_ptr<host::SocketConsole> console_;
};

TEST_F(SocketConsole, SocketIsTheOwnersAloneWhateverTheUmask) {
    mode_t old = umask(0);
    open_console();
    umask(old);
    struct stat st;
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(SocketConsole, FileThatIsNotASocketIsRefusedAndLeftAsItIs) {
    const std::string file = dir_ + "/notes.txt";
    { std::ofstream(file) << "the sysop's notes\n"; }
    const std::string folder = dir_ + "/folder";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string link = dir_ + "/link";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    for (const std::string &path : {file, folder, link}) {
        std::string error;
        EXPECT_FALSE(host::SocketConsole::open(m_, path, error)) << path;
        EXPECT_EQ(error, "socket:" + path + ": the file exists and is not a socket (it is left as it is)");
    }
    std::ifstream in(file);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "the sysop's notes");
    struct stat st;
    EXPECT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(rmdir(folder.c_str()), 0);
    unlink(link.c_str());
    unlink(file.c_str());
}

TEST_F(SocketConsole, StaleSocketIsReplacedAndALiveOneIsNot) {
    // A socket left by a program that died: nobody listens there.
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path_.c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ::close(stale);
    open_console();
    Sysop sysop(path_);
    proto::Message page;
    EXPECT_TRUE(sysop.attach(m_, page));

    // Another node configured with the same path must not take it over.
    std::string error;
    EXPECT_FALSE(host::SocketConsole::open(m_, path_, error));
    EXPECT_EQ(error, "socket:" + path_ + ": another program is lending its console there");
    struct stat st;
    EXPECT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(console_->attached()) << "the probe did not disturb the attached sysop";
}

TEST_F(SocketConsole, SysopSeesThePageAndTypesKeys) {
    open_console();
    put(0, 0, "Vorasin", 0x1E);
    put(23, 78, "AB", 0x70);
    Sysop sysop(path_);
    proto::Message page;
    ASSERT_TRUE(sysop.attach(m_, page));
    pc::Cell cells[pc::SCREEN_ROWS][pc::SCREEN_COLS];
    int row = -1, col = -1;
    ASSERT_TRUE(proto::decode_page(page, cells, row, col));
    EXPECT_EQ(row_text(page, 0), "Vorasin");
    EXPECT_EQ(cells[0][0].attr, 0x1E);
    EXPECT_EQ(cells[0][7].attr, 0x07);
    EXPECT_EQ(cells[23][79].ch, 'B');
    EXPECT_EQ(cells[23][79].attr, 0x70);
    EXPECT_EQ(row, 23);
    EXPECT_EQ(col, 79);

    // Kept current: what the door writes next reaches the sysop.
    put(5, 1, "Press (Enter) to continue:", 0x0A);
    ASSERT_TRUE(sysop.next_of(proto::PAGE, page, &m_));
    EXPECT_EQ(row_text(page, 5), " Press (Enter) to continue:");

    // Enter, F9 and Alt-H, in the order typed.
    sysop.key(0x1C0D);
    sysop.key(0x4300);
    sysop.key(0x2300);
    for (int i = 0; i < 20 && m_.keyboard.count() < 3; ++i) m_.idle();
    EXPECT_EQ(keys_typed(), (std::vector<uint16_t>{0x1C0D, 0x4300, 0x2300}));
}

TEST_F(SocketConsole, SecondSysopIsRefusedAndTheFirstKeepsTheConsole) {
    open_console();
    Sysop first(path_);
    proto::Message m;
    ASSERT_TRUE(first.attach(m_, m));
    Sysop second(path_);
    ASSERT_TRUE(second.connected());
    ASSERT_TRUE(second.next(m, &m_));
    EXPECT_EQ(m.type, proto::REFUSED);
    EXPECT_EQ(std::string(m.payload.begin(), m.payload.end()), "another sysop is attached to this console");
    EXPECT_TRUE(second.hung_up(m_));

    put(2, 0, "still yours", 0x07);
    ASSERT_TRUE(first.next_of(proto::PAGE, m, &m_));
    EXPECT_EQ(row_text(m, 2), "still yours");
    first.key(0x1C0D);
    for (int i = 0; i < 20 && !m_.keyboard.count(); ++i) m_.idle();
    EXPECT_EQ(keys_typed(), std::vector<uint16_t>{0x1C0D});
}

TEST_F(SocketConsole, SysopWhoStopsReadingNeitherHoldsTheDoorUpNorMissesTheLastPage) {
    open_console();
    Sysop sysop(path_);
    proto::Message m;
    ASSERT_TRUE(sysop.attach(m_, m));
    // Far more than the socket and the console hold while nobody reads; the door must not wait.
    std::string line;
    for (int i = 0; i < 3000; ++i) {
        line = "page " + std::to_string(i);
        put(0, 0, line.c_str(), 0x07);
        pc_regs r;
        r.ax = uint16_t(VIDEO_TELETYPE << 8 | 7); // BEL
        pc_int(INT_VIDEO, r);
        m_.idle();
    }
    bool newest = false;
    while (!newest && sysop.next_of(proto::PAGE, m, &m_)) newest = row_text(m, 0) == line;
    EXPECT_TRUE(newest) << "the sysop never saw the page as it stands";
}

// A caller typing into a chat changes the page with every key, and the machine sleeps between keys: on
// the real clock the sysop gets one page per send interval, not one per key, and the newest page once
// the interval is over.
TEST_F(SocketPath, BusyPageGoesOutOncePerIntervalAndTheNewestAtItsEnd) {
    pc::MachineConfig config;
    config.virtual_clock = false;
    pc::Machine m(config);
    std::string error;
    auto console = host::SocketConsole::open(m, path_, error);
    ASSERT_TRUE(console) << error;
    m.set_console(console.get());
    Sysop sysop(path_);
    proto::Message page;
    ASSERT_TRUE(sysop.attach(m, page));

    uint64_t start = host::monotonic_ns();
    int keys = 0, pages = 0;
    std::string typed;
    while (host::monotonic_ns() - start < 300'000'000) {
        typed = "key " + std::to_string(keys++);
        put(0, 0, typed.c_str(), 0x07);
        console->flush(); // as before the machine sleeps
        console->host_io();
        while (sysop.arrived(page))
            if (page.type == proto::PAGE) ++pages;
    }
    uint64_t elapsed = host::monotonic_ns() - start;
    ASSERT_GT(keys, 50) << "the loop ran too few times to tell";
    EXPECT_LE(pages, int(elapsed / host::SocketConsole::SEND_INTERVAL_NS) + 2) << keys << " keys";

    // A change right after a page waits for the interval's end, and then goes out.
    pc::Time due = pc::NEVER;
    for (int tries = 0; tries < 100 && due == pc::NEVER; ++tries) {
        typed = "key " + std::to_string(keys++);
        put(0, 0, typed.c_str(), 0x07);
        console->flush();
        due = console->next_event();
    }
    ASSERT_NE(due, pc::NEVER);
    elapsed = host::monotonic_ns() - start;
    EXPECT_LE(due, m.now() + host::SocketConsole::SEND_INTERVAL_NS);
    while (host::monotonic_ns() - start < elapsed + host::SocketConsole::SEND_INTERVAL_NS + 1'000'000) usleep(1000);
    console->advance(due);
    bool newest = false;
    while (!newest && sysop.next(page, nullptr)) newest = page.type == proto::PAGE && row_text(page, 0) == typed;
    EXPECT_TRUE(newest);
    EXPECT_EQ(console->next_event(), pc::NEVER);
    m.set_console(nullptr);
}

// Who is on the console, for vpc-attach DIR: asked while a sysop is attached, answered from the status
// line (kept while the sysop pages it away), and the attached sysop sees nothing of it; a connection that
// says nothing holds nobody up.
TEST_F(SocketConsole, QueryTellsWhoIsOnTheConsoleAndLeavesTheSysopAlone) {
    open_console();
    put(23, 0, "1 ", 0x0B);
    put(23, 2, "(Local) JANE DOE - ANYTOWN, USA", 0x70);
    put(24, 0, "12/25/26  Sec=110", 0x70);
    put(24, 45, "ALT-H=Help            Vorasin v1.0", 0x70);
    auto ask = [&](proto::Info &info) {
        int fd = connect_to(path_);
        std::vector<uint8_t> q;
        proto::encode(q, proto::QUERY);
        send_bytes(fd, q);
        proto::Reader reader;
        proto::Message m;
        bool got = false, ended = false;
        for (int i = 0; i < 200 && !ended; ++i) {
            m_.idle();
            uint8_t buf[512];
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) reader.feed(buf, size_t(n));
            if (n == 0) ended = true;
            if (!got && reader.next(m)) got = proto::decode_info(m, info);
        }
        ::close(fd);
        return got && ended; // answered, then hung up on
    };

    int silent = connect_to(path_); // connects and never speaks
    Sysop sysop(path_);
    proto::Message page;
    ASSERT_TRUE(sysop.attach(m_, page));
    proto::Info info;
    ASSERT_TRUE(ask(info));
    EXPECT_EQ(info.node, "1");
    EXPECT_EQ(info.caller, "JANE DOE");
    EXPECT_EQ(info.door, "Vorasin v1.0");
    EXPECT_EQ(info.minutes, 0);
    EXPECT_TRUE(info.attached);

    // The sysop pages the status line away: the answer stays what it showed.
    put(24, 0, " F3=Print F4=Page F5=Shell F7=CallAlarm F8=Exit Door F9=Screen F10=Chat", 0x70);
    ASSERT_TRUE(sysop.next_of(proto::PAGE, page, &m_));
    ASSERT_TRUE(ask(info));
    EXPECT_EQ(info.caller, "JANE DOE");
    // The attached sysop got pages and nothing else meanwhile, and still has the console.
    sysop.key(0x1C0D);
    for (int i = 0; i < 20 && !m_.keyboard.count(); ++i) m_.idle();
    EXPECT_EQ(keys_typed(), std::vector<uint16_t>{0x1C0D});
    sysop.leave();
    for (int i = 0; i < 20 && console_->attached(); ++i) m_.idle();
    ASSERT_TRUE(ask(info));
    EXPECT_FALSE(info.attached);
    // A query did not take the console: the next sysop is welcomed, and a key sent right behind the
    // hello is theirs.
    Sysop next(path_);
    next.key(0x4400);
    EXPECT_TRUE(next.attach(m_, page));
    for (int i = 0; i < 20 && !m_.keyboard.count(); ++i) m_.idle();
    EXPECT_EQ(keys_typed(), std::vector<uint16_t>{0x4400});
    ::close(silent);
}

// Detaching, dying half-way through a message, or talking nonsense ends that sysop's turn and nothing
// else: the door goes on, the next sysop attaches and sees the page as it is now.
TEST_F(SocketConsole, SysopWhoLeavesHoweverLeavesTheDoorRunning) {
    open_console();
    struct LastWords {
        std::vector<uint8_t> bytes;
        bool door_hangs_up; // else the sysop's end closes after them
    } cases[] = {
        {{}, false},                       // Ctrl-] in vpc-attach: the connection closes
        {{proto::KEY, 2, 0, 0x0D}, false}, // killed in the middle of a key
        {{'?', 0, 0}, true},               // a message the door does not know
        {{proto::KEY, 0xFF, 0xFF}, true},  // a length past any message
        {{proto::KEY, 1, 0, 0x0D}, true},  // a key of one byte
    };
    int n = 0;
    for (const LastWords &words : cases) {
        Sysop sysop(path_);
        proto::Message m;
        ASSERT_TRUE(sysop.attach(m_, m)) << n;
        if (!words.bytes.empty()) send_bytes(sysop.fd(), words.bytes);
        if (words.door_hangs_up) EXPECT_TRUE(sysop.hung_up(m_)) << "the door hung up on nonsense " << n;
        else sysop.leave();
        for (int i = 0; i < 20 && console_->attached(); ++i) m_.idle();
        EXPECT_FALSE(console_->attached()) << n;
        EXPECT_TRUE(keys_typed().empty()) << n;

        std::string line = "door still going " + std::to_string(n);
        put(3, 0, line.c_str(), 0x07);
        Sysop next(path_);
        ASSERT_TRUE(next.attach(m_, m)) << n;
        EXPECT_EQ(row_text(m, 3), line);
        next.key(0x1C0D);
        for (int i = 0; i < 20 && !m_.keyboard.count(); ++i) m_.idle();
        EXPECT_EQ(keys_typed(), std::vector<uint16_t>{0x1C0D}) << n;
        ++n;
    }
}

// F5 and the keys typed after it: the program the door runs gets the attached terminal, passed only in
// answer to the suspend (one passed at attach is not taken), the keys that were waiting in the BIOS buffer
// and nothing of the door's own descriptors; its output and its errors reach the sysop's terminal.
TEST_F(SocketConsole, ProgramRunByTheDoorUsesTheAttachedTerminal) {
    open_console();
    int sysop_side = -1, terminal = -1;
    ASSERT_EQ(openpty(&sysop_side, &terminal, nullptr, nullptr, nullptr), 0); // in its normal modes
    int stranger_side = -1, stranger = -1;
    ASSERT_EQ(openpty(&stranger_side, &stranger, nullptr, nullptr, nullptr), 0);

    Sysop sysop(path_);
    proto::Message m;
    ASSERT_TRUE(sysop.attach(m_, m));
    sysop.send_terminal(stranger); // unasked: closed, not kept for later
    sysop.key(0x3F00);
    for (int i = 0; i < 20 && !m_.keyboard.count(); ++i) m_.idle();
    ASSERT_EQ(keys_typed(), std::vector<uint16_t>{0x3F00});
    for (char c : std::string("typed\r")) sysop.key(uint16_t(c));
    for (int i = 0; i < 50 && m_.keyboard.count() < 6; ++i) m_.idle();
    ASSERT_EQ(m_.keyboard.count(), 6);

    // vpc-attach's part while the door's machine is held up by the program.
    std::vector<uint8_t> seen;
    std::thread vpc_attach([&] {
        proto::Message msg;
        while (sysop.next(msg, nullptr)) {
            seen.push_back(msg.type);
            if (msg.type == proto::SUSPEND) {
                sysop.send_terminal(terminal);
                std::vector<uint8_t> answer;
                proto::encode(answer, proto::SUSPENDED);
                send_bytes(sysop.fd(), answer);
            }
            if (msg.type == proto::PAGE && seen.size() > 1 && seen[seen.size() - 2] == proto::RESUME) return;
        }
    });

    std::string block = std::string("/bin/sh") + '\0';
    const std::string tail = " /C line=$(timeout --foreground 5 head -n 1); echo \"got $line\"; "
                             "ls /proc/self/fd | tr '\\n' ' '; echo; echo to stderr >&2";
    size_t tail_at = block.size();
    block += char(tail.size());
    block += tail + '\r';
    pc_regs r;
    r.ax = uint16_t(DOS_EXEC << 8 | pc::DOS_EXEC_LOAD_AND_RUN);
    r.ptr = block.data();
    r.dx = 0;
    r.si = uint16_t(tail_at);
    pc_int(INT_DOS, r);
    EXPECT_FALSE(r.cf()) << r.ax;
    vpc_attach.join();

    EXPECT_EQ(seen, (std::vector<uint8_t>{proto::SUSPEND, proto::RESUME, proto::PAGE}));
    EXPECT_EQ(m_.keyboard.count(), 0) << "the keys typed after F5 were the program's";
    std::string shown;
    char buf[256];
    pollfd p{sysop_side, POLLIN, 0};
    while (poll(&p, 1, 100) > 0) {
        ssize_t n = read(sysop_side, buf, sizeof buf);
        if (n <= 0) break;
        shown.append(buf, size_t(n));
    }
    // The program's own terminal echoes what it reads; `ls` shows its three descriptors and the one it
    // opened to list them (the pipe to `tr` is its standard output).
    EXPECT_EQ(shown, "typed\r\ngot typed\r\n0 1 2 3 \r\nto stderr\r\n");
    for (int fd : {terminal, sysop_side, stranger, stranger_side}) ::close(fd);
}

TEST_F(SocketConsole, SocketIsRemovedAtTheEndButNotAFileThatTookItsPlace) {
    open_console();
    {
        Sysop sysop(path_);
        proto::Message m;
        ASSERT_TRUE(sysop.attach(m_, m));
        put(24, 0, "last words", 0x07);
        close_console();
        // The last page reaches the sysop before the door hangs up.
        proto::Message last;
        while (sysop.next(m, nullptr))
            if (m.type == proto::PAGE) last = m;
        EXPECT_EQ(row_text(last, 24), "last words");
    }
    struct stat st;
    EXPECT_NE(lstat(path_.c_str(), &st), 0) << "the socket is still there";

    open_console();
    ASSERT_EQ(unlink(path_.c_str()), 0);
    { std::ofstream(path_) << "someone else's\n"; }
    close_console();
    EXPECT_EQ(lstat(path_.c_str(), &st), 0) << "another file at the path was removed";
}

// The whole program with a lent console: the path as VPC_CONSOLE gives it, and no socket left behind
// however the program ends.
class LentConsoleRun : public SocketPath {
protected:
    void SetUp() override {
        SocketPath::SetUp();
        setenv("VPC_CONSOLE", ("socket:" + path_).c_str(), 1);
        unsetenv("VPC_CLOCK");
    }
    void TearDown() override {
        unsetenv("VPC_CONSOLE");
        SocketPath::TearDown();
    }
    static int run(host::Program program) {
        char name[] = "door";
        char *argv[] = {name, nullptr};
        return host::run_program(1, argv, program);
    }
    bool socket_there() {
        struct stat st;
        return lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    }
};

TEST_F(LentConsoleRun, FileAtThePathStopsTheProgramBeforeItStarts) {
    { std::ofstream(path_) << "keep me\n"; }
    testing::internal::CaptureStderr();
    int code = run([](int, char **) { return 0; });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 2);
    EXPECT_EQ(err,
              "door: VPC_CONSOLE: socket:" + path_ + ": the file exists and is not a socket (it is left as it is)\n");
    std::ifstream in(path_);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "keep me");
}

TEST_F(LentConsoleRun, NoSocketIsLeftBehindWhenTheProgramEnds) {
    static std::string s_path;
    s_path = path_;
    // The socket is there while the program runs, and gone once it returns.
    EXPECT_EQ(run([](int, char **) {
                  struct stat st;
                  return lstat(s_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) ? 4 : 9;
              }),
              4);
    EXPECT_FALSE(socket_there());

    // Ended by a signal while it waits for a key.
    for (int sig : {SIGTERM, SIGINT}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            run([](int, char **) {
                pc_regs r;
                r.ax = 0;
                pc_int(INT_KEYBOARD, r);
                return 0;
            });
            _exit(0);
        }
        for (int i = 0; i < 200 && !socket_there(); ++i) usleep(10'000);
        EXPECT_TRUE(socket_there()) << sig;
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_FALSE(socket_there()) << "the socket outlived signal " << sig;
    }
}

} // namespace
