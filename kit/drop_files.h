// Drop files for tests, the bench and the test kit: a DOOR.SYS and a 128-byte PCBOARD.SYS record of the
// current layout, each filled with a remote caller on COM1 at 38400 with ANSI, every field settable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace harness {

// A DOOR.SYS by its lines, counted from 1; the 31 lines of the short layout to start with.
class DoorSys {
public:
    DoorSys()
        : lines_{"COM1:",    "38400",      "8",       "1",        "38400",    "Y",        "N",   "N",
                 "N",        "JOHN SMITH", "ANYTOWN", "555-0100", "555-0101", "PASSWORD", "100", "5",
                 "01/01/93", "3600",       "60",      "GR",       "23",       "N",        "1",   "1",
                 "12/31/99", "1",          "Z",       "0",        "0",        "0",        "9999"} {}

    // Line n set to text; a line beyond the last makes the lines between it empty.
    DoorSys &set(size_t n, const std::string &text) {
        if (n == 0) return *this;
        if (lines_.size() < n) lines_.resize(n);
        lines_[n - 1] = text;
        return *this;
    }
    // Each line after the last.
    DoorSys &add(const std::string &text) { return set(lines_.size() + 1, text); }
    const std::string &line(size_t n) const { return lines_.at(n - 1); }
    size_t size() const { return lines_.size(); }

    // The file: each line ended by CR LF.
    std::string text() const {
        std::string s;
        for (const std::string &l : lines_) s += l + "\r\n";
        return s;
    }

private:
    std::vector<std::string> lines_;
};

// A PCBOARD.SYS record by byte offset. Self is the type put and word give back, so that a test's own record
// type keeps its chain of calls.
template <class Self> class BasicPcboardSys {
public:
    std::string bytes = std::string(128, ' ');

    BasicPcboardSys() {
        field(0, "-1 0 0 0 ", 9); // display on, printer, page bell, alarm off, no sysop flag
        field(9, "-1", 2);        // an error-correcting connection
        field(11, "Y", 1);
        field(13, "38400", 5);
        field(18, "38400", 5);
        word(23, 1); // the caller's record number
        field(25, "JOHN", 15);
        field(40, "PASSWORD", 12);
        word(52, 600);
        word(54, 0);
        field(56, "10:00", 5);
        word(61, 60);
        word(63, 1024);
        put(65, std::string(11, '\0')); // conference, joined and scanned bitmaps
        word(76, 0);
        word(78, 0);
        field(80, "", 4);
        field(84, "JOHN SMITH", 25);
        word(109, 60);
        bytes[111] = 1;
        field(112, "00:00", 5);
        field(117, " 0 0", 4); // no event
        put(121, std::string(4, '\0'));
        field(125, "1", 1);
    }

    // The bytes of s at offset at, as they are.
    Self &put(size_t at, const std::string &s) {
        bytes.replace(at, s.size(), s);
        return self();
    }
    // Text at offset at, cut or filled with spaces to width.
    Self &field(size_t at, const std::string &text, size_t width) {
        return put(at, (text + std::string(width, ' ')).substr(0, width));
    }
    // A 16-bit number, low byte first.
    Self &word(size_t at, int value) {
        bytes[at] = char(value & 0xFF);
        bytes[at + 1] = char((unsigned(value) >> 8) & 0xFF);
        return self();
    }

private:
    Self &self() { return static_cast<Self &>(*this); }
};

class PcboardSys : public BasicPcboardSys<PcboardSys> {};

} // namespace harness
