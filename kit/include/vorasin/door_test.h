// The door test kit: a whole call of a door, run on the virtual clock against a scripted caller on COM1
// and a scripted sysop at the local keyboard, in milliseconds of real time. It asserts nothing itself:
// run() gives the caller's bytes, the local page, the drop file as the door left it and the errorlevel,
// which a test compares with what it expects (with GoogleTest, or any other framework).
//
//     door_test::Call call(program);
//     call.drop_file("DOOR.SYS", door_test::door_sys({.name = "JANE DOE", .minutes_left = 3}))
//         .expect("Had a good day? ")
//         .send("y\r")
//         .wait(door_test::minutes(5));
//     door_test::Outcome out = call.run();
//     EXPECT_TRUE(out.ok()) << out.report();
//     EXPECT_EQ(out.errorlevel, 0);
//
// The library keeps its state in global records, made for one call per process: run() puts it back to
// its start values before each call, so that one test program can run many calls one after another;
// the door's own static data is the door's to put back.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vorasin/run.h"

namespace door_test {

// Machine time in milliseconds.
using Ms = uint64_t;
constexpr Ms seconds(uint64_t n) { return n * 1000; }
constexpr Ms minutes(uint64_t n) { return seconds(n * 60); }

// The caller's screen as an ANSI-BBS terminal draws it: 80 columns by 25 rows of characters (bytes of
// the PC character set) with their PC attributes (foreground | bright 08h | background << 4 | blink
// 80h: the colour numbers of door_color, 14 yellow on black). The terminal wraps at once at the right
// margin and scrolls at the bottom; ESC[2J clears and homes, a form feed too; CR, LF, BS, TAB, the CSI
// sequences A B C D H f J K m s u are taken, everything else of ESC is read and dropped. Rows and
// columns count from 1.
class Screen {
public:
    static constexpr int ROWS = 25, COLS = 80;
    Screen();
    void feed(const std::string &bytes);
    // Row r without its trailing blanks; the whole screen as 25 such rows, '\n' after each.
    std::string row(int r) const;
    std::string text() const;
    char at(int r, int c) const;
    uint8_t attribute(int r, int c) const;
    int cursor_row() const { return row_ + 1; }
    int cursor_col() const { return col_ + 1; }

private:
    void put(uint8_t b);
    void csi(uint8_t final);
    void line_feed();
    void clear(int from_row, int from_col, int to_row, int to_col);
    std::array<std::array<char, COLS>, ROWS> chars_;
    std::array<std::array<uint8_t, COLS>, ROWS> attrs_;
    int row_ = 0, col_ = 0, saved_row_ = 0, saved_col_ = 0;
    uint8_t fg_ = 7, bg_ = 0;
    bool bold_ = false, blink_ = false, reverse_ = false;
    int state_ = 0;
    std::string params_;
};

// What the caller would read of bytes sent: escape sequences (ESC [ ... final, ESC x) removed.
std::string without_escapes(const std::string &bytes);

// What a call came to.
struct Outcome {
    int errorlevel = -1;     // the program's result, or the code of its DOS exit
    std::string caller;      // every byte the door sent to the caller, in order
    std::string caller_text; // the same without escape sequences: what the caller read
    Screen screen;           // the caller's screen at the end
    std::string page;        // the sysop's local page at the end: 25 rows, trailing blanks cut, '\n' after each
    std::string drop_file;   // the drop file as it stands after the call (PCBOARD.SYS is written back)
    std::vector<std::string> failures; // each expectation of the script that was not met, and why
    bool stopped = false;              // the door was still running at the time limit and was stopped there
    Ms machine_ms = 0;                 // machine time from the start to the end of the call
    double real_ms = 0;                // host time the call took

