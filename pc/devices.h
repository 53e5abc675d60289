// What a device model offers the machine core: registers on the port bus, and events in time.
#pragma once

#include <poll.h>

#include <cstdint>
#include <vector>

#include "pc/time.h"

namespace pc {

class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual uint8_t io_read(uint16_t port) = 0;
    virtual void io_write(uint16_t port, uint8_t value) = 0;
};

// A device whose state moves with time or with the host. The core calls advance() whenever machine time
// reaches next_event(), and before any register access, so a model only computes state lazily.
class TimedDevice {
public:
    virtual ~TimedDevice() = default;
    // The earliest machine time at which the device needs advance(), or NEVER.
    virtual Time next_event() = 0;
    // The earliest event that an idle machine must wake for: one that may change what the program
    // sees. Events before it that change nothing visible (the fall of a pulse) are still served in
    // order whenever time passes them.
    virtual Time next_wake() { return next_event(); }
    // Where a device whose next_event() is only a time it keeps holds that time, or nullptr: the machine
    // then reads it there after every register access instead of calling next_event(). Asked again
    // whenever the machine reschedules.
    virtual const Time *next_event_at() const { return nullptr; }
    // Bring the device's state up to machine time now.
    virtual void advance(Time now) = 0;
    // True when next_event() can change without a call from the machine: a far end that a script or the
    // host drives. The machine keeps the answer of other devices until it calls them again, and asks
    // these at every look.
    virtual bool driven_from_outside() const { return false; }
    // Host descriptors to wait on while the machine idles on the real clock.
    virtual void add_pollfds(std::vector<pollfd> &) {}
    // Serve host descriptors without blocking (after a poll, or now and then while busy).
    virtual void host_io() {}
};

} // namespace pc
