// DOS on the virtual PC: files by handle on the host, shared between the nodes of a BBS; names as DOS
// matches them; console output with Ctrl-C; the C runtime's text mode; programs run with exec.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kit/harness.h"
#include "kit/in_temp_folder.h"
#include "pc/machine.h"

namespace {

namespace fs = std::filesystem;
using pc::Machine;

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spit(const fs::path &p, const std::string &bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// One INT 21h call.
pc_regs dos(uint8_t ah, uint8_t al = 0, const void *ptr = nullptr, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    pc_regs r;
    r.ax = uint16_t(ah << 8 | al);
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    r.ptr = const_cast<void *>(ptr);
    pc_int(INT_DOS, r);
    return r;
}

// A handle, or minus the DOS error.
int open_file(const std::string &name, uint8_t mode) {
    pc_regs r = dos(DOS_OPEN, mode, name.c_str());
    return r.cf() ? -int(r.ax) : int(r.ax);
}
int create_file(const std::string &name, bool new_only = false, uint16_t attributes = 0) {
    pc_regs r = dos(new_only ? DOS_CREATE_NEW : DOS_CREATE, 0, name.c_str(), 0, attributes);
    return r.cf() ? -int(r.ax) : int(r.ax);
}
int write_bytes(int handle, const std::string &bytes) {
    pc_regs r = dos(DOS_WRITE, 0, bytes.data(), uint16_t(handle), uint16_t(bytes.size()));
    return r.cf() ? -int(r.ax) : int(r.ax);
}
std::string read_bytes(int handle, uint16_t count) {
    std::string buf(count, '\0');
    pc_regs r = dos(DOS_READ, 0, buf.data(), uint16_t(handle), count);
    if (r.cf()) return "error " + std::to_string(r.ax);
    buf.resize(r.ax);
    return buf;
}
// The new position, or minus the DOS error.
long seek(int handle, uint8_t origin, int32_t offset) {
    uint32_t u = uint32_t(offset);
    pc_regs r = dos(DOS_SEEK, origin, nullptr, uint16_t(handle), uint16_t(u >> 16), uint16_t(u));
    return r.cf() ? -long(r.ax) : long((uint32_t(r.dx) << 16) | r.ax);
}
int close_file(int handle) {
    pc_regs r = dos(DOS_CLOSE, 0, nullptr, uint16_t(handle));
    return r.cf() ? -int(r.ax) : 0;
}
// CX of 43h 00h, or minus the DOS error.
int attributes(const std::string &name) {
    pc_regs r = dos(DOS_ATTRIBUTES, 0, name.c_str());
    return r.cf() ? -int(r.ax) : int(r.cx);
}

// Every test works in a fresh directory of its own, which is the current directory while it runs.
class Dos : public harness::InTempFolder {
protected:
    std::unique_ptr<Machine> machine = std::make_unique<Machine>();
    Machine &m = *machine;
};

// Other nodes of the BBS: processes of their own, each switching on its own machine, held at a gate so
// that they start together; each one's outcome is its exit status.
class Nodes {
public:
    Nodes() {
        if (pipe(gate_) != 0) std::abort();
    }
    ~Nodes() {
        open_gate();
        results();
    }
    void start(std::unique_ptr<Machine> &ours, const std::function<int()> &body) {
        pid_t pid = fork();
        if (pid == 0) {
            ::close(gate_[1]);
            ours.reset(); // the forked copy of this node's machine, not the one the parent still runs
            char c;
            while (::read(gate_[0], &c, 1) < 0 && errno == EINTR) {}
            int code;
            {
                Machine own;
                code = body();
            }
            _exit(code);
        }
        pids_.push_back(pid);
    }
    void open_gate() {
        if (gate_[1] >= 0) ::close(gate_[1]);
        gate_[1] = -1;
    }
    std::vector<int> results() {
        open_gate();
        std::vector<int> codes;
        for (pid_t pid : pids_) {
            int status = 0;
            waitpid(pid, &status, 0);
            codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }
        pids_.clear();
        return codes;
    }

private:
    int gate_[2] = {-1, -1};
    std::vector<pid_t> pids_;
};

// An outcome that fits in an exit status: 0 success, else the DOS error.
int status_of(int result) { return result >= 0 ? 0 : -result; }

TEST_F(Dos, FileKeepsEveryByteWrittenAndReadsItBack) {
    const std::string data("line\r\nlf\nzero\0eof\x1a end", 22);
    int h = create_file("NODE.DAT");
    ASSERT_GE(h, 5) << "handles 0-4 belong to the standard devices";
    EXPECT_EQ(write_bytes(h, data), int(data.size()));
    EXPECT_EQ(seek(h, DOS_SEEK_SET, 0), 0);
    EXPECT_EQ(read_bytes(h, 100), data);
    EXPECT_EQ(read_bytes(h, 100), "") << "at the end of the file a read gives no bytes";
    EXPECT_EQ(seek(h, DOS_SEEK_END, -3), long(data.size()) - 3);
    EXPECT_EQ(read_bytes(h, 100), "end");
    EXPECT_EQ(seek(h, DOS_SEEK_CUR, -7), long(data.size()) - 7);
    EXPECT_EQ(seek(h, DOS_SEEK_CUR, -100), -long(DOS_ERR_SEEK)) << "before the start of the file";
    // A position past 64 KiB comes back in DX:AX; writing there extends the file.
    EXPECT_EQ(seek(h, DOS_SEEK_SET, 70000), 70000);
    EXPECT_EQ(write_bytes(h, "X"), 1);
    EXPECT_EQ(close_file(h), 0);
    EXPECT_EQ(close_file(h), -int(DOS_ERR_BAD_HANDLE));
    EXPECT_EQ(read_bytes(h, 1), "error " + std::to_string(DOS_ERR_BAD_HANDLE));

    std::string disk = slurp(dir / "NODE.DAT");
    ASSERT_EQ(disk.size(), 70001u);
    EXPECT_EQ(disk.substr(0, data.size()), data);
    EXPECT_EQ(disk.back(), 'X');

    // A write of no bytes cuts the file at the current position, as on DOS.
    h = open_file("NODE.DAT", DOS_ACCESS_READ_WRITE | DOS_SHARE_DENY_NONE);
    ASSERT_GE(h, 0);
    EXPECT_EQ(seek(h, DOS_SEEK_SET, 4), 4);
    EXPECT_EQ(write_bytes(h, ""), 0);
    close_file(h);
    EXPECT_EQ(slurp(dir / "NODE.DAT"), "line");
}

TEST_F(Dos, AccessModesAndMissingNamesAreRefusedWithDosErrors) {
    spit(dir / "DATA.TXT", "abc");
    int h = open_file("DATA.TXT", DOS_ACCESS_READ | DOS_SHARE_DENY_NONE);
    ASSERT_GE(h, 0);
    EXPECT_EQ(write_bytes(h, "x"), -int(DOS_ERR_ACCESS_DENIED)) << "written through a read-only handle";
    close_file(h);
    h = open_file("DATA.TXT", DOS_ACCESS_WRITE | DOS_SHARE_DENY_NONE);
    ASSERT_GE(h, 0);
    EXPECT_EQ(read_bytes(h, 1), "error " + std::to_string(DOS_ERR_ACCESS_DENIED));
    close_file(h);

    EXPECT_EQ(open_file("DATA.TXT", 0x03), -int(DOS_ERR_BAD_ACCESS));
    EXPECT_EQ(open_file("DATA.TXT", DOS_ACCESS_READ | 0x50), -int(DOS_ERR_BAD_ACCESS));
    EXPECT_EQ(open_file("NOFILE.TXT", DOS_ACCESS_READ), -int(DOS_ERR_FILE_NOT_FOUND));
    EXPECT_EQ(open_file("NODIR\\DATA.TXT", DOS_ACCESS_READ), -int(DOS_ERR_PATH_NOT_FOUND));
    EXPECT_EQ(create_file("NODIR\\NEW.TXT"), -int(DOS_ERR_PATH_NOT_FOUND));
    EXPECT_EQ(dos(0x7F).ax, DOS_ERR_BAD_FUNCTION);
    EXPECT_TRUE(dos(0x7F).cf());
}

TEST_F(Dos, HandleTableHoldsTwentyAndReusesTheLowestFreeHandle) {
    spit(dir / "F", "");
    std::vector<int> handles;
    for (int i = 5; i < pc::DOS_MAX_HANDLES; ++i) handles.push_back(open_file("F", DOS_ACCESS_READ));
    EXPECT_EQ(handles.front(), 5);
    EXPECT_EQ(handles.back(), pc::DOS_MAX_HANDLES - 1);
    EXPECT_EQ(open_file("F", DOS_ACCESS_READ), -int(DOS_ERR_TOO_MANY_FILES));
    EXPECT_EQ(create_file("G"), -int(DOS_ERR_TOO_MANY_FILES));
    close_file(8);
    EXPECT_EQ(open_file("F", DOS_ACCESS_READ), 8);
    // A machine switched off and on again starts with the five devices only.
    m.dos.reset();
    EXPECT_EQ(open_file("F", DOS_ACCESS_READ), 5);
}

TEST_F(Dos, CreateNewRefusesALockFileThatExistsInAnyCase) {
    EXPECT_GE(create_file("VORASIN.DAT", true), 0);
    EXPECT_EQ(create_file("VORASIN.DAT", true), -int(DOS_ERR_FILE_EXISTS));
    spit(dir / "other.dat", "keep");
    EXPECT_EQ(create_file("OTHER.DAT", true), -int(DOS_ERR_FILE_EXISTS));
    EXPECT_EQ(slurp(dir / "other.dat"), "keep");
    fs::create_directory(dir / "LOCKDIR");
    EXPECT_LT(create_file("LOCKDIR", true), 0);
}

TEST_F(Dos, TwoNodesRacingForTheLockFileExactlyOneWins) {
    for (int round = 0; round < 10; ++round) {
        std::string name = "RACE" + std::to_string(round) + ".DAT";
        Nodes nodes;
        for (int n = 0; n < 2; ++n) nodes.start(machine, [&] { return status_of(create_file(name, true)); });
        std::vector<int> codes = nodes.results();
        ASSERT_EQ(codes.size(), 2u);
        int winners = 0, refused = 0;
        for (int c : codes) {
            winners += c == 0;
            refused += c == DOS_ERR_FILE_EXISTS;
        }
        EXPECT_EQ(winners, 1) << "round " << round;
        EXPECT_EQ(refused, 1) << "round " << round;
    }
}

// The fifteen open modes: compatibility, deny-all, deny-write, deny-read, deny-none, each for reading,
// writing and both.
std::vector<uint8_t> all_modes() {
    std::vector<uint8_t> modes;
    for (uint8_t share :
         {DOS_SHARE_COMPAT, DOS_SHARE_DENY_ALL, DOS_SHARE_DENY_WRITE, DOS_SHARE_DENY_READ, DOS_SHARE_DENY_NONE})
        for (uint8_t access : {DOS_ACCESS_READ, DOS_ACCESS_WRITE, DOS_ACCESS_READ_WRITE})
            modes.push_back(uint8_t(share | access));
    return modes;
}

// DOS's sharing table for a file anyone may write: the row is the first open, the column the second,
// both in the order of all_modes(); Y opens.
const char *const SHARE_TABLE[15] = {
    // C:R W RW   A:R W RW   W:R W RW   R:R W RW   N:R W RW
    "YYY"
    "NNN"
    "NNN"
    "NNN"
    "NNN", // compatibility, read
    "YYY"
    "NNN"
    "NNN"
    "NNN"
    "NNN", // compatibility, write
    "YYY"
    "NNN"
    "NNN"
    "NNN"
    "NNN", // compatibility, read/write
    "NNN"
    "NNN"
    "NNN"
    "NNN"
    "NNN", // deny-all, read
    "NNN"
    "NNN"
    "NNN"
    "NNN"
    "NNN", // deny-all, write
    "NNN"
    "NNN"
    "NNN"
    "NNN"
    "NNN", // deny-all, read/write
    "NNN"
    "NNN"
    "YNN"
    "NNN"
    "YNN", // deny-write, read
    "NNN"
    "NNN"
    "NNN"
    "YNN"
    "YNN", // deny-write, write
    "NNN"
    "NNN"
    "NNN"
    "NNN"
    "YNN", // deny-write, read/write
    "NNN"
    "NNN"
    "NYN"
    "NNN"
    "NYN", // deny-read, read
    "NNN"
    "NNN"
    "NNN"
    "NYN"
    "NYN", // deny-read, write
    "NNN"
    "NNN"
    "NNN"
    "NNN"
    "NYN", // deny-read, read/write
    "NNN"
    "NNN"
    "YYY"
    "NNN"
    "YYY", // deny-none, read
    "NNN"
    "NNN"
    "NNN"
    "YYY"
    "YYY", // deny-none, write
    "NNN"
    "NNN"
    "NNN"
    "NNN"
    "YYY", // deny-none, read/write
};

// The extended error 59h gives for the last failure.
int extended_error() { return dos(DOS_GET_EXTENDED_ERROR).ax; }

// What the second open came to on the other node: 0, or the error and 59h's code.
int share_outcome(int result) { return result >= 0 ? 0 : (-result << 8 | extended_error()); }
constexpr int REFUSED_AS_SHARED = DOS_ERR_ACCESS_DENIED << 8 | DOS_ERR_SHARING;

TEST_F(Dos, EveryOpenModeMeetsEveryOtherAsDosSharingHasItBetweenNodes) {
    spit(dir / "scores.dat", "table");
    std::vector<uint8_t> modes = all_modes();
    for (size_t i = 0; i < modes.size(); ++i) {
        int first = open_file("SCORES.DAT", modes[i]);
        ASSERT_GE(first, 0) << "mode " << int(modes[i]);
        // One other node at a time: two of them open together would meet each other's opens too.
        std::vector<int> got;
        for (uint8_t second : modes) {
            Nodes other;
            other.start(machine, [second] { return share_outcome(open_file("SCORES.DAT", second)) & 0xFF; });
            got.push_back(other.results()[0]);
        }
        for (size_t j = 0; j < modes.size(); ++j)
            EXPECT_EQ(got[j], SHARE_TABLE[i][j] == 'Y' ? 0 : DOS_ERR_SHARING)
                << "first open " << std::hex << int(modes[i]) << ", second " << int(modes[j]);
        close_file(first);
    }
}

TEST_F(Dos, TwoOpensOfOneProgramMeetLikeTwoNodes) {
    spit(dir / "scores.dat", "table");
    // Two writers that each deny writing: the second is refused, as on another node.
    int first = open_file("SCORES.DAT", DOS_ACCESS_READ_WRITE | DOS_SHARE_DENY_WRITE);
    ASSERT_GE(first, 0);
    EXPECT_EQ(share_outcome(open_file("SCORES.DAT", DOS_ACCESS_READ_WRITE | DOS_SHARE_DENY_WRITE)), REFUSED_AS_SHARED);
    int reader = open_file("SCORES.DAT", DOS_ACCESS_READ | DOS_SHARE_DENY_NONE);
    EXPECT_GE(reader, 0);
    close_file(reader);
    close_file(first);
    // Closed, the file is free for anything.
    int all = open_file("SCORES.DAT", DOS_ACCESS_READ_WRITE | DOS_SHARE_DENY_ALL);
    EXPECT_GE(all, 0);
    close_file(all);
}

TEST_F(Dos, AReadOnlyFileReadInCompatibilityModeSharesAsDenyWrite) {
    spit(dir / "art.ans", "art");
    chmod((dir / "art.ans").c_str(), 0444);
    struct Case {
        uint8_t first, second;
        bool opens;
    } cases[] = {
        {DOS_SHARE_COMPAT, DOS_SHARE_DENY_NONE, true},  {DOS_SHARE_COMPAT, DOS_SHARE_DENY_WRITE, true},
        {DOS_SHARE_DENY_NONE, DOS_SHARE_COMPAT, true},  {DOS_SHARE_DENY_WRITE, DOS_SHARE_COMPAT, true},
        {DOS_SHARE_COMPAT, DOS_SHARE_DENY_READ, false}, {DOS_SHARE_DENY_ALL, DOS_SHARE_COMPAT, false},
        {DOS_SHARE_COMPAT, DOS_SHARE_COMPAT, true},
    };
    for (const Case &c : cases) {
        int first = open_file("ART.ANS", DOS_ACCESS_READ | c.first);
        ASSERT_GE(first, 0);
        Nodes other;
        uint8_t mode = DOS_ACCESS_READ | c.second;
        other.start(machine, [mode] { return share_outcome(open_file("ART.ANS", mode)) & 0xFF; });
        EXPECT_EQ(other.results(), std::vector<int>{c.opens ? 0 : DOS_ERR_SHARING})
            << "first " << int(c.first) << ", second " << int(c.second);
        close_file(first);
    }
    // Writing it is no sharing matter: no right.
    EXPECT_EQ(share_outcome(open_file("ART.ANS", DOS_ACCESS_WRITE | DOS_SHARE_DENY_NONE)),
              DOS_ERR_ACCESS_DENIED << 8 | DOS_ERR_ACCESS_DENIED);
}

// 5Ch on a handle: BX, CX:DX the start, SI:DI the length. 0, or the DOS error.
int lock_call(int handle, bool lock, uint32_t start, uint32_t length) {
    pc_regs r;
    r.ax = uint16_t(DOS_LOCK << 8 | (lock ? 0 : 1));
    r.bx = uint16_t(handle);
    r.cx = uint16_t(start >> 16);
    r.dx = uint16_t(start);
    r.si = uint16_t(length >> 16);
    r.di = uint16_t(length);
    pc_int(INT_DOS, r);
    return r.cf() ? r.ax : 0;
}

int seek_to(int handle, uint32_t at) {
    pc_regs r = dos(DOS_SEEK, DOS_SEEK_SET, nullptr, uint16_t(handle), uint16_t(at >> 16), uint16_t(at));
    return r.cf() ? -int(r.ax) : 0;
}

TEST_F(Dos, ALockedRegionKeepsOtherNodesReadsWritesAndLocksOut) {
    spit(dir / "scores.dat", std::string(40, '.'));
    int h = open_file("SCORES.DAT", DOS_ACCESS_READ_WRITE | DOS_SHARE_DENY_NONE);
    ASSERT_GE(h, 0);
    ASSERT_EQ(lock_call(h, true, 10, 10), 0);
    // This handle goes on in its own region; overlapping it again, or unlocking what it did not lock, fails.
    ASSERT_EQ(seek_to(h, 12), 0);
    EXPECT_EQ(write_bytes(h, "me"), 2);
    EXPECT_EQ(lock_call(h, true, 15, 2), DOS_ERR_LOCK_VIOLATION);
    EXPECT_EQ(lock_call(h, false, 10, 5), DOS_ERR_LOCK_VIOLATION);
    EXPECT_EQ(lock_call(h, true, 0, 0), DOS_ERR_BAD_FUNCTION);

    // The other node, step by step: each result is 0 or the DOS error.
    auto other_node = [](const std::function<int(int)> &step) {
        return [step] {
            int o = open_file("SCORES.DAT", DOS_ACCESS_READ_WRITE | DOS_SHARE_DENY_NONE);
            return o < 0 ? 99 : step(o);
        };
    };
    auto read_at = [](uint32_t at, uint16_t n) {
        return [at, n](int o) {
            seek_to(o, at);
            std::string got = read_bytes(o, n);
            return got.rfind("error ", 0) == 0 ? std::stoi(got.substr(6)) : 0;
        };
    };
    auto write_at = [](uint32_t at, std::string text) {
        return [at, text](int o) {
            seek_to(o, at);
            int n = write_bytes(o, text);
            return n < 0 ? -n : 0;
        };
    };
    auto lock_at = [](uint32_t at, uint32_t n) { return [at, n](int o) { return lock_call(o, true, at, n); }; };
    // One other node at a time: a region one of them locks is not another's business here.
    std::vector<int> outcomes;
    for (const auto &step :
         std::vector<std::function<int(int)>>{read_at(0, 10), read_at(8, 4), write_at(19, "x"), write_at(20, "y"),
                                              lock_at(15, 10), lock_at(20, 10), read_at(25, 1)}) {
        Nodes other;
        other.start(machine, other_node(step));
        outcomes.push_back(other.results()[0]);
    }
    EXPECT_EQ(outcomes,
              (std::vector<int>{0, DOS_ERR_LOCK_VIOLATION, DOS_ERR_LOCK_VIOLATION, 0, DOS_ERR_LOCK_VIOLATION, 0, 0}));
    EXPECT_EQ(extended_error(), DOS_ERR_BAD_FUNCTION) << "this node's last failure";

    // Unlocked, the region is everybody's again; closing a handle gives up what it still locks.
    EXPECT_EQ(lock_call(h, false, 10, 10), 0);
    ASSERT_EQ(lock_call(h, true, 30, 5), 0);
    Nodes after_unlock;
    after_unlock.start(machine, other_node(write_at(10, "zz")));
    after_unlock.start(machine, other_node(lock_at(30, 1)));
    EXPECT_EQ(after_unlock.results(), (std::vector<int>{0, DOS_ERR_LOCK_VIOLATION}));
    close_file(h);
    Nodes after_close;
    after_close.start(machine, other_node(lock_at(30, 1)));
    EXPECT_EQ(after_close.results(), std::vector<int>{0});
    EXPECT_EQ(slurp(dir / "scores.dat").substr(10, 4), "zzme");
}

TEST_F(Dos, FileHeldDenyAllCannotBeTruncatedByAnotherNode) {
    spit(dir / "pcboard.sys", "record");
    int held = open_file("PCBOARD.SYS", DOS_ACCESS_READ_WRITE | DOS_SHARE_DENY_ALL);
    ASSERT_GE(held, 0);
    Nodes other;
    other.start(machine, [] { return status_of(create_file("PCBOARD.SYS")); });
    EXPECT_EQ(other.results(), std::vector<int>{DOS_ERR_ACCESS_DENIED});
    EXPECT_EQ(slurp(dir / "pcboard.sys"), "record");
    close_file(held);
}

TEST_F(Dos, AttributesTellDirectoriesReadOnlyFilesAndAbsence) {
    fs::create_directory(dir / "VORASIN.DIR");
    spit(dir / "ro.dat", "x");
    chmod((dir / "ro.dat").c_str(), 0444);
    spit(dir / "rw.dat", "x");
    EXPECT_EQ(attributes("VORASIN.DIR") & DOS_ATTR_DIRECTORY, DOS_ATTR_DIRECTORY);
    EXPECT_EQ(attributes("RO.DAT"), DOS_ATTR_READ_ONLY | pc::DOS_ATTR_ARCHIVE);
    EXPECT_EQ(attributes("RW.DAT"), pc::DOS_ATTR_ARCHIVE);
    EXPECT_EQ(attributes("NONE.DAT"), -int(DOS_ERR_FILE_NOT_FOUND));
    EXPECT_EQ(attributes("NODIR/NONE.DAT"), -int(DOS_ERR_PATH_NOT_FOUND));

    // DOS keeps its hands off both, whoever runs the program.
    EXPECT_EQ(open_file("RO.DAT", DOS_ACCESS_READ_WRITE), -int(DOS_ERR_ACCESS_DENIED));
    EXPECT_EQ(create_file("RO.DAT"), -int(DOS_ERR_ACCESS_DENIED));
    EXPECT_EQ(slurp(dir / "ro.dat"), "x");
    EXPECT_GE(open_file("RO.DAT", DOS_ACCESS_READ), 0);
    EXPECT_EQ(open_file("VORASIN.DIR", DOS_ACCESS_READ), -int(DOS_ERR_ACCESS_DENIED));
    EXPECT_LT(create_file("VORASIN.DIR"), 0);

    // A file created read-only is writable through its own handle only.
    int h = create_file("MADE.RO", false, DOS_ATTR_READ_ONLY);
    ASSERT_GE(h, 0);
    EXPECT_EQ(write_bytes(h, "ok"), 2);
    close_file(h);
    EXPECT_EQ(attributes("MADE.RO") & DOS_ATTR_READ_ONLY, DOS_ATTR_READ_ONLY);
}

TEST_F(Dos, UpperCasedPathsFindTheFilesTheBbsWrote) {
    fs::create_directories(dir / "bbs" / "Node1");
    spit(dir / "bbs" / "Node1" / "dorinfo1.def", "BBS NAME\r\n");
    std::string upper_abs = (dir / "BBS" / "NODE1" / "DORINFO1.DEF").string();
    for (char &c : upper_abs) c = char(std::toupper(static_cast<unsigned char>(c)));
    std::string back_abs = upper_abs;
    std::replace(back_abs.begin(), back_abs.end(), '/', '\\');

    for (const std::string &name :
         {std::string("BBS\\NODE1\\DORINFO1.DEF"), std::string("bbs/NODE1\\Dorinfo1.Def"), upper_abs, back_abs}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(m.dos.resolve(name, false), name[0] == '/' || name[0] == '\\'
                                                  ? (dir / "bbs/Node1/dorinfo1.def").string()
                                                  : std::string("bbs/Node1/dorinfo1.def"));
        int h = open_file(name, DOS_ACCESS_READ_WRITE | DOS_SHARE_DENY_NONE);
        ASSERT_GE(h, 0);
        EXPECT_EQ(read_bytes(h, 100), "BBS NAME\r\n");
        close_file(h);
    }
}

TEST_F(Dos, CreatedFilesKeepTheProgramsSpellingUnlessTheNameExists) {
    fs::create_directory(dir / "Node1");
    spit(dir / "Node1" / "pcboard.sys", "old record");
    int h = create_file("NODE1\\PCBOARD.SYS");
    ASSERT_GE(h, 0);
    write_bytes(h, "new");
    close_file(h);
    EXPECT_EQ(slurp(dir / "Node1" / "pcboard.sys"), "new") << "the existing entry is reused and truncated";

    h = create_file("node1/VORASIN.DAT");
    ASSERT_GE(h, 0);
    close_file(h);
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir / "Node1")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"VORASIN.DAT", "pcboard.sys"}));
    EXPECT_EQ(entries(), std::vector<std::string>{"Node1"});
}

