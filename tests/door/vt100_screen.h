// The caller's screen as a VT100-style terminal draws it (xterm, tmux, the Linux console): unlike a BBS
// terminal it does not home the cursor on ESC[2J, it wraps at the right margin only when the next
// character comes, and a form feed is a line feed. Enough of it for what the library sends: text, CR,
// LF, BS, and the CSI sequences J, K, H/f, A to D and m (colours are not kept).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace door_unit {

class Vt100Screen {
public:
    static constexpr int COLS = 80;

    explicit Vt100Screen(int rows = 25) : rows_(rows), cells_(size_t(rows), std::string(COLS, ' ')) {}

    void feed(const std::string &bytes) {
        for (char ch : bytes) put(static_cast<unsigned char>(ch));
    }
    // Row r (0-based) without its trailing blanks.
    std::string row(int r) const {
        std::string s = cells_[size_t(r)];
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
    int cursor_row() const { return row_; }

private:
    void put(unsigned char c) {
        if (state_ == ESCAPE) {
            state_ = c == '[' ? CSI : TEXT;
            params_.clear();
            return;
        }
        if (state_ == CSI) {
            if ((c >= '0' && c <= '9') || c == ';' || c == '?') {
                params_ += char(c);
                return;
            }
            state_ = TEXT;
            return control_sequence(c);
        }
        switch (c) {
        case 0x1b: state_ = ESCAPE; return;
        case '\r':
            col_ = 0;
            wrap_pending_ = false;
            return;
        case '\n':
        case '\f':
        case '\v': line_feed(); return;
        case '\b':
            if (col_ > 0) --col_;
            wrap_pending_ = false;
            return;
        default: break;
        }
        if (c < 0x20) return;
        if (wrap_pending_) {
            col_ = 0;
            line_feed();
            wrap_pending_ = false;
        }
        cells_[size_t(row_)][size_t(col_)] = char(c);
        if (col_ == COLS - 1) wrap_pending_ = true;
        else ++col_;
    }
    void line_feed() {
        wrap_pending_ = false;
        if (row_ < rows_ - 1) {
            ++row_;
            return;
        }
        cells_.erase(cells_.begin());
        cells_.push_back(std::string(COLS, ' '));
    }
    int param(size_t i, int fallback) const {
        std::vector<int> values{0};
        std::vector<bool> present{false};
        for (char ch : params_) {
            if (ch == ';') {
                values.push_back(0);
                present.push_back(false);
            } else if (ch >= '0' && ch <= '9') {
                values.back() = values.back() * 10 + (ch - '0');
                present.back() = true;
            }
        }
        return i < values.size() && present[i] && values[i] != 0 ? values[i] : fallback;
    }
    void control_sequence(unsigned char final) {
        wrap_pending_ = false;
        switch (final) {
        case 'J':
            if (param(0, 0) == 2) {
                for (auto &r : cells_) r.assign(COLS, ' ');
            } else if (param(0, 0) == 0) {
                cells_[size_t(row_)].replace(size_t(col_), std::string::npos, std::string(size_t(COLS - col_), ' '));
                for (int r = row_ + 1; r < rows_; ++r) cells_[size_t(r)].assign(COLS, ' ');
            }
            break;
        case 'K':
            cells_[size_t(row_)].replace(size_t(col_), std::string::npos, std::string(size_t(COLS - col_), ' '));
            break;
        case 'H':
        case 'f':
            row_ = std::min(param(0, 1), rows_) - 1;
            col_ = std::min(param(1, 1), COLS) - 1;
            break;
        case 'A': row_ = std::max(0, row_ - param(0, 1)); break;
        case 'B': row_ = std::min(rows_ - 1, row_ + param(0, 1)); break;
        case 'C': col_ = std::min(COLS - 1, col_ + param(0, 1)); break;
        case 'D': col_ = std::max(0, col_ - param(0, 1)); break;
        default: break; // m and the rest: no effect on the text
        }
    }

    enum State { TEXT, ESCAPE, CSI };
    int rows_;
    std::vector<std::string> cells_;
    int row_ = 0, col_ = 0;
    bool wrap_pending_ = false;
    State state_ = TEXT;
    std::string params_;
};

} // namespace door_unit
