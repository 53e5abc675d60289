// The caller's time on the MS-DOS clock: minutes elapsed across the hour and midnight, the moment the
// time runs out, the cut before a BBS event, the older PCBOARD.SYS layout, and the date and time texts.

#include "tests/door/door_fixture.h"

namespace door_unit {
namespace {

// One machine per case, started at the case's clock time.
struct Clock {
    explicit Clock(const pc::MachineConfig &config) : m(config) {
        door_reset_state();
        caller_info.display_on = 1;
        m.set_time_limit(minutes(3 * 24 * 60));
    }
    void wait(pc::Time t) { m.delay(t); }
    pc::Machine m;
};

class TimeOnTheLine : public DoorCall {
protected:
    TimeOnTheLine() { remote_call(); }
};

struct ClockCase {
    int hour, minute, second;
    pc::Time later;
    int16_t elapsed;
};

TEST(Time, ElapsedCountsClockMinuteBoundaries) {
    const ClockCase cases[] = {
        {23, 58, 30, minutes(2) + seconds(35), 3}, // across midnight
        {10, 59, 59, seconds(1), 1},               // one boundary passed a second later
        {10, 0, 0, seconds(59), 0},
        {10, 0, 0, minutes(24 * 60 + 5), 5}, // a run longer than a day wraps around
        {0, 0, 0, minutes(1439), 1439},
    };
    for (const auto &c : cases) {
        Clock k(at_time(c.hour, c.minute, c.second));
        time_stamp_start();
        k.wait(c.later);
        EXPECT_EQ(time_elapsed(), c.elapsed) << c.hour << ":" << c.minute << ":" << c.second;
    }
}

struct ExpiryCase {
    int second;
    int16_t minutes_left;
    int16_t adjust;
    pc::Time later;
    int16_t expired;
};

TEST(Time, TimeRunsOutOnceTheBalanceIsBelowZero) {
    const ExpiryCase cases[] = {
        {0, 10, 0, minutes(10), 0}, {0, 10, 0, minutes(11), 1},
        {30, 0, 0, seconds(29), 0},                             // no minutes left: still there until the minute changes
        {30, 0, 0, seconds(30), 1}, {0, 10, 5, minutes(15), 0}, // minutes given during the call count
        {0, 10, -3, minutes(8), 1},
    };
    for (const auto &c : cases) {
        Clock k(at_time(10, 0, c.second));
        caller_info.minutes_left_at_start = c.minutes_left;
        time_stamp_start();
        time_adjust = c.adjust;
        k.wait(c.later);
        time_check();
        EXPECT_EQ(time_expired, c.expired) << c.minutes_left << " left, adjust " << c.adjust;
        EXPECT_EQ(call_ending, c.expired);
    }
}

TEST(Time, CheckKeepsTheMinutesLeftCurrentInTheNewerPcboardImageOnly) {
    for (drop_format_t format : {drop_pcboard, drop_pcboard_old, drop_doorsys}) {
        Clock k(at_time(10, 0, 0));
        uint8_t image[PCBOARD_IMAGE_SIZE] = {};
        image[109] = 0xAA;
        image[110] = 0xBB;
        caller_info.drop_image = image;
        caller_info.drop_image_length = 128;
        caller_info.drop_format = format;
        caller_info.minutes_left_at_start = 2;
        time_stamp_start();
        k.wait(minutes(5));
        time_check();
        if (format == drop_pcboard) {
            EXPECT_EQ(image[109], 0xFD); // -3
            EXPECT_EQ(image[110], 0xFF);
        } else {
            EXPECT_EQ(image[109], 0xAA);
            EXPECT_EQ(image[110], 0xBB);
        }
        caller_info.drop_image = nullptr;
    }
}

struct EventCase {
    int hour, minute;
    const char *event;
    bool active, slides;
    drop_format_t format;
    int16_t minutes_left;
    int16_t left_after;
    bool warned;
};

TEST(Time, EventCutsTheTimeOfANewerPcboardCaller) {
    const EventCase cases[] = {
        {11, 30, "12:00", true, false, drop_pcboard, 60, 30, true},
        {11, 30, "12:00", true, true, drop_pcboard, 60, 60, false},  // the event waits for the caller
        {11, 30, "12:00", true, false, drop_pcboard, 25, 25, false}, // the call ends first anyway
        {11, 30, "12:00", false, false, drop_pcboard, 60, 60, false},
        {12, 0, "12:00", true, false, drop_pcboard, 60, 0, true},
        {11, 30, "11:00", true, false, drop_pcboard, 60, 60, false}, // past: tomorrow's
        {11, 30, "11:00", true, false, drop_pcboard, 1500, 1410, true},
        {11, 30, "12:00", true, false, drop_pcboard_old, 60, 60, false},
        {11, 30, "12:00", true, false, drop_doorsys, 60, 60, false},
    };
    for (const auto &c : cases) {
        Clock k(at_time(c.hour, c.minute, 0));
        caller_info.ansi_on = 1;
        caller_info.drop_format = c.format;
        std::snprintf(caller_info.event_time, sizeof caller_info.event_time, "%s", c.event);
        caller_info.event_active = c.active;
        caller_info.event_slides = c.slides;
        caller_info.minutes_left_at_start = c.minutes_left;
        time_stamp_start();
        time_event_cut();
        std::string what = std::string(c.event) + " with " + std::to_string(c.minutes_left) + " left";
        EXPECT_EQ(caller_info.minutes_left_at_start, c.left_after) << what;
        EXPECT_EQ(harness::page_row(k.m, 1), c.warned ? "Warning, Time adjusted due to upcoming event!" : "") << what;
        if (c.warned) {
            EXPECT_EQ(harness::page_attr(k.m, 1, 0), 12);
        }
    }
}

TEST(Time, AllTimeCutAtTheEventMinuteRunsOutAtTheNextMinute) {
    Clock k(at_time(12, 0, 0));
    caller_info.drop_format = drop_pcboard;
    std::snprintf(caller_info.event_time, sizeof caller_info.event_time, "12:00");
    caller_info.event_active = 1;
    caller_info.minutes_left_at_start = 45;
    time_stamp_start();
    time_event_cut();
    k.wait(seconds(59));
    time_check();
    EXPECT_EQ(time_expired, 0);
    k.wait(seconds(1));
    time_check();
    EXPECT_EQ(time_expired, 1);
}

TEST(Time, OlderPcboardLayoutReckonsTheTimeLeftFromTheLogon) {
    Clock k(at_time(0, 10, 0));
    caller_info.drop_format = drop_pcboard_old;
    caller_info.time_limit = 60;
    std::snprintf(caller_info.logon_time, sizeof caller_info.logon_time, "23:50");
    time_stamp_start();
    time_old_layout_left();
    EXPECT_EQ(caller_info.minutes_left_at_start, 40);
}

TEST(Time, AddedMinutesAreCappedAtTheEvent) {
    Clock k(at_time(11, 30, 0));
    caller_info.drop_format = drop_pcboard;
    std::snprintf(caller_info.event_time, sizeof caller_info.event_time, "13:00");
    caller_info.event_active = 1;
    caller_info.minutes_left_at_start = 60;
    time_stamp_start();
    time_add_minutes(20);
    EXPECT_EQ(time_adjust, 20);
    time_add_minutes(10); // up to the event exactly: 60 + 30 = the 90 minutes to 13:00
    EXPECT_EQ(time_adjust, 30);
    EXPECT_EQ(harness::page_row(k.m, 1), "");
    time_add_minutes(25);
    EXPECT_EQ(time_adjust, 30);
    EXPECT_EQ(harness::page_row(k.m, 1), "Warning, Time adjusted due to upcoming event!");

    // An event that waits for the caller caps nothing.
    caller_info.event_slides = 1;
    time_add_minutes(15);
    EXPECT_EQ(time_adjust, 45);

    caller_info.drop_format = drop_doorsys;
    time_add_minutes(5);
    EXPECT_EQ(time_adjust, 45);
}

TEST(Time, UsedAndLeftTextInItsColours) {
    Clock k(at_time(10, 0, 0));
    caller_info.ansi_on = 1;
    caller_info.minutes_left_at_start = 30;
    caller_info.time_used_today = 12;
    time_stamp_start();
    k.wait(minutes(5));
    // Nothing is open to the caller here; the local console shows the text through DOS.
    time_used_left_text();
    EXPECT_EQ(harness::page_row(k.m, 0), "(17 used, 25 left)");
    EXPECT_EQ(harness::page_attr(k.m, 0, 0), 0x0E);
    EXPECT_EQ(harness::page_attr(k.m, 0, 1), 0x0A);
    EXPECT_EQ(harness::page_attr(k.m, 0, 10), 0x0C);
    EXPECT_EQ(harness::page_attr(k.m, 0, 17), 0x0E);
}

// The same text as the caller receives it: colour sequences only for a caller with ANSI.
TEST_F(TimeOnTheLine, UsedAndLeftTextReachesTheCallerInColourOnlyWithAnsi) {
    const std::pair<bool, std::string> cases[] = {
        {true, "\x1b[1;33;40m(\x1b[1;32;40m12 used, \x1b[1;31;40m30 left\x1b[1;33;40m) "},
        {false, "(12 used, 30 left) "},
    };
    caller_info.minutes_left_at_start = 30;
    caller_info.time_used_today = 12;
    time_stamp_start();
    for (const auto &[ansi, bytes] : cases) {
        caller_info.ansi_on = ansi ? 1 : 0;
        time_used_left_text();
        EXPECT_EQ(sent(), bytes) << "ANSI " << ansi;
    }
    caller_info.ansi_on = 0;
    time_adjust = -33; // the sysop took more than was left
    time_used_left_text();
    EXPECT_EQ(sent(), "(12 used, -3 left) ");
}

struct DateCase {
    int year, month, day;
    const char *text;
};

TEST(Time, DateTextIsMonthDayAndTwoDigitYear) {
    const DateCase cases[] = {
        {1993, 2, 3, "02/03/93"}, {2004, 10, 9, "10/09/04"},  {1999, 12, 31, "12/31/99"},
        {2000, 1, 1, "01/01/00"}, {2099, 12, 31, "12/31/99"}, {2100, 3, 4, "03/04/00"},
    };
    for (const auto &c : cases) {
        Clock k(at_time(9, 5, 7, c.year, c.month, c.day));
        char buffer[9];
        date_text(buffer);
        EXPECT_STREQ(buffer, c.text);
        time_text(buffer);
        EXPECT_STREQ(buffer, "09:05:07");
    }
}

TEST(Time, StartStampRecordsDateAndTime) {
    Clock k(at_time(23, 59, 58, 2026, 7, 14));
    time_stamp_start();
    EXPECT_STREQ(start_date, "07/14/26");
    EXPECT_STREQ(start_time, "23:59:58");
    EXPECT_STREQ(clock_text, "23:59:58");
}

TEST(Time, TextToMinutesReadsHoursAndMinutesAsDecimalPairs) {
    EXPECT_EQ(text_to_minutes("08:30"), 510);
    EXPECT_EQ(text_to_minutes("23:59:59"), 1439);
    EXPECT_EQ(text_to_minutes("12.15"), 735); // the separator is not looked at
    EXPECT_EQ(text_to_minutes(" 8:05"), 485);
    EXPECT_EQ(text_to_minutes("1x:3y"), 63);
    EXPECT_EQ(text_to_minutes(""), 0); // no event time reads as midnight
    EXPECT_EQ(text_to_minutes("7"), 420);
}

} // namespace
} // namespace door_unit