TEST_F(Dos, SeveralMatchingNamesPreferTheExactSpellingThenSortedOrder) {
    spit(dir / "data.txt", "lower");
    spit(dir / "Data.txt", "mixed");
    spit(dir / "dATA.txt", "odd");
    EXPECT_EQ(m.dos.resolve("data.txt", false), "data.txt");
    EXPECT_EQ(m.dos.resolve("dATA.txt", false), "dATA.txt");
    EXPECT_EQ(m.dos.resolve("DATA.TXT", false), "Data.txt");
    EXPECT_EQ(m.dos.resolve("DATA.TXT", true), "Data.txt");
    // A drive letter is an ordinary component, and "." and ".." keep their meaning.
    EXPECT_EQ(m.dos.resolve("C:\\DATA.TXT", false), "C:/DATA.TXT");
    EXPECT_EQ(m.dos.resolve(".\\SUB\\..\\DATA.TXT", false), "./SUB/../DATA.TXT");
}

// A program's own INT 23h handler counts Ctrl-C and returns, so DOS goes on.
int g_breaks = 0;
void count_break(pc_regs &) { ++g_breaks; }

class DosConsole : public Dos {
protected:
    void SetUp() override {
        Dos::SetUp();
        g_breaks = 0;
        pc_regs r;
        r.ax = uint16_t(DOS_SET_VECTOR << 8 | INT_CTRL_C);
        r.vec = count_break;
        pc_int(INT_DOS, r);
    }
    void display(const std::string &text) {
        for (unsigned char c : text) dos(DOS_DISPLAY_CHAR, 0, nullptr, 0, 0, c);
    }
};

