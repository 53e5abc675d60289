// A call on COM1 of a fresh machine: a scripted caller's modem on the port, a scripted sysop at the
// keyboard, the library's state at its start values and the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "door/caller/caller.h"
#include "door/lifecycle/flags.h"
#include "door/lifecycle/reset.h"
#include "door/serial/serial.h"
#include "kit/harness.h"

namespace serial_test {

using harness::minutes;
using harness::ms;
using harness::seconds;

constexpr uint16_t COM1 = 0x3F8;
constexpr uint16_t RBR = COM1, THR = COM1, IER = COM1 + 1, IIR = COM1 + 2, FCR = COM1 + 2, LCR = COM1 + 3,
                   MCR = COM1 + 4, LSR = COM1 + 5, MSR = COM1 + 6;
constexpr uint8_t IRQ4_BIT = 0x10;

inline pc::MachineConfig with_uart(pc::UartModel model) {
    pc::MachineConfig c;
    c.uart = {model, model, model, model};
    return c;
}

// Long byte strings compared with a short report: the lengths and the first difference.
inline ::testing::AssertionResult same_bytes(const std::string &got, const std::string &want) {
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    if (i == got.size() && i == want.size()) return ::testing::AssertionSuccess();
    auto at = [](const std::string &s, size_t k) {
        return k < s.size() ? std::to_string(uint8_t(s[k])) : std::string("end");
    };
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                         << "; first difference at " << i << ": " << at(got, i) << " vs "
                                         << at(want, i);
}

class SerialCall : public ::testing::Test {
protected:
    explicit SerialCall(const pc::MachineConfig &config = {}) : m(config) {
        door_reset_state();
        m.uart(0)->attach(&line);
        m.set_time_limit(minutes(20));
    }

    // Opens COM1 as door_init does for a remote call.
    void open_com1() {
        caller_info.local_mode = 0;
        caller_info.port_number = 1;
        com_open(1);
    }
    // The main flow waiting: interrupts are served while virtual time passes.
    void wait(pc::Time t) { m.delay(t); }
    uint32_t bios_ticks() const { return m.keyboard.tick_count; }
    // A moment from now, for modem-line changes that the UART is to notice by itself.
    pc::Time soon() { return m.now() + harness::us(1); }

    harness::ScriptedLine line; // outlives the machine, which detaches it
    pc::Machine m;
    harness::ScriptedKeyboard keys{m};
};

} // namespace serial_test
