#include "pc/clock.h"

#include <cstdio>
#include <ctime>

namespace pc {

namespace {

DateTime from_tm(const std::tm &tm, int hundredths) {
    DateTime d;
    d.year = tm.tm_year + 1900;
    d.month = tm.tm_mon + 1;
    d.day = tm.tm_mday;
    d.hour = tm.tm_hour;
    d.minute = tm.tm_min;
    d.second = tm.tm_sec;
    d.hundredths = hundredths;
    d.weekday = tm.tm_wday;
    return d;
}

class VirtualClock : public Clock {
public:
    explicit VirtualClock(const DateTime &start) {
        std::tm tm{};
        tm.tm_year = start.year - 1900;
        tm.tm_mon = start.month - 1;
        tm.tm_mday = start.day;
        tm.tm_hour = start.hour;
        tm.tm_min = start.minute;
        tm.tm_sec = start.second;
        // Calendar arithmetic in UTC: the virtual clock has no time zone and no daylight saving.
        epoch_ = timegm(&tm);
    }
    bool is_virtual() const override { return true; }
    Time now() override { return now_; }
    void jump_to(Time t) override {
        if (t > now_) now_ = t;
    }
    DateTime local_time(Time t) override {
        std::time_t secs = epoch_ + std::time_t(t / NS_PER_SECOND);
        std::tm tm{};
        gmtime_r(&secs, &tm);
        return from_tm(tm, int((t % NS_PER_SECOND) / 10000000));
    }

private:
    std::time_t epoch_ = 0;
    Time now_ = 0;
};

class RealClock : public Clock {
public:
    RealClock() { clock_gettime(CLOCK_MONOTONIC, &boot_); }
    bool is_virtual() const override { return false; }
    Time now() override {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return Time(ts.tv_sec - boot_.tv_sec) * NS_PER_SECOND + Time(ts.tv_nsec) - Time(boot_.tv_nsec) + skipped_;
    }
    void jump_to(Time t) override {
        Time n = now();
        if (t > n) skipped_ += t - n;
    }
    DateTime local_time(Time) override { return host_local_time(); }

private:
    timespec boot_{};
    Time skipped_ = 0;
};

} // namespace

std::unique_ptr<Clock> make_virtual_clock(const DateTime &start) { return std::make_unique<VirtualClock>(start); }
std::unique_ptr<Clock> make_real_clock() { return std::make_unique<RealClock>(); }

DateTime host_local_time() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    return from_tm(tm, int(ts.tv_nsec / 10000000));
}

bool parse_date_time(const char *text, DateTime &out) {
    int y, mo, d, h, mi, s, n = 0;
    if (std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) != 6 || text[n] != '\0')
        return false;
    if (y < 1980 || y > 2099 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return false;
    if (h < 0 || mi < 0 || s < 0) return false;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    std::time_t t = timegm(&tm);
    std::tm back{};
    gmtime_r(&t, &back);
    if (back.tm_mday != d || back.tm_mon != mo - 1) return false; // 31 February and the like
    out = from_tm(back, 0);
    return true;
}

} // namespace pc