TEST_F(DosConsole, DisplayCharacterGoesThroughTheAnsiDriver) {
    display("\x1b[2J\x1b[1;31mRed\x1b[0m\r\nplain");
    EXPECT_EQ(harness::page_row(m, 0), "Red");
    EXPECT_EQ(harness::page_row(m, 1), "plain");
    EXPECT_EQ(harness::page_attr(m, 0, 0), 0x0C);
    EXPECT_EQ(harness::page_attr(m, 1, 0), 0x07);
    EXPECT_EQ(g_breaks, 0);
}

TEST_F(DosConsole, CtrlCTypedLocallyIsEchoedAndCallsInt23ThenOutputGoesOn) {
    m.keyboard.push(harness::KEY_CTRL_C);
    display("A");
    EXPECT_EQ(g_breaks, 1);
    EXPECT_EQ(m.keyboard.count(), 0) << "the Ctrl-C is taken out of the buffer";
    display("B");
    EXPECT_EQ(g_breaks, 1);
    EXPECT_EQ(harness::page_row(m, 0), "A^C");
    EXPECT_EQ(harness::page_row(m, 1), "B");

    // Ctrl-Break leaves a flag for the next check; any other key stays where it is.
    m.keyboard.break_flag = true;
    display("C");
    EXPECT_EQ(g_breaks, 2);
    EXPECT_FALSE(m.keyboard.break_flag);
    m.keyboard.push(harness::ascii_key('x'));
    display("D");
    EXPECT_EQ(g_breaks, 2);
    EXPECT_EQ(m.keyboard.count(), 1);
}

