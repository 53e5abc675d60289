#include "host/page_terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>

#define NCURSES_NOMACROS
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include "host/cp437.h"
#include "host/keymap.h"
#include "pc/machine.h"

namespace host {

namespace {

// What a signal handler needs to give the terminal back, prepared while it is safe to prepare it.
struct TerminalState {
    volatile sig_atomic_t taken = 0;
    termios saved{};
    char leave[256] = {};
    size_t leave_length = 0;
};
TerminalState g_terminal;

// Set by SIGWINCH: the terminal has a new size.
volatile sig_atomic_t g_resized = 0;
void on_resize(int) { g_resized = 1; }

// The file remove_at_exit() names, NUL-terminated; empty: none.
char g_remove_path[256] = {};

// Only async-signal-safe calls: this runs in signal handlers.
void give_terminal_back() {
    if (!g_terminal.taken) return;
    g_terminal.taken = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal.saved);
    size_t done = 0;
    while (done < g_terminal.leave_length) {
        ssize_t n = write(STDOUT_FILENO, g_terminal.leave + done, g_terminal.leave_length - done);
        if (n <= 0) break;
        done += size_t(n);
    }
}

void remove_file() {
    if (g_remove_path[0]) unlink(g_remove_path);
    g_remove_path[0] = '\0';
}

void on_fatal_signal(int sig) {
    int saved_errno = errno;
    give_terminal_back();
    remove_file();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    errno = saved_errno;
    // Still blocked while the handler runs: delivered, with the default action, as it returns.
    raise(sig);
}

void at_exit() {
    give_terminal_back();
    remove_file();
}

constexpr int GUARDED_SIGNALS[] = {SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};
// Guarded only in programs that leave them their default course: under run_program they are the BBS's,
// and end the call in order (host/hangup.h).
constexpr int END_SIGNALS[] = {SIGTERM, SIGINT};

void append_leave(const char *capability) {
    const char *s = tigetstr(capability);
    if (!s || s == reinterpret_cast<const char *>(-1)) return;
    size_t n = std::strlen(s);
    if (g_terminal.leave_length + n >= sizeof g_terminal.leave) return;
    std::memcpy(g_terminal.leave + g_terminal.leave_length, s, n);
    g_terminal.leave_length += n;
}

// The terminal's own words for leaving the program's screen: off the keypad's application mode, back to
// the main screen, attributes reset, cursor shown. A terminal that lacks one gets the common form.
void prepare_leave() {
    g_terminal.leave_length = 0;
    append_leave("rmkx");
    size_t before = g_terminal.leave_length;
    append_leave("rmcup");
    bool has_rmcup = g_terminal.leave_length > before;
    append_leave("sgr0");
    append_leave("cnorm");
    if (!has_rmcup) {
        static const char COMMON[] = "\033[?1049l\033[0m\033[?25h";
        if (g_terminal.leave_length + sizeof COMMON - 1 < sizeof g_terminal.leave) {
            std::memcpy(g_terminal.leave + g_terminal.leave_length, COMMON, sizeof COMMON - 1);
            g_terminal.leave_length += sizeof COMMON - 1;
        }
    }
}

// BIOS colour i is ANSI (curses) colour ANSI_ORDER[i].
constexpr short ANSI_ORDER[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                 COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

bool same(pc::Cell a, pc::Cell b) { return a.ch == b.ch && a.attr == b.attr; }

// Most rows of a page are as they were shown: told apart a row at a time.
static_assert(sizeof(pc::Cell) == 2, "a cell is its character and its attribute");
bool row_unchanged(const pc::Cell *shown, const pc::Cell *now, int cols) {
    return std::memcmp(shown, now, size_t(cols) * sizeof(pc::Cell)) == 0;
}

} // namespace

void install_terminal_guard(bool end_signals) {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : GUARDED_SIGNALS) sigaddset(&sa.sa_mask, sig);
    for (int sig : END_SIGNALS) sigaddset(&sa.sa_mask, sig);
    for (int sig : GUARDED_SIGNALS) sigaction(sig, &sa, nullptr);
    if (end_signals)
        for (int sig : END_SIGNALS) sigaction(sig, &sa, nullptr);
    std::atexit(at_exit);
}

