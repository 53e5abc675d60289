// DOS as the program sees it through INT 21h, with the C runtime's bits that are not interrupts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/pc.h"

namespace pc {

class Machine;

// INT 21h 4Ch, or the default INT 23h: the program ends with this errorlevel. Thrown through the program
// so that the host can restore the terminal and return the code.
struct ProgramExit {
    int code;
};

// DOS services beyond the ones the door names in pc.h.
constexpr uint8_t DOS_GET_RETURN_CODE = 0x4D; // 4Dh: AH how the last child ended, AL its code
constexpr uint8_t DOS_EXEC_LOAD_AND_RUN = 0x00;
constexpr uint16_t DOS_ERR_BAD_FORMAT = 0x0B;
constexpr uint16_t DOS_ATTR_ARCHIVE = 0x20;
// What DOS marks a device's name with (CON, NUL): here a FIFO, a device or a socket that a name leads to.
constexpr uint16_t DOS_ATTR_DEVICE = 0x40;
constexpr int DOS_MAX_HANDLES = 20; // per process; 0-4 are the standard devices

// A host's own way of making the file that 5Bh (create new) creates, for a host that must record what it
// made the moment it exists. Called with the host path; returns the new file's descriptor, open read and
// write, or -1 with errno set (EEXIST: the name is taken), or DOS_CREATE_NEW_NOT_TAKEN to let DOS make
// the file as usual. nullptr (the default): DOS makes every file itself.
constexpr int DOS_CREATE_NEW_NOT_TAKEN = -3;
using DosCreateNew = int (*)(const char *path);
void dos_set_create_new(DosCreateNew maker);

// An open of a host file with a DOS open mode as another program's would be, outside any machine's
// handle table (a test playing another node): the descriptor, held until it is closed, or -1 and the
// DOS error (DOS_ERR_SHARING when another open's sharing mode refuses it).
int dos_hold_file(const std::string &host_path, uint8_t mode, uint16_t *error);

// 4Bh's work on the host: starting the program, lending it the sysop's terminal, waiting for it and
// hanging up on what it leaves. The machine has none of its own; whoever builds one that runs host
// programs gives it one (host::run_programs_on_host). Without it, 4Bh fails with 01h (no such function).
struct HostProgram {
    std::string path;                     // the host path of the program
    std::vector<std::string> arguments;   // after argv[0], which is the path
    std::vector<std::string> environment; // "NAME=value"
    // The console's terminal for the program's standard input, and where that terminal takes output; -1
    // for none (the program then gets /dev/null: the machine's own descriptors may be the caller's line).
    int in = -1;
    int out = -1;
    int owner = -1; // hangs up when whoever lent the terminal goes, or -1 (Console::child_terminal_owner)
    // Once the program has a terminal of its own: the keys typed ahead for it, as a terminal sends them.
    std::function<std::string()> typed_ahead;
    bool (*stop)() = nullptr; // as Dos::set_exec_stop
};
struct HostProgramEnd {
    enum How {
        ENDED,          // status is its wait status
        EXEC_FAILED,    // error is the exec's errno
        NO_DESCRIPTORS, // no pipe could be made for it
        NO_PROCESS,     // no process could be made for it
        LOST,           // it went without a word of how it ended
    } how = LOST;
    int error = 0;
    int status = 0;
};
using HostProgramRunner = HostProgramEnd (*)(const HostProgram &program);
void dos_set_program_runner(HostProgramRunner runner);

// How a program run by 4Bh ended, as 4Dh reports it in AH.
constexpr uint8_t DOS_END_NORMAL = 0x00;
constexpr uint8_t DOS_END_CTRL_C = 0x01; // the host program was killed by a signal

// INT 21h as the program sees it. Registers as on real DOS: AH the function, results in AX, errors as
// DOS error codes in AX with carry set. Host pointers stand in for segment:offset pairs: r.ptr is DS:DX
// (a NUL-terminated name, or a buffer), r.vec the vector of 25h and 35h.
//
// Files by handle, on the host's file system:
// - Names resolve as DOS resolves them (see resolve). A drive prefix such as "C:" is not special: it is
//   an ordinary first component of a relative path.
// - Sharing modes hold across processes, as DOS's file sharing has them: an open is refused (05h; 59h
//   then reports 20h, sharing violation) when it would read a file that another open denies reading,
//   or write one it denies writing, or when it denies an access that another open has (deny-all denies
//   both, deny-none neither). Compatibility mode meets only compatibility mode; reading a read-only
//   file in compatibility mode counts as deny-write. Every open counts alone, also two of one
//   program. 3Ch and 5Bh open for reading and writing in compatibility mode. The modes are kept as
//   open file description locks of the kernel (dos_files.cpp), so they hold between any processes.
// - Region locks (5Ch) are the kernel's record locks on the file's bytes: another process's read or
//   write in a locked region fails with 21h (lock violation). 59h gives the last failure's extended
//   error code.
// - Handles 0-2 are the console (CON), 3 and 4 (AUX, PRN) have no device behind them: writes are taken
//   and dropped, reads give end of file. Console writes go through the ANSI driver with the Ctrl-C
//   check; a console read is DOS's cooked line input from the BIOS keyboard.
// - Bit 7 of the open mode (no inheritance) is moot: host programs started by 4Bh never inherit files.
//
// 4Bh 00h (exec and wait): DS:DX (r.ptr) the program's path, resolved like a file name; DS:SI the
// command tail in DOS form (length byte, text, CR). As both live in one segment, the tail is at
// r.ptr + (SI - DX); SI equal to DX means no tail. The tail is split on blanks into the arguments;
// for a POSIX shell (sh, bash, dash, zsh) a leading "/C" switch becomes "-c" with the rest of the line
// as one argument. The child gets the DOS environment block as its environment and default signal
// handling; the console is handed to it for the duration: the console's terminal (through a terminal of
// the child's own) as its standard input, output and error, or /dev/null when the console has none.
// No other descriptor reaches it, and when it ends, or this process does, whatever it left running is
// hung up on and then killed.
//
// Ctrl-C: DOS's default INT 23h ends the program with errorlevel 0, as DOS's own abort does (4Dh of
// the parent would see termination type 1 and code 0).
class Dos {
public:
    explicit Dos(Machine &machine);
    ~Dos();
    Dos(const Dos &) = delete;
    Dos &operator=(const Dos &) = delete;