TEST_F(DosConsole, ConsoleHandlesWriteToTheScreenWithTheCtrlCCheck) {
    m.keyboard.push(harness::KEY_CTRL_C);
    EXPECT_EQ(write_bytes(DOS_STDOUT, "out"), 3);
    EXPECT_EQ(g_breaks, 1);
    EXPECT_EQ(write_bytes(DOS_STDERR, "\r\nerr"), 5);
    EXPECT_EQ(harness::page_row(m, 0), "o^C");
    EXPECT_EQ(harness::page_row(m, 1), "ut");
    EXPECT_EQ(harness::page_row(m, 2), "err");
    EXPECT_EQ(write_bytes(4, "printer"), 7) << "PRN takes and drops what it is given";
}

TEST_F(DosConsole, ConsoleReadTakesALineWithEchoAndBackspace) {
    for (char c : std::string("abx")) m.keyboard.push(harness::ascii_key(c));
    m.keyboard.push(harness::KEY_BACKSPACE);
    m.keyboard.push(harness::ascii_key('c'));
    m.keyboard.push(harness::KEY_ENTER);
    EXPECT_EQ(read_bytes(DOS_STDIN, 2), "ab");
    EXPECT_EQ(read_bytes(DOS_STDIN, 10), "c\r\n");
    EXPECT_EQ(harness::page_row(m, 0), "abc");
}