void remove_at_exit(const char *path) {
    g_remove_path[0] = '\0';
    if (!path || std::strlen(path) >= sizeof g_remove_path) return;
    std::strcpy(g_remove_path, path);
}

PageTerminal::~PageTerminal() { close(); }

bool PageTerminal::open(std::string &error) {
    if (open_) return true;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        error = "standard input and output are not a terminal";
        return false;
    }
    if (tcgetattr(STDIN_FILENO, &g_terminal.saved) != 0) {
        error = std::string("cannot read the terminal's modes: ") + std::strerror(errno);
        return false;
    }
    std::setlocale(LC_ALL, "");
    // Ours, so that a resize is seen whatever is waiting (curses only looks while it reads a key), and
    // installed first, so that curses keeps to it.
    struct sigaction winch {};
    winch.sa_handler = on_resize;
    sigemptyset(&winch.sa_mask);
    sigaction(SIGWINCH, &winch, nullptr);
    g_resized = 0;
    screen_ = newterm(nullptr, stdout, stdin);
    if (!screen_) {
        const char *term = std::getenv("TERM");
        error = std::string("cannot use the terminal type '") + (term ? term : "") + "'";
        return false;
    }
    const char *cup = tigetstr("cup");
    if (!cup || cup == reinterpret_cast<const char *>(-1)) {
        // A page cannot be drawn on a terminal that cannot put its cursor anywhere.
        endwin();
        delscreen(screen_);
        screen_ = nullptr;
        tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal.saved);
        const char *term = std::getenv("TERM");
        error = std::string("the terminal type '") + (term ? term : "") + "' cannot move its cursor";
        return false;
    }
    prepare_leave();
    g_terminal.taken = 1;
    open_ = true;

    raw(); // Ctrl-C, Ctrl-Z and Ctrl-\ are keys for the PC, not signals for us
    noecho();
    nonl(); // Enter arrives as CR, as the PC's Enter key gives it
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    // A lone Esc must not wait long to be told from the start of a key's sequence; Meta's ESC and the
    // letter come together.
    set_escdelay(25);
    // A page is drawn whole however much the sysop is typing: no look at the keyboard in every update.
    typeahead(-1);
    curs_set(1);
    if (has_colors() && start_color() == OK) {
        // Pair 0 is black on black, as attribute 00h is.
        assume_default_colors(COLOR_BLACK, COLOR_BLACK);
        if (COLORS >= 16 && COLOR_PAIRS >= 128) {
            colours_ = Colours::Sixteen;
            for (int bg = 0; bg < 8; ++bg)
                for (int fg = 0; fg < 16; ++fg)
                    if (bg || fg) init_pair(short(bg * 16 + fg), short(ANSI_ORDER[fg & 7] + (fg & 8)), ANSI_ORDER[bg]);
        } else if (COLOR_PAIRS >= 64) {
            colours_ = Colours::Eight;
            for (int bg = 0; bg < 8; ++bg)
                for (int fg = 0; fg < 8; ++fg)
                    if (bg || fg) init_pair(short(bg * 8 + fg), ANSI_ORDER[fg], ANSI_ORDER[bg]);
        }
    }
    erase();
    // Curses's own first update (it clears the screen) before the page goes out, so that none comes later.
    refresh();
    prepare_output();
    shown_valid_ = false;
    return true;
}

void PageTerminal::close(const pc::Cell (*page)[pc::SCREEN_COLS]) {
    if (!open_) return;
    if (!suspended_) endwin();
    // While the terminal's description is still loaded: its own words for the colours.
    if (page) write_page(page);
    delscreen(screen_);
    screen_ = nullptr;
    open_ = false;
    suspended_ = false;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal.saved);
    g_terminal.taken = 0;
}

namespace {

// The terminal's words for a capability, without the delays ("$<5>") a slow terminal's description
// asks for: they are for the program that pads, and a terminal on a pseudo-terminal needs none.
void append_unpadded(std::string &out, const char *text) {
    if (!text) return;
    for (const char *p = text; *p; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char *end = std::strchr(p, '>');
            if (end) {
                p = end;
                continue;
            }
        }
        out += *p;
    }
}

