// A call started by door_init from a drop file at 14:05:09 on 02/03/93, with the status line as the
// sysop sees it: the 80 cells of a row and their attributes, and keys pressed at the local keyboard.
#pragma once

#include <cstdio>
#include <string>

#include "door/sysop/sysop.h"
#include "tests/door/door_fixture.h"
#include "tests/door/fixtures/caller_fixture.h"

namespace sysop_test {

using door_unit::minutes;
using door_unit::ms;
using door_unit::seconds;

inline pc::MachineConfig sysop_config(pc::UartModel uart = pc::UartModel::U16550A) {
    pc::MachineConfig c = door_unit::at_time(14, 5, 9);
    c.uart[0] = uart;
    return c;
}

// The text blank-padded (or cut) to n columns.
inline std::string pad(const std::string &text, size_t n) {
    std::string s = text.substr(0, n);
    s.resize(n, ' ');
    return s;
}

// Attributes as letters: c 11 (the node field), b 112 (the bar), ! 240 (blinking), . 7, ? others.
inline char attr_letter(uint8_t a) {
    switch (a) {
    case 11: return 'c';
    case 112: return 'b';
    case 240: return '!';
    case 7: return '.';
    default: return '?';
    }
}

class SysopCall : public door_unit::DoorCall {
protected:
    explicit SysopCall(const pc::MachineConfig &config = sysop_config()) : DoorCall(config) {}

    // door_init on the drop file written under name; keys typed before it are read by its prompts.
    void start(const std::string &name, const std::string &bytes) {
        door_unit::write_file(name, bytes);
        std::snprintf(path_, sizeof path_, "%s", name.c_str());
        ASSERT_EQ(exit_code_of([&] { door_init(path_, nullptr, nullptr); }), -1) << harness::page_text(m);
    }
    // The 80 cells of a row (1-based) as text, and their attributes as letters.
    std::string cells(int row) const {
        std::string s;
        for (int c = 0; c < pc::SCREEN_COLS; ++c) s += char(m.video.cells[row - 1][c].ch);
        return s;
    }
    std::string attrs(int row) const {
        std::string s;
        for (int c = 0; c < pc::SCREEN_COLS; ++c) s += attr_letter(m.video.cells[row - 1][c].attr);
        return s;
    }
    // A key at the local keyboard, taken by one poll: what the poll reported.
    int16_t press(uint16_t key) {
        m.keyboard.push(key);
        return kbd_poll();
    }
    uint8_t image(int at) const { return caller_info.drop_image[at]; }

    char path_[64];
};

} // namespace sysop_test