TEST(DosDefaultBreak, CtrlCWithoutAHandlerEndsTheProgramAndExitCarriesItsCode) {
    Machine m;
    m.keyboard.push(harness::KEY_CTRL_C);
    try {
        dos(DOS_DISPLAY_CHAR, 0, nullptr, 0, 0, 'A');
        ADD_FAILURE() << "the program went on";
    } catch (const pc::ProgramExit &e) {
        EXPECT_EQ(e.code, 0);
    }
    try {
        dos(DOS_EXIT, 7);
        ADD_FAILURE() << "4Ch returned";
    } catch (const pc::ProgramExit &e) {
        EXPECT_EQ(e.code, 7);
    }
}

// Every INT 21h the program makes, passed on to DOS.
pc_vector g_saved21 = nullptr;
std::vector<uint16_t> g_writes;
void watch21(pc_regs &r) {
    if (r.ah() == DOS_WRITE) g_writes.push_back(r.cx);
    g_saved21(r);
}

TEST_F(Dos, TextModeWriteStoresEachLineFeedAsCrLfThroughTheVectorTable) {
    g_writes.clear();
    pc_regs r = dos(DOS_GET_VECTOR, INT_DOS);
    g_saved21 = r.vec;
    r.ax = uint16_t(DOS_SET_VECTOR << 8 | INT_DOS);
    r.vec = watch21;
    pc_int(INT_DOS, r);

    int h = create_file("VORASIN.DAT");
    ASSERT_GE(h, 0);
    EXPECT_EQ(pc_write_text(uint16_t(h), "locked", 6), 6);
    EXPECT_EQ(pc_write_text(uint16_t(h), "\r\n(c)\n", 6), 6);
    // Longer than one buffer of the runtime, line feeds on the seams.
    std::string lines;
    for (int i = 0; i < 300; ++i) lines += (i % 2) ? "\n" : "x";
    EXPECT_EQ(pc_write_text(uint16_t(h), lines.data(), uint16_t(lines.size())), 300);
    close_file(h);
    std::string expect_lines;
    for (int i = 0; i < 150; ++i) expect_lines += "x\r\n";
    EXPECT_EQ(slurp(dir / "VORASIN.DAT"), "locked\r\r\n(c)\r\n" + expect_lines);
    EXPECT_GE(g_writes.size(), 4u) << "every write went through INT 21h";
    EXPECT_EQ(pc_write_text(uint16_t(h), "x", 1), -1) << "a closed handle";
}

