// Two clocks behind one interface: virtual time that moves only when the program waits, and the host's.
#pragma once

#include <memory>

#include "pc/time.h"

namespace pc {

class Clock {
public:
    virtual ~Clock() = default;
    virtual bool is_virtual() const = 0;
    // Machine time now.
    virtual Time now() = 0;
    // Time moves on to t (never back). Real: the host's time moves by itself, and a jump adds to it, so that
    // a machine in a hurry skips its waits.
    virtual void jump_to(Time t) = 0;
    // Local date and time of day at machine time t.
    virtual DateTime local_time(Time t) = 0;
};

// Virtual time starting at a given local date and time.
std::unique_ptr<Clock> make_virtual_clock(const DateTime &start);
// The host's monotonic clock; dates and times from the host's wall clock and time zone.
std::unique_ptr<Clock> make_real_clock();

// The host's local date and time now.
DateTime host_local_time();

// "YYYY-MM-DDTHH:MM:SS" to a DateTime with its weekday; false when malformed or not a real date.
bool parse_date_time(const char *text, DateTime &out);

} // namespace pc
