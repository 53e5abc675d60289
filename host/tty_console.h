// The sysop's terminal as the PC's screen and keyboard: the 80x25 page drawn on a PageTerminal, terminal
// keys typed into the BIOS keyboard buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/page_terminal.h"
#include "pc/console.h"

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
    bool show_held_page() override;
    // While suspended: the terminal, read on standard input and written on standard output.
    int child_terminal() override;
    int child_terminal_output() override;
    void add_pollfds(std::vector<pollfd> &fds) override;
    void host_io() override;
    // When a page that waits for the redraw interval (or the note about the size) is due.
    pc::Time next_event() override;
    void advance(pc::Time now) override;

    // A busy program's page is drawn at most this often (host time), so that a screenful of output
    // costs one update and not two thousand.
    static constexpr uint64_t REDRAW_INTERVAL_NS = 30'000'000;

private:
    explicit TtyConsole(pc::Machine &machine);
    // Draws the page when it changed: throttled, or at once; full repaints every cell (after a resize
    // or a child program had the terminal).
    void draw(bool throttled, bool full = false);
    void read_keys();

    pc::Machine &m_;
    PageTerminal terminal_;
    bool input_gone_ = false; // the terminal hung up: nothing more to read
    // Where standard input stands in the machine's descriptors, for host_io() to look at what the
    // wait saw there; poll_fds_ nullptr when it was not asked.
    const std::vector<pollfd> *poll_fds_ = nullptr;
    size_t poll_index_ = 0;
    // The keys are read at the next look whatever the wait saw: the first look (curses turns the
    // keypad's mode on as it first reads), and after a batch that filled up.
    bool read_anyway_ = true;
    uint64_t drawn_version_ = 0;
    bool drawn_once_ = false;
    uint64_t last_draw_ns_ = 0;
};

} // namespace host