struct HandoverCount : pc::Console {
    int suspended = 0, resumed = 0;
    void suspend() override { ++suspended; }
    void resume() override { ++resumed; }
};

// 4Bh 00h with the program at DS:DX and its command tail at DS:SI of the same buffer.
pc_regs exec(const std::string &program, const std::string &tail) {
    std::string block = program;
    block += '\0';
    size_t tail_at = block.size();
    block += char(tail.size());
    block += tail;
    block += '\r';
    pc_regs r;
    r.ax = uint16_t(DOS_EXEC << 8 | pc::DOS_EXEC_LOAD_AND_RUN);
    r.ptr = block.data();
    r.dx = 0;
    r.si = uint16_t(tail_at);
    pc_int(INT_DOS, r);
    return r;
}
uint16_t return_code() { return dos(pc::DOS_GET_RETURN_CODE).ax; }

TEST_F(Dos, ShellRunsOneCommandAndItsExitCodeIsKept) {
    HandoverCount console;
    m.set_console(&console);
    pc_regs r = exec("/BIN/SH", " /C exit 3");
    EXPECT_FALSE(r.cf()) << r.ax;
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(return_code(), 3);
    EXPECT_EQ(return_code(), 0) << "DOS gives the code once";
    EXPECT_EQ(console.suspended, 1);
    EXPECT_EQ(console.resumed, 1);
    m.set_console(nullptr);
}

