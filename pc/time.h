// Machine time: nanoseconds since the machine was switched on, on a virtual or a real clock.
#pragma once

#include <cstdint>

namespace pc {

using Time = uint64_t;
constexpr Time NEVER = ~Time(0);
constexpr Time NS_PER_MS = 1000000;
constexpr Time NS_PER_SECOND = 1000000000;

// Local date and time of day, as DOS reports them.
struct DateTime {
    int year = 1980, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0, hundredths = 0;
    int weekday = 2; // 0 Sunday; 1 January 1980 was a Tuesday
};

} // namespace pc
