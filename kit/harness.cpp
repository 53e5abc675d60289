/*
 * Plays test scripts against the machine's virtual clock. Bytes, modem signals and keys wait in
 * lists kept in time order, so the readers can work from the front and stop early. The next_event
 * methods name the time at which something falls due; receive, modem_status and advance then hand
 * over what the clock has reached. What the program does in return gathers in public records, or
 * is read from the video cells as text.
 */
#include "kit/harness.h"

#include <cstdio>

namespace harness {

ScriptedLine::ScriptedLine() { signals_.push_back({0, uint8_t(pc::LINE_DCD | pc::LINE_DSR | pc::LINE_CTS)}); }

void ScriptedLine::send_at(Time t, const std::string &bytes) {
    // A time earlier than the last queued byte's is moved up to it, because receive looks only at
    // the front: after bytes at 500, a send at 0 also arrives at 500.
    if (!input_.empty() && input_.back().at > t) t = input_.back().at;
    for (char c : bytes) input_.push_back({t, uint8_t(c)});
}

uint8_t ScriptedLine::signals_after(Time t) const {
    uint8_t bits = 0;
    for (const auto &s : signals_)
        if (s.at <= t) bits = s.bits;
    return bits;
}

// Each entry holds the whole set of bits, so one inserted before others leaves theirs as they were
// scripted.
void ScriptedLine::signals_at(Time t, uint8_t bits) {
    // Keep the script in time order; a later entry at the same time wins.
    auto it = signals_.begin();
    while (it != signals_.end() && it->at <= t) ++it;
    signals_.insert(it, {t, bits});
    // next_event looks only for changes later than now, so one scripted for a time already reached
    // needs this flag until modem_status reads the lines.
    if (pc::Machine::exists() && t <= pc::Machine::current().now()) unseen_change_ = true;
}

uint8_t ScriptedLine::modem_status() {
    unseen_change_ = false;
    return signals_after(pc::Machine::current().now());
}

void ScriptedLine::set_modem_control(bool dtr_on, bool rts_on) {
    // The empty-history test records the first call even when it matches the initial off state.
    if (dtr_on == dtr && rts_on == rts && !control_history.empty()) return;
    dtr = dtr_on;
    rts = rts_on;
    control_history.push_back({pc::Machine::exists() ? pc::Machine::current().now() : 0, dtr, rts});
}

int ScriptedLine::receive(Time now) {
    if (input_.empty() || input_.front().at > now) return -1;
    uint8_t b = input_.front().value;
    input_.pop_front();
    return b;
}

void ScriptedLine::send(uint8_t byte) {
    received.push_back(char(byte));
    received_at.push_back(pc::Machine::current().now());
}

Time ScriptedLine::next_event(Time now) {
    Time best = unseen_change_ ? now : pc::NEVER;
    if (!input_.empty() && input_.front().at < best) best = input_.front().at > now ? input_.front().at : now;
    for (const auto &s : signals_)
        if (s.at > now && s.at < best) {
            best = s.at;
            break;
        }
    return best;
}

ScriptedKeyboard::ScriptedKeyboard(pc::Machine &m) : m_(m) { m_.set_console(this); }
ScriptedKeyboard::~ScriptedKeyboard() {
    // A console installed since then stays in place.
    if (m_.console() == this) m_.set_console(nullptr);
}

void ScriptedKeyboard::key_at(Time t, uint16_t key) {
    auto it = keys_.begin();
    while (it != keys_.end() && it->first <= t) ++it;
    keys_.insert(it, {t, key});
}

void ScriptedKeyboard::type_at(Time t, const std::string &text, Time step) {
    for (char c : text) {
        key_at(t, ascii_key(c));
        t += step;
    }
}

Time ScriptedKeyboard::next_event() { return keys_.empty() ? pc::NEVER : keys_.front().first; }

void ScriptedKeyboard::advance(Time now) {
    while (!keys_.empty() && keys_.front().first <= now) {
        m_.keyboard.push(keys_.front().second);
        keys_.pop_front();
    }
}

uint16_t ascii_key(char ch) {
    // US layout scan codes for the printable characters, rows as on the keyboard.
    static const char *rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
    static const char *shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "|ZXCVBNM<>?"};
    static const uint8_t first_scan[] = {0x02, 0x10, 0x1E, 0x2B};
    uint8_t c = uint8_t(ch);
    switch (c) {
    case '\r': return KEY_ENTER;
    case 27: return KEY_ESC;
    case 8: return KEY_BACKSPACE;
    case '\t': return 0x0F09;
    case ' ': return 0x3920;
    default: break;
    }
    // Keys in a row have consecutive scan codes: 'c' is at index 3 of the last row, so 0x2B + 3 =
    // 0x2E. Both tables must match position by position.
    for (int r = 0; r < 4; ++r) {
        for (int i = 0; rows[r][i]; ++i) {
            if (rows[r][i] == ch || shifted[r][i] == ch) {
                uint8_t scan = uint8_t(first_scan[r] + i);
                if (r == 2 && ch == '`') scan = 0x29;
                if (r == 2 && ch == '~') scan = 0x29;
                return uint16_t(scan << 8 | c);
            }
        }
    }
    // Ctrl-C is 3: the scan code of 'c' with the character 3 gives 0x2E03.
    if (c >= 1 && c <= 26) return uint16_t(ascii_key(char('a' + c - 1)) & 0xFF00) | c; // Ctrl-letter
    return c;
}

PortTrace::PortTrace(pc::Machine &m, uint16_t first, uint16_t last) : m_(m), first_(first), last_(last) {
    // The hook holds this object's address, so the trace must not be moved or copied while
    // installed.
    m_.trace = [this](bool write, uint16_t port, uint8_t value) {
        if (port >= first_ && port <= last_) accesses.push_back({write, port, value});
    };
}

PortTrace::~PortTrace() { m_.trace = nullptr; }

std::string PortTrace::text() const {
    std::string out;
    char buf[32];
    for (const auto &a : accesses) {
        std::snprintf(buf, sizeof buf, "%c %03X %02X\n", a.write ? 'W' : 'R', a.port, a.value);
        out += buf;
    }
    return out;
}

std::string page_row(const pc::Machine &m, int row) {
    std::string s;
    for (int c = 0; c < pc::SCREEN_COLS; ++c) s.push_back(char(m.video.cells[row][c].ch));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Blank rows still give a newline, so line numbers match screen rows.
std::string page_text(const pc::Machine &m) {
    std::string s;
    for (int r = 0; r < pc::SCREEN_ROWS; ++r) {
        s += page_row(m, r);
        s += '\n';
    }
    return s;
}

uint8_t page_attr(const pc::Machine &m, int row, int col) { return m.video.cells[row][col].attr; }

} // namespace harness