TEST_F(Dos, ExecPassesArgumentsAndTheEnvironment) {
    EXPECT_FALSE(exec("/usr/bin/test", "  alpha  =   alpha").cf());
    EXPECT_EQ(return_code(), 0);
    EXPECT_FALSE(exec("/usr/bin/test", "alpha = beta").cf());
    EXPECT_EQ(return_code(), 1);
    m.dos.set_environment({"COMSPEC=/bin/sh", "NODE=7"});
    EXPECT_STREQ(pc_getenv("COMSPEC"), "/bin/sh");
    EXPECT_EQ(pc_getenv("COMSPE"), nullptr);
    EXPECT_EQ(pc_getenv("NODE=7"), nullptr);
    EXPECT_FALSE(exec(pc_getenv("COMSPEC"), "/c exit $NODE").cf());
    EXPECT_EQ(return_code(), 7);
}

TEST_F(Dos, ExecChildGetsDefaultSignalHandling) {
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTERM, &ignore, &old);
    EXPECT_FALSE(exec("/bin/sh", "/C kill -TERM $$; exit 0").cf());
    sigaction(SIGTERM, &old, nullptr);
    EXPECT_EQ(return_code(), (pc::DOS_END_CTRL_C << 8) | SIGTERM);
}

volatile sig_atomic_t g_stop_asked = 0;
void ask_stop(int) { g_stop_asked = 1; }
bool stop_asked() { return g_stop_asked != 0; }

