#include "host/tty_console.h"

#include <poll.h>
#include <unistd.h>

#include "host/keymap.h"
#include "host/sys.h"
#include "pc/machine.h"

namespace host {

TtyConsole::TtyConsole(pc::Machine &machine) : m_(machine) {}

TtyConsole::~TtyConsole() { close(); }

std::unique_ptr<TtyConsole> TtyConsole::open(pc::Machine &machine, std::string &error) {
    std::unique_ptr<TtyConsole> console(new TtyConsole(machine));
    if (!console->terminal_.open(error)) return nullptr;
    console->draw(false, true);
    // The first read turns the keypad's mode on, and takes what was typed before the program started.
    console->read_keys();
    return console;
}

void TtyConsole::close() {
    if (!terminal_.is_open()) return;
    draw(false);
    terminal_.close(m_.video.cells);
}

void TtyConsole::suspend() {
    if (!terminal_.is_open() || terminal_.suspended()) return;
    draw(false);
    terminal_.suspend();
}

void TtyConsole::resume() {
    if (!terminal_.is_open() || !terminal_.suspended()) return;
    terminal_.resume();
    read_anyway_ = true;
    draw(false, true);
}

void TtyConsole::bell() { terminal_.bell(); }

int TtyConsole::child_terminal() { return terminal_.suspended() ? STDIN_FILENO : -1; }

int TtyConsole::child_terminal_output() { return terminal_.suspended() ? STDOUT_FILENO : -1; }

// Before the machine sleeps: a page that changed goes out now, or when the redraw interval is over
// (next_event), so that a caller typing into a chat costs one draw per interval, not one per key.
void TtyConsole::flush() { draw(true); }

// The machine would wake only to draw a page the interval held back: drawn now, it costs no wake-up,
// and the interval still holds while the program keeps the machine busy.
bool TtyConsole::show_held_page() {
    if (!terminal_.is_open() || terminal_.suspended() || !drawn_once_ || m_.video.version == drawn_version_)
        return false;
    draw(false);
    return true;
}

pc::Time TtyConsole::next_event() {
    // Asked at every look at the devices: nothing more is looked at, the clock least, unless a draw waits.
    bool page_waits = drawn_once_ && m_.video.version != drawn_version_;
    uint64_t note = terminal_.note_until();
    if (!page_waits && !note) return pc::NEVER;
    if (!terminal_.is_open() || terminal_.suspended() || m_.config().virtual_clock) return pc::NEVER;
    uint64_t due = page_waits ? last_draw_ns_ + REDRAW_INTERVAL_NS : 0;
    if (note && (!due || note < due)) due = note;
    if (!due) return pc::NEVER;
    uint64_t now = monotonic_ns();
    return m_.now() + (due > now ? pc::Time(due - now) : 0);
}

void TtyConsole::advance(pc::Time) {
    uint64_t note = terminal_.note_until();
    draw(true, note && monotonic_ns() >= note);
}

void TtyConsole::add_pollfds(std::vector<pollfd> &fds) {
    if (!terminal_.is_open() || terminal_.suspended()) return;
    // The machine asks for descriptors every time it looks at the host, busy or idle: the place to keep
    // a busy program's page up to date.
    draw(true);
    poll_fds_ = nullptr;
    if (input_gone_) return;
    poll_fds_ = &fds;
    poll_index_ = fds.size();
    fds.push_back(pollfd{STDIN_FILENO, POLLIN, 0});
}

void TtyConsole::host_io() {
    if (!terminal_.is_open() || terminal_.suspended() || input_gone_) return;
    // Nothing came from the terminal and its size stands: curses has nothing to read either (it reads
    // every key waiting at each look), so an idle wait costs no look at the terminal.
    const std::vector<pollfd> *fds = poll_fds_;
    poll_fds_ = nullptr;
    if (!read_anyway_ && fds && poll_index_ < fds->size() && (*fds)[poll_index_].fd == STDIN_FILENO &&
        (*fds)[poll_index_].revents == 0 && !PageTerminal::resize_waiting())
        return;
    read_keys();
}

void TtyConsole::read_keys() {
    PageTerminal::Input in = terminal_.read();
    read_anyway_ = in.batch.size() >= PageTerminal::READ_BATCH;
    if (in.hung_up) input_gone_ = true;
    for (uint16_t key : bios_keys(in.batch)) type(m_.keyboard, key);
    if (in.resized) draw(false, true);
}

void TtyConsole::draw(bool throttled, bool full) {
    if (!terminal_.is_open() || terminal_.suspended()) return;
    const pc::VideoBios &v = m_.video;
    if (terminal_.take_resize()) full = true; // a new size is drawn at once
    if (!full && drawn_once_ && v.version == drawn_version_) return;
    uint64_t now = monotonic_ns();
    if (throttled && !full && now - last_draw_ns_ < REDRAW_INTERVAL_NS) return;
    terminal_.draw(v.cells, v.cursor_row, v.cursor_col, full);
    drawn_version_ = v.version;
    drawn_once_ = true;
    last_draw_ns_ = now;
}

} // namespace host
