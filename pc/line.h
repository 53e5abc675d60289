// The far end of a COM port: what is plugged into the connector. A Line knows nothing of registers;
// the UART model knows nothing of sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/devices.h"

namespace pc {

// Modem inputs as the UART's MSR has them in its upper nibble.
constexpr uint8_t LINE_CTS = 0x10;
constexpr uint8_t LINE_DSR = 0x20;
constexpr uint8_t LINE_RI = 0x40;
constexpr uint8_t LINE_DCD = 0x80;

// What receive() gives for a character time spent on the wire with no byte for the port: what came in
// was for the line itself (a telnet command), and it costs the line's time like any byte.
constexpr int LINE_BUSY = -2;

class Line {
public:
    virtual ~Line() = default;

    // The far end's signals on the port's inputs (LINE_CTS | LINE_DSR | LINE_RI | LINE_DCD).
    virtual uint8_t modem_status() = 0;
    // The port's DTR and RTS outputs as the far end sees them.
    virtual void set_modem_control(bool dtr, bool rts) = 0;

    // A byte that has arrived by machine time now, or -1, or LINE_BUSY. Called when the receiver can
    // take one.
    virtual int receive(Time now) = 0;
    // Whether the far end has room for more: false is a modem with a full buffer, which holds CTS low
    // (the UART shows it so in the MSR). The UART never waits for it: a byte it shifts out is sent
    // anyway, and a line keeps a little room for the few bytes that are on their way as CTS falls.
    virtual bool can_send() { return true; }
    virtual void send(uint8_t byte) = 0;

    // True when bytes take the divisor's character time on the wire (modelled lines); false when they
    // move as fast as the host takes them (sockets, pipes, ptys).
    virtual bool paced() const { return true; }

    // When receive() or modem_status() will next change by itself (scripted lines), or NEVER.
    virtual Time next_event(Time /*now*/) { return NEVER; }
    // Bytes that the line holds for the receiver, taken in from the host (a host line's buffer, telnet
    // commands included); 0 for a line whose bytes come at times of its own.
    virtual size_t waiting() const { return 0; }
    // False for a line whose next_event() is always NEVER, whose bytes and signals change only in
    // host_io() or in calls from the UART: the machine then need not ask it at every look.
    virtual bool has_own_events() const { return true; }
    // Host side, served by the machine like a device's.
    virtual void add_pollfds(std::vector<pollfd> &) {}
    virtual void host_io() {}
};

// Nothing attached: no carrier, nothing received, everything sent is lost.
class NullLine : public Line {
public:
    uint8_t modem_status() override { return 0; }
    void set_modem_control(bool, bool) override {}
    int receive(Time) override { return -1; }
    void send(uint8_t) override {}
    bool has_own_events() const override { return false; }
};

} // namespace pc