// A host that wants the machine back while a program runs (BBS software ending the door while the sysop
// is in the shell): the program is hung up on, and killed when it will not go. A SIGINT that a process
// sends reaches the host's handler even though the keyboard's are the child's meanwhile.
TEST_F(Dos, ExecEndsTheProgramWhenTheHostAsksToStop) {
    struct Case {
        const char *tail;
        int ended_by;
    } cases[] = {
        {"/C kill -USR1 $DOOR; exec sleep 10", SIGHUP},
        {"/C trap '' HUP; kill -USR1 $DOOR; exec sleep 10", SIGKILL},
        {"/C kill -INT $DOOR; exec sleep 10", SIGHUP},
    };
    struct sigaction ask {
    }, old_usr1{}, old_int{};
    ask.sa_handler = ask_stop;
    sigemptyset(&ask.sa_mask);
    sigaction(SIGUSR1, &ask, &old_usr1);
    sigaction(SIGINT, &ask, &old_int);
    m.dos.set_exec_stop(stop_asked);
    m.dos.set_environment({"DOOR=" + std::to_string(getpid())});
    for (const Case &c : cases) {
        g_stop_asked = 0;
        EXPECT_FALSE(exec("/bin/sh", c.tail).cf()) << c.tail;
        EXPECT_EQ(return_code(), (pc::DOS_END_CTRL_C << 8) | c.ended_by) << c.tail;
    }
    m.dos.set_exec_stop(nullptr);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGUSR1, &old_usr1, nullptr);
}

// Without a console's terminal the program gets /dev/null, not the machine's standard descriptors (which
// may be a caller's line), and no other descriptor: here one inherited without close-on-exec, as a BBS
// passes a caller's socket.
TEST_F(Dos, ProgramGetsNothingOfTheMachinesWithoutAConsole) {
    int inherited[2];
    ASSERT_EQ(pipe(inherited), 0);
    std::string listing = (dir / "fds.txt").string();
    EXPECT_FALSE(exec("/bin/sh", "/C ls -l /proc/self/fd >" + listing).cf());
    ::close(inherited[0]);
    ::close(inherited[1]);
    // ls's own: 1 the listing, 3 the folder it reads.
    std::ifstream in(listing);
    std::string line, fds;
    while (std::getline(in, line)) {
        size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        size_t name = line.rfind(' ', arrow - 1) + 1;
        fds += line.substr(name, arrow - name) + ":" + line.substr(arrow + 4) + " ";
    }
    EXPECT_EQ(fds.substr(0, fds.find(" 3:")), "0:/dev/null 1:" + listing + " 2:/dev/null");
    EXPECT_EQ(fds.find(" 4:"), std::string::npos) << fds;
}

// The descriptors this process has open.
int open_fd_count() {
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.path().filename() != "." ? 1 : 0;
    return n;
}

// A process that may not make another (the host's process limit reached): the exec fails with "not
// enough memory", the console comes back, and nothing of what was opened for the program stays open.
// In a child, where process creation is refused by a seccomp filter.
TEST_F(Dos, ExecThatCannotMakeAProcessFailsAndKeepsNoDescriptor) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        HandoverCount console;
        m.set_console(&console);
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 2, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
        };
        sock_fprog program{uint16_t(std::size(filter)), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(10);
        int before = open_fd_count();
        pc_regs r = exec("/bin/true", "");
        if (!r.cf() || r.ax != DOS_ERR_NO_MEMORY) _exit(11);
        if (console.suspended != 1 || console.resumed != 1) _exit(12);
        _exit(open_fd_count() == before ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no filter, 11: not the error, 12: the console did not come back, "
                                         "13: a descriptor was left open";
}

TEST_F(Dos, ProgramThatCannotBeStartedReportsFileNotFound) {
    HandoverCount console;
    m.set_console(&console);
    pc_regs r = exec((dir / "NOSUCH.EXE").string(), "");
    EXPECT_TRUE(r.cf());
    EXPECT_EQ(r.ax, DOS_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(console.suspended, console.resumed) << "the console comes back";
    m.set_console(nullptr);
}

TEST_F(Dos, VectorsDateAndTimeAsDosReportsThem) {
    pc_regs r = dos(DOS_GET_VECTOR, 0x60);
    pc_vector before = r.vec;
    r.ax = uint16_t(DOS_SET_VECTOR << 8 | 0x60);
    r.vec = count_break;
    pc_int(INT_DOS, r);
    EXPECT_EQ(dos(DOS_GET_VECTOR, 0x60).vec, count_break);
    EXPECT_NE(before, count_break);

    // The virtual clock starts at 3 February 1993, a Wednesday, 10:00:00.
    r = dos(DOS_GET_DATE);
    EXPECT_EQ(r.cx, 1993);
    EXPECT_EQ(r.dh(), 2);
    EXPECT_EQ(r.dl(), 3);
    EXPECT_EQ(r.al(), 3);
    m.delay(harness::minutes(61) + harness::ms(4560));
    r = dos(DOS_GET_TIME);
    EXPECT_EQ(r.ch(), 11);
    EXPECT_EQ(r.cl(), 1);
    EXPECT_EQ(r.dh(), 4);
    EXPECT_EQ(r.dl(), 56);
}

} // namespace
