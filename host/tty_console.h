// The sysop's terminal as the PC's screen and keyboard: the 80x25 page drawn with curses (CP437 as
// Unicode, the PC's 16 colours, blink), terminal keys typed into the BIOS keyboard buffer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "pc/bios.h"
#include "pc/console.h"

struct screen;

namespace pc {
class Machine;
}

namespace host {

class TtyConsole : public pc::Console {
public:
    // Takes the terminal on standard input and output over. nullptr, with error set, when they are not
    // a terminal or the terminal type is unknown.
    static std::unique_ptr<TtyConsole> open(pc::Machine &machine, std::string &error);
    ~TtyConsole() override;
    TtyConsole(const TtyConsole &) = delete;
    TtyConsole &operator=(const TtyConsole &) = delete;

    // Draws what is left to draw, gives the terminal back as it was and leaves the last page on it, as a
    // PC's screen keeps what the program left there. Idempotent.
    void close();

    void suspend() override;
    void resume() override;
    void bell() override;
    void flush() override;
    void add_pollfds(std::vector<pollfd> &fds) override;
    void host_io() override;

    // A busy program's page is drawn at most this often (host time), so that a screenful of output
    // costs one update and not two thousand.
    static constexpr uint64_t REDRAW_INTERVAL_NS = 30'000'000;

private:
    explicit TtyConsole(pc::Machine &machine);
    bool start(std::string &error);
    // Draws the page when it changed: throttled, or at once; full repaints every cell (after a resize
    // or a child program had the terminal).
    void draw(bool throttled, bool full = false);
    void put_cell(int row, int col, pc::Cell cell);
    void read_keys();
    void leave_page_visible();

    enum class Colours { None, Eight, Sixteen };

    pc::Machine &m_;
    screen *screen_ = nullptr;
    bool open_ = false;
    bool suspended_ = false;
    bool input_gone_ = false; // the terminal hung up: nothing more to read
    Colours colours_ = Colours::None;
    uint64_t drawn_version_ = 0;
    bool drawn_once_ = false;
    uint64_t last_draw_ns_ = 0;
    std::array<std::array<pc::Cell, pc::SCREEN_COLS>, pc::SCREEN_ROWS> shown_{};
    bool shown_valid_ = false;
};

// Handlers for SIGQUIT and the crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): while a
// TtyConsole holds the terminal, they give it back (modes, main screen, attributes, cursor) before the
// signal takes its default course. Also run at exit(), for a program that leaves that way.
void install_terminal_guard();

} // namespace host