    // Closes every file and returns the handle table to its start (the five standard devices). The
    // environment stays.
    void reset();
    // The environment block, "NAME=value" strings.
    void set_environment(const std::vector<std::string> &vars);
    // The value of NAME (matched exactly), or nullptr.
    const char *getenv(const char *name) const;

    // Whether the program has set an interrupt vector (25h) since power-on: a program that ends without
    // having done so never got as far as hooking the machine.
    bool vector_set() const { return vector_set_; }

    // The DOS handler installed at vector 21h, and the default Ctrl-C handler at 23h.
    static void int21(pc_regs &r);
    static void int23(pc_regs &r);

    // A DOS path (either separator, any case) to the host path that DOS would open: each component is
    // matched without regard to case against the directory's entries, the exact spelling first, else
    // the first match in sorted order. A component that matches nothing keeps the program's spelling,
    // so a created file (create: the last component may be new) is named as the program names it.
    // Relative paths start at the host's current directory; a leading separator makes a path absolute.
    std::string resolve(const std::string &dos_path, bool create) const;

    // What 4Dh would report of the last program run with 4Bh: AH how it ended, AL its exit code.
    uint16_t child_return_code() const;

    // Asked while a program run by 4Bh is waited for, at the start and after every signal: true when the
    // host wants the machine back at once (BBS software ending the door). The program is then hung up
    // on, SIGHUP as from a terminal that went away, and killed if it is still there EXEC_STOP_MS later;
    // 4Bh returns once it has gone. Without it (nullptr) the wait lasts as long as the program.
    void set_exec_stop(bool (*stop)()) { exec_stop_ = stop; }
    static constexpr int EXEC_STOP_MS = 300;

    struct State;

private:
    void dispatch(pc_regs &r);
    void dispatch_call(pc_regs &r);
    void ctrl_c_check(const pc_regs &r);
    void console_out(uint8_t byte);

    // dos_files.cpp
    void create(pc_regs &r, bool new_only);
    void open(pc_regs &r);
    void close(pc_regs &r);
    void read(pc_regs &r);
    void write(pc_regs &r);
    void seek(pc_regs &r);
    void attributes(pc_regs &r);
    void lock_region(pc_regs &r);
    void read_console(pc_regs &r);
    void close_all();

    // dos_exec.cpp
    void exec(pc_regs &r);

    Machine &m_;
    bool vector_set_ = false;
    bool (*exec_stop_)() = nullptr;
    std::unique_ptr<State> s_;
};

// The console driver between DOS character output and the BIOS: ANSI escape sequences become INT 10h
// calls through the vector table, so hooks on 10h see them.
class AnsiDriver {
public:
    explicit AnsiDriver(Machine &machine);
    void reset();
    void put(uint8_t byte);
    uint8_t attribute() const { return attr_; }

    // A sequence keeps at most this many parameters, each at most MAX_VALUE; the rest is dropped.
    static constexpr int MAX_PARAMS = 16;
    static constexpr int MAX_VALUE = 9999;

private:
    enum State { TEXT, ESCAPE, CSI };

    void text(uint8_t byte);
    void csi_byte(uint8_t byte);
    void csi_final(uint8_t final);
    void select_graphic_rendition();
    void update_attribute();
    // The n-th parameter, or fallback when it is missing or 0 (cursor counts and positions).
    int count_param(int n, int fallback = 1) const;
    // INT 10h through the vector table.
    void bios(pc_regs &r);
    void get_cursor(int &row, int &col);
    void set_cursor(int row, int col);
    void teletype(uint8_t byte);
    void clear(int top, int left, int bottom, int right);
    void report_cursor();

    Machine &m_;
    uint8_t attr_ = 0x07;
    State state_ = TEXT;
    int params_[MAX_PARAMS] = {};
    int nparams_ = 0;
    bool private_ = false; // a sequence of another dialect (ESC [ ? ...): read to its end, not acted on
    // The rendition that SGR builds up, in BIOS colour numbers.
    uint8_t fg_ = 7, bg_ = 0;
    bool bold_ = false, blink_ = false, reverse_ = false;
    uint8_t saved_row_ = 0, saved_col_ = 0;
};

} // namespace pc