void put_capability(std::string &out, const char *name, int value = -1) {
    const char *s = tigetstr(name);
    if (!s || s == reinterpret_cast<const char *>(-1)) return;
    append_unpadded(out, value < 0 ? s : tiparm(s, value));
}

} // namespace

void PageTerminal::prepare_output() {
    // The locale's own bytes for each glyph, as curses would write them; one it cannot write shows as '?'.
    for (int b = 0; b < 256; ++b) {
        char32_t u = cp437_to_unicode(uint8_t(b));
        if (u < 0x20 || u == 0x7F) u = ' ';
        char bytes[MB_LEN_MAX];
        std::mbstate_t state{};
        size_t n = std::wcrtomb(bytes, wchar_t(u), &state);
        glyphs_[size_t(b)] = n == size_t(-1) ? std::string("?") : std::string(bytes, n);
    }
    // The pieces every attribute's switch is made of, so that none needs the terminal's description
    // parsed again.
    attribute_made_.fill(false);
    for (auto *piece : {&sgr0_, &blink_, &bold_, &reverse_}) piece->clear();
    put_capability(sgr0_, "sgr0");
    put_capability(blink_, "blink");
    put_capability(bold_, "bold");
    put_capability(reverse_, "rev");
    for (int i = 0; i < 16; ++i) {
        foregrounds_[size_t(i)].clear();
        put_capability(foregrounds_[size_t(i)], "setaf",
                       colours_ == Colours::Sixteen ? ANSI_ORDER[i & 7] + (i & 8) : ANSI_ORDER[i & 7]);
    }
    for (int i = 0; i < 8; ++i) {
        backgrounds_[size_t(i)].clear();
        put_capability(backgrounds_[size_t(i)], "setab", ANSI_ORDER[i]);
    }
    cup_ = tigetstr("cup");
    if (cup_ == reinterpret_cast<const char *>(-1)) cup_ = nullptr;
    // The common form, 1-based row;column, is written without the description's little interpreter.
    ansi_cup_ = cup_ && std::strcmp(cup_, "\033[%i%p1%d;%p2%dH") == 0;
    clear_.clear();
    put_capability(clear_, "clear");
    if (clear_.empty()) clear_ = "\033[H\033[2J";
    // Writing the last cell of the last row moves the cursor on and scrolls, unless the terminal holds
    // the wrap back until the next character.
    skip_corner_ = tigetflag("am") > 0 && tigetflag("xenl") <= 0;
    erases_in_colour_ = tigetflag("bce") > 0;
    clear_first_ = true;
    term_attr_ = term_row_ = term_col_ = -1;
}

const std::string &PageTerminal::attribute(uint8_t attr) {
    std::string &code = attributes_[attr];
    if (attribute_made_[attr]) return code;
    attribute_made_[attr] = true;
    int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    code = sgr0_;
    if (attr & 0x80) code += blink_;
    switch (colours_) {
    case Colours::Sixteen:
        code += foregrounds_[size_t(fg)];
        code += backgrounds_[size_t(bg)];
        break;
    case Colours::Eight:
        if (fg & 8) code += bold_;
        code += foregrounds_[size_t(fg & 7)];
        code += backgrounds_[size_t(bg)];
        break;
    case Colours::None:
        if (fg & 8) code += bold_;
        if (bg && !(fg & 7)) code += reverse_;
        break;
    }
    return code;
}

void PageTerminal::move_cursor(int row, int col) {
    if (ansi_cup_) {
        char text[32];
        int n = std::snprintf(text, sizeof text, "\033[%d;%dH", row + 1, col + 1);
        out_.append(text, size_t(n));
    } else if (cup_) {
        append_unpadded(out_, tiparm(cup_, row, col));
    }
    term_row_ = row;
    term_col_ = col;
}

void PageTerminal::put_cell(int row, int col, pc::Cell cell) {
    if (skip_corner_ && row == LINES - 1 && col == COLS - 1) return;
    if (row != term_row_ || col != term_col_) move_cursor(row, col);
    if (cell.attr != term_attr_) {
        out_ += attribute(cell.attr);
        term_attr_ = cell.attr;
    }
    out_ += glyphs_[cell.ch];
    term_row_ = row;
    term_col_ = col + 1;
    // At the right margin the terminal may or may not have moved on: the next cell says where it goes.
    if (term_col_ >= COLS) term_row_ = term_col_ = -1;
}

