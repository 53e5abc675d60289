// A call on a fresh machine for the door's own layers: a scripted caller's modem on COM1, a scripted
// sysop at the keyboard, the library at its start values, the virtual clock, and a scratch directory
// as the current directory for the files a test writes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "door/door.h"
#include "door/lifecycle/reset.h"
#include "door/serial/serial.h"
#include "kit/drop_files.h"
#include "kit/harness.h"
#include "kit/scratch_folder.h"
#include "pc/machine.h"

// The library's own tests: a namespace of their own, apart from the installed test kit's door_test.
namespace door_unit {

using harness::minutes;
using harness::ms;
using harness::seconds;

// The current directory for one test, removed afterwards.
class ScratchDir {
public:
    const std::filesystem::path &path() const { return folder_.path(); }

private:
    harness::ScratchFolder folder_{"vorasin-door"};
    harness::InFolder in_{folder_.path()};
};

inline void write_file(const std::string &name, const std::string &bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
}

inline std::string read_file(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline pc::MachineConfig at_time(int hour, int minute, int second, int year = 1993, int month = 2, int day = 3) {
    pc::MachineConfig c;
    c.start = pc::DateTime{year, month, day, hour, minute, second, 0, 3};
    return c;
}

// A 128-byte PCBOARD.SYS record of the current layout for a remote caller on COM1, user 5 at 2400 bps.
struct PcboardRecord : harness::BasicPcboardSys<PcboardRecord> {
    PcboardRecord() {
        put(9, " 0");
        field(18, "2400", 5);
        word(23, 5);
        field(40, "SECRET", 12);
        field(66, "", 12);
        put(80, ".ENG");
        put(112, "12:00");
        field(121, "", 4);
    }
    PcboardRecord &local() { return put(18, "Local").put(125, "0"); }
    PcboardRecord &event(const std::string &hhmm, bool active, bool slides) {
        return put(112, hhmm).put(117, active ? "-1" : " 0").put(119, slides ? "-1" : " 0");
    }
};

// A DOOR.SYS of the short form (31 lines); the port line COM0: makes a local call.
inline std::string door_sys(const std::string &port = "COM0:", const std::string &name = "JOHN SMITH",
                            const std::string &minutes_left = "60") {
    return harness::DoorSys()
        .set(1, port)
        .set(2, "2400")
        .set(10, name)
        .set(11, "CITY")
        .set(12, "555")
        .set(13, "555")
        .set(14, "SECRET")
        .set(19, minutes_left)
        .set(23, "1,2")
        .set(26, "5")
        .text();
}

inline int16_t word_at(const std::string &bytes, size_t at) {
    return int16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
}

class DoorCall : public ::testing::Test {
protected:
    explicit DoorCall(const pc::MachineConfig &config = {}) : m(config) {
        door_reset_state();
        m.uart(0)->attach(&line);
        m.set_time_limit(minutes(24 * 60));
    }

    // The port and the hooks as door_init leaves them for a remote caller on COM1.
    void remote_call(bool ansi = true) {
        caller_info.display_on = 1;
        caller_info.ansi_on = ansi ? 1 : 0;
        caller_info.local_mode = 0;
        caller_info.port_number = 1;
        com_open(1);
    }
    // A caller at the BBS's own keyboard: no port, but the monitor and the hooks.
    void local_call(bool ansi = true) {
        caller_info.display_on = 1;
        caller_info.ansi_on = ansi ? 1 : 0;
        caller_info.local_mode = 1;
        caller_info.port_number = 0;
        com_open(0);
    }
    // Everything queued for the caller, once it has left the UART; the bytes are taken.
    std::string sent() {
        for (int i = 0; i < 1000 && com_port.tx_count != 0; ++i) m.delay(ms(5));
        m.delay(ms(5));
        std::string s = line.received;
        line.received.clear();
        return s;
    }
    std::string row(int r) const { return harness::page_row(m, r); }
    uint8_t attr(int r, int c) const { return harness::page_attr(m, r, c); }

    // Runs f and gives the errorlevel with which it ended the program, or -1 when it returned.
    template <class F> int exit_code_of(F f) {
        try {
            f();
        } catch (const pc::ProgramExit &e) {
            return e.code;
        }
        return -1;
    }

    ScratchDir dir;
    harness::ScriptedLine line; // outlives the machine, which detaches it
    pc::Machine m;
    harness::ScriptedKeyboard keys{m};
};

} // namespace door_unit
