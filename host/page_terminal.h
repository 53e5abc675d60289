// The terminal on standard input and output as an 80x25 PC page drawn with curses (CP437 as Unicode, the
// PC's 16 colours, blink), and the keys typed there; and the guard that gives it back when the program
// ends by a signal.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/keymap.h"
#include "host/sys.h"
#include "pc/bios.h"
#include "pc/console.h"

struct screen;

namespace pc {
class Machine;
}

namespace host {

// The terminal on standard input and output taken over with curses to show an 80x25 PC page and to
// read what the sysop types. Shared by the local console and vpc-attach. While it holds the terminal,
// the guard below gives it back should the program end by a signal.
class PageTerminal {
public:
    PageTerminal() = default;
    ~PageTerminal();
    PageTerminal(const PageTerminal &) = delete;
    PageTerminal &operator=(const PageTerminal &) = delete;

    // false, with error set, when standard input and output are not a terminal or the terminal type is
    // unknown or cannot move its cursor.
    bool open(std::string &error);
    // Gives the terminal back as it was. Idempotent. With a page, the page is left on the terminal's own
    // screen in its colours, the cursor on the line below it, as a PC's screen keeps what the program
    // left there.
    void close(const pc::Cell (*page)[pc::SCREEN_COLS] = nullptr);
    bool is_open() const { return open_; }
    bool suspended() const { return suspended_; }

    // Another program has the terminal meanwhile: normal modes, the main screen. resume() takes it back
    // and repaints every cell on the next draw.
    void suspend();
    void resume();
    void bell();

    // Shows the page: only the cells that changed since the last draw, every cell when full. A terminal
    // smaller than the page shows the status line's two rows at its bottom and as much of the output
    // window above them as fits, always with the cursor's row; the first time it is seen so small, its
    // last row says for a few seconds that 80x25 shows the whole page.
    void draw(const pc::Cell (&cells)[pc::SCREEN_ROWS][pc::SCREEN_COLS], int cursor_row, int cursor_col,
              bool full = false);
    // The terminal's size changed since the last look (SIGWINCH): curses is told, and the next draw
    // must be full. Cheap; call before drawing.
    bool take_resize();
    // Host time (monotonic_ns) at which the note about the size goes from the last row and the page must be
    // drawn again; 0 when there is no note.
    uint64_t note_until() const { return note_until_; }

    // The output window's rows: those above the status line.
    static constexpr int WINDOW_ROWS = pc::SCREEN_ROWS - 2;
    static constexpr uint64_t NOTE_NS = 5'000'000'000;

    // What the terminal has sent, as it waits now (never blocks).
    struct Input {
        std::vector<TermInput> batch;
        bool resized = false; // the page must be drawn again in full
        bool hung_up = false; // nothing more will come
    };
    Input read();
    // The most keys one read() takes.
    static constexpr size_t READ_BATCH = 4096;

    // A new size waits to be taken (take_resize() would act).
    static bool resize_waiting();

private:
    // Cell (row, col) of the terminal into out_: the cursor moved there and the attribute switched only
    // when the terminal's are elsewhere.
    void put_cell(int row, int col, pc::Cell cell);
    // The attribute's switch in the terminal's own words, made the first time it is needed.
    const std::string &attribute(uint8_t attr);
    void move_cursor(int row, int col);
    void prepare_output();
    // out_ to the terminal in one write; on a failed write the next draw repaints everything.
    void send_output();
    void write_page(const pc::Cell (*page)[pc::SCREEN_COLS]);
    // The page row shown on terminal row r, for a terminal of lines rows; -1 for none.
    int page_row(int r, int lines) const;

    enum class Colours { None, Eight, Sixteen };

    screen *screen_ = nullptr;
    bool open_ = false;
    bool suspended_ = false;
    Colours colours_ = Colours::None;
    std::array<std::array<pc::Cell, pc::SCREEN_COLS>, pc::SCREEN_ROWS> shown_{};
    bool shown_valid_ = false;
    // The page goes out in the terminal's own words, made once when it is taken over: curses only
    // reads the keys and sets the terminal's modes, so that a page's change costs the cells that
    // changed and one write.
    std::array<std::string, 256> glyphs_;     // each CP437 code as the locale writes it
    std::array<std::string, 256> attributes_; // each attribute's switch, made when first used
    std::array<bool, 256> attribute_made_{};
    std::string sgr0_, blink_, bold_, reverse_;
    std::array<std::string, 16> foregrounds_;
    std::array<std::string, 8> backgrounds_;
    const char *cup_ = nullptr;
    bool ansi_cup_ = false;
    static constexpr int SHORT_GAP = 4;
    std::string clear_;
    bool skip_corner_ = false;      // the bottom right cell would scroll the terminal
    bool erases_in_colour_ = false; // clearing fills with the background colour set
    bool clear_first_ = true;       // the terminal's screen is cleared before the next draw
    std::string out_;
    int term_attr_ = -1; // the terminal's attribute; -1: not known
    int term_row_ = -1;  // where the terminal's cursor is; -1: not known
    int term_col_ = -1;
    int first_row_ = 0;  // on a short terminal, the first output window row shown
    bool noted_ = false; // the note about the size was shown
    uint64_t note_until_ = 0;
};

// Handlers for SIGQUIT and the fault signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP),
// and with end_signals for SIGTERM and SIGINT too: while a PageTerminal holds the terminal, they give it
// back (modes, main screen, attributes, cursor) before the signal takes its default course. Also run at exit(),
// for a program that leaves that way. Programs run on the virtual PC leave SIGTERM and SIGINT to the
// BBS's handlers (host/hangup.h), which end the call in order.
void install_terminal_guard(bool end_signals = false);

// A file the guard removes when the program ends by one of those signals or by exit(), for a socket
// that must not outlive the program; nullptr forgets it. One at a time; longer paths are not kept.
void remove_at_exit(const char *path);

} // namespace host