void PageTerminal::send_output() {
    if (!write_all(STDOUT_FILENO, out_.data(), out_.size())) {
        // What the terminal shows is not known now: all of it again next time.
        shown_valid_ = false;
        clear_first_ = true;
        term_attr_ = term_row_ = term_col_ = -1;
    }
    out_.clear();
}

void PageTerminal::write_page(const pc::Cell (*page)[pc::SCREEN_COLS]) {
    // Row by row down to the last row that shows anything; each row up to its last cell that is not a
    // blank on black, in the page's colours, the attributes reset before each line's end so that the
    // colours do not run on into the terminal's own text.
    auto blank = [](pc::Cell c) { return (c.ch == ' ' || c.ch == 0) && (c.attr & 0x70) == 0; };
    int last_row = -1;
    for (int r = 0; r < pc::SCREEN_ROWS; ++r)
        for (int c = 0; c < pc::SCREEN_COLS; ++c)
            if (!blank(page[r][c])) last_row = r;
    std::string out;
    put_capability(out, "sgr0");
    for (int r = 0; r <= last_row; ++r) {
        int end = pc::SCREEN_COLS;
        while (end > 0 && blank(page[r][end - 1])) --end;
        int attr = -1;
        for (int c = 0; c < end; ++c) {
            pc::Cell cell = page[r][c];
            if (cell.attr != attr && colours_ != Colours::None) {
                attr = cell.attr;
                out += attribute(cell.attr);
            }
            out += glyphs_[cell.ch];
        }
        put_capability(out, "sgr0");
        // Whatever the terminal showed there before (a long command line that wrapped) goes.
        put_capability(out, "el");
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

void PageTerminal::suspend() {
    if (!open_ || suspended_) return;
    def_prog_mode();
    endwin();
    suspended_ = true;
}

void PageTerminal::resume() {
    if (!open_ || !suspended_) return;
    suspended_ = false;
    reset_prog_mode();
    // Curses takes the screen back (the program's screen, the keypad's mode); the page is then drawn
    // whole.
    clearok(curscr, TRUE);
    refresh();
    shown_valid_ = false;
    clear_first_ = true;
    term_attr_ = term_row_ = term_col_ = -1;
    take_resize();
}

bool PageTerminal::resize_waiting() { return g_resized != 0; }

bool PageTerminal::take_resize() {
    if (!open_ || suspended_ || !g_resized) return false;
    g_resized = 0;
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) resizeterm(ws.ws_row, ws.ws_col);
    shown_valid_ = false;
    clear_first_ = true;
    return true;
}

void PageTerminal::bell() {
    if (open_ && !suspended_) beep();
}

PageTerminal::Input PageTerminal::read() {
    Input in;
    if (!open_ || suspended_) return in;
    wint_t wc = 0;
    int got;
    // Everything waiting at once, so that an ESC and what follows it are seen together. Bounded so that
    // a flood of input cannot hold the caller up.
    while (in.batch.size() < READ_BATCH && (got = wget_wch(stdscr, &wc)) != ERR) {
        if (got == KEY_CODE_YES) {
            if (wc == KEY_RESIZE) in.resized = true;
            else in.batch.push_back(term_key(int(wc)));
        } else {
            in.batch.push_back(term_char(int(wc)));
        }
    }
    if (in.batch.empty() && !in.resized) {
        // Readable and nothing read: the terminal hung up (its SIGHUP is on the way).
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) in.hung_up = true;
    }
    if (take_resize()) in.resized = true;
    if (in.resized) {
        shown_valid_ = false;
        clear_first_ = true;
    }
    return in;
}

int PageTerminal::page_row(int r, int lines) const {
    if (r < 0 || r >= lines) return -1;
    if (lines >= pc::SCREEN_ROWS) return r;
    // The status line's rows at the bottom, the window's rows from first_row_ above them.
    int window = lines - 2;
    if (window <= 0) return pc::SCREEN_ROWS - lines + r;
    return r < window ? first_row_ + r : WINDOW_ROWS + (r - window);
}