    bool ok() const { return failures.empty() && !stopped; }
    // The failures, the errorlevel, the end of what the caller got and the page, for a test's message.
    std::string report() const;
};

class Call {
public:
    // program: the door's program, the function that its main passes to host::run_program.
    explicit Call(host::Program program);
    ~Call();
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    // ---- Before the call ------------------------------------------------------------------------
    // The call runs in a scratch folder of its own, made with the Call (folder() names it, before and
    // after the run), the current directory during run(), removed with the Call. drop_file writes the
    // drop file there and makes its name the program's first argument.
    Call &drop_file(const std::string &name, const std::string &bytes);
    // Any other file the door finds in its folder (its data, a text to show).
    Call &file(const std::string &name, const std::string &bytes);
    // A further command-line argument, after the drop file's name.
    Call &argument(const std::string &text);
    // NAME=VALUE in the door's DOS environment, and in the process's own (getenv) during run().
    Call &environment(const std::string &assignment);
    // Where the virtual clock starts, "YYYY-MM-DDTHH:MM:SS" (the default: 1993-02-03T10:00:00). The
    // caller's time is counted in clock minutes, so a start at HH:MM:00 makes minute counts exact.
    Call &clock(const std::string &start);
    // Machine time after which a door still running is stopped (the default: one day).
    Call &time_limit(Ms limit);

    // ---- The script: each step begins when the one before it is done --------------------------
    // Steps run in script order whatever their kind: the caller's bytes and the sysop's keys of one step
    // have all reached the machine before the next step begins.
    // The caller types bytes (telnet-free: what the UART receives). Like a real line, the line keeps
    // them until the door's serial port listens (door_init), so bytes sent first are not lost.
    Call &send(const std::string &bytes);
    // The door sends text to the caller within the time given, counted from the step's start; each
    // expectation looks only after what the one before it matched. Not met: a failure is recorded,
    // the rest of the script is dropped and the caller hangs up, so that the call ends.
    Call &expect(const std::string &text, Ms within = seconds(30));
    // As expect, on what the caller reads: the bytes without their escape sequences, so that a prompt
    // in two colours matches as its text.
    Call &expect_text(const std::string &text, Ms within = seconds(30));
    // The caller's screen (see Screen) shows text at row, col within the time given; with
    // expect_screen_attr every cell of it also has the attribute (14: yellow on black).
    Call &expect_screen(int row, int col, const std::string &text, Ms within = seconds(30));
    Call &expect_screen_attr(int row, int col, const std::string &text, uint8_t attribute, Ms within = seconds(30));
    // The local page shows text (anywhere, in the window or the status line) within the time given.
    Call &expect_page(const std::string &text, Ms within = seconds(30));
    // Nothing happens for a while: the door's clocks (time left, the keyboard timeout) run on.
    Call &wait(Ms duration);
    // The caller's modem drops the carrier.
    Call &hang_up();
    // The caller sends XOFF, holds it for the time given, then sends XON.
    Call &hold_xoff(Ms duration);
    // The sysop types text at the local keyboard ('\r' is Enter), 100 ms a key.
    Call &sysop_type(const std::string &text);
    // The sysop presses one key: a character, or an extended key as scan code * 256 (KEY_F8 and the
    // others of vorasin/door/sysop.h).
    Call &sysop_key(uint16_t key);
    // Another node opens a file of the call's folder with a DOS open mode (DOS_ACCESS_* | DOS_SHARE_*
    // of vorasin/dos.h), and holds it open until release_file (or the end of the call): the door's
    // opens meet it as they would meet that node's. A hold that DOS refuses is a failure.
    Call &hold_file(const std::string &name, uint8_t mode);
    Call &release_file(const std::string &name);

    // Runs the call to its end. A Call runs once.
    Outcome run();

    // A file in the call's folder ("" when there is none), and the folder itself: both before and after
    // the run.
    std::string read(const std::string &name) const;
    std::string folder() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Drop files for a test's caller.
struct Caller {
    std::string name = "JOHN SMITH";
    int minutes_left = 60;
    bool ansi = true;
    bool local = false; // a caller at the BBS's own keyboard: no port
    int node = 1;
    int record = 1; // the caller's record number in the BBS's USERS file (caller_info.user_number)
    std::string city = "ANYTOWN";
    std::string alias; // DOOR.SYS only: a non-empty alias makes the long layout, with it on line 36
};

// A DOOR.SYS (any name other than the formats read by name reads in this layout) of the caller on COM1.
std::string door_sys(const Caller &caller = {});
// A PCBOARD.SYS of the current layout (128 bytes) of the caller on COM1: door_exit writes it back.
std::string pcboard_sys(const Caller &caller = {});

} // namespace door_test