void PageTerminal::draw(const pc::Cell (&cells)[pc::SCREEN_ROWS][pc::SCREEN_COLS], int cursor_row, int cursor_col,
                        bool full) {
    if (!open_ || suspended_) return;
    if (take_resize()) full = true;
    if (full) shown_valid_ = false;
    int lines = LINES < pc::SCREEN_ROWS ? LINES : pc::SCREEN_ROWS;
    int cols = COLS < pc::SCREEN_COLS ? COLS : pc::SCREEN_COLS;
    if (lines <= 0 || cols <= 0) return;
    bool small = LINES < pc::SCREEN_ROWS || COLS < pc::SCREEN_COLS;
    uint64_t now = monotonic_ns();
    if (small && !noted_) {
        noted_ = true;
        note_until_ = now + NOTE_NS;
    }
    if (note_until_ && now >= note_until_) {
        note_until_ = 0;
        clear_first_ = true; // the note may stand below the page, on a tall but narrow terminal
    }
    if (clear_first_) {
        shown_valid_ = false;
        out_ += attribute(0x00);
        term_attr_ = 0x00;
        out_ += clear_;
        term_row_ = term_col_ = 0;
        clear_first_ = false;
        // A terminal that clears in its own colours gets the rest of a larger screen as black blanks.
        if (!erases_in_colour_) {
            for (int r = 0; r < LINES; ++r)
                for (int c = r < pc::SCREEN_ROWS ? pc::SCREEN_COLS : 0; c < COLS; ++c)
                    put_cell(r, c, pc::Cell{' ', 0x00});
        }
    }

    // Which output window rows a short terminal shows: they move only as far as the cursor's row needs.
    int window = lines - 2;
    if (lines < pc::SCREEN_ROWS && window > 0) {
        if (cursor_row < WINDOW_ROWS) {
            if (cursor_row < first_row_) first_row_ = cursor_row;
            else if (cursor_row >= first_row_ + window) first_row_ = cursor_row - window + 1;
        }
        if (first_row_ > WINDOW_ROWS - window) first_row_ = WINDOW_ROWS - window;
        if (first_row_ < 0) first_row_ = 0;
    } else {
        first_row_ = 0;
    }

    for (int r = 0; r < lines; ++r) {
        if (note_until_ && r == LINES - 1) continue;
        int pr = page_row(r, lines);
        if (pr < 0) continue;
        if (shown_valid_ && row_unchanged(shown_[size_t(r)].data(), cells[pr], cols)) continue;
        for (int c = 0; c < cols; ++c) {
            pc::Cell cell = cells[pr][c];
            if (shown_valid_ && same(shown_[size_t(r)][size_t(c)], cell)) continue;
            // A few unchanged cells just before, in the attribute the terminal has, are written again
            // rather than stepped over.
            if (r == term_row_ && c > term_col_ && c - term_col_ <= SHORT_GAP) {
                bool plain = true;
                for (int g = term_col_; g < c; ++g) plain = plain && cells[pr][g].attr == term_attr_;
                if (plain)
                    for (int g = term_col_; g < c; ++g) put_cell(r, g, cells[pr][g]);
            }
            put_cell(r, c, cell);
            shown_[size_t(r)][size_t(c)] = cell;
        }
    }
    if (note_until_) {
        // Where row 25 goes, for a few seconds: how to see all of the page.
        char note[128];
        std::snprintf(note, sizeof note, " This terminal is %dx%d: 80x25 shows the whole page.", COLS, LINES);
        pc::Cell blank{' ', 0x70};
        for (int c = 0; c < cols; ++c) {
            pc::Cell cell = blank;
            if (size_t(c) < std::strlen(note)) cell.ch = uint8_t(note[c]);
            put_cell(LINES - 1, c, cell);
            if (LINES - 1 < pc::SCREEN_ROWS)
                shown_[size_t(LINES - 1)][size_t(c)] = {0, 0}; // drawn again once the note goes
        }
    }
    shown_valid_ = true;
    int cr = -1;
    for (int r = 0; r < lines; ++r)
        if (page_row(r, lines) == cursor_row) cr = r;
    if (cr < 0) cr = lines - 1;
    int cc = cursor_col < cols ? cursor_col : cols - 1;
    if (cc >= 0 && (cr != term_row_ || cc != term_col_)) move_cursor(cr, cc);
    if (!out_.empty()) send_output();
}

} // namespace host
