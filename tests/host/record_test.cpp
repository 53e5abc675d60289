// The record's lines: what a sysop greps for, and what a caller's name, a path or a command cannot break.

#include <gtest/gtest.h>

#include "host/record.h"

namespace {

TEST(RecordLine, FieldsQuotedSoThatNoValueBreaksTheLine) {
    struct Case {
        const char *what;
        host::RunRecord run;
        const char *line;
    } cases[] = {
        {"plain",
         {"1", "JANE DOE", "/bbs/node1/DOOR.SYS", "mydoor DOOR.SYS", "admitted; command ended with status 0", 0, 61250},
         "2026-12-25T04:00:00+00:00 pid=42 event=end folder=\"/srv/door\" node=\"1\" caller=\"JANE DOE\" "
         "drop=\"/bbs/node1/DOOR.SYS\" command=\"mydoor DOOR.SYS\" outcome=\"admitted; command ended with status 0\" "
         "status=0 duration=61.250\n"},
        {"quotes, backslashes and line ends",
         {"", "A \"B\" \\ C\r\nD", "x\ny", "", "refused", 1, 5},
         "2026-12-25T04:00:00+00:00 pid=42 event=end folder=\"/srv/door\" node=\"\" "
         "caller=\"A \\\"B\\\" \\\\ C\\x0D\\x0AD\" drop=\"x\\x0Ay\" command=\"\" outcome=\"refused\" status=1 "
         "duration=0.005\n"},
        {"the PC's characters in a name, a path's bytes as they are",
         {"2", "J\x81RGEN", "/bbs/\xc3\xa9.sys", "door '\xc3\xa9'", "refused", 1, 1000},
         "2026-12-25T04:00:00+00:00 pid=42 event=end folder=\"/srv/door\" node=\"2\" caller=\"J\xc3\xbcRGEN\" "
         "drop=\"/bbs/\xc3\xa9.sys\" command=\"door '\xc3\xa9'\" outcome=\"refused\" status=1 duration=1.000\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(host::record_line("2026-12-25T04:00:00+00:00", 42, "end", "/srv/door", host::end_fields(c.run)),
                  c.line)
            << c.what;
    host::RunRecord admitted{"1", "JANE DOE", "DOOR.SYS", "mydoor", "", 0, 0};
    EXPECT_EQ(
        host::record_line("T", 7, "admit", "/d\"x", host::caller_fields(admitted)),
        "T pid=7 event=admit folder=\"/d\\\"x\" node=\"1\" caller=\"JANE DOE\" drop=\"DOOR.SYS\" command=\"mydoor\"\n");
}

TEST(RecordLine, CommandWordsAsAShellTakesThemBack) {
    struct Case {
        std::vector<const char *> words;
        const char *text;
    } cases[] = {
        {{"mydoor", "/bbs/node1/DOOR.SYS", "--speed=38400"}, "mydoor /bbs/node1/DOOR.SYS --speed=38400"},
        {{"sh", "-c", "exit 3"}, "sh -c 'exit 3'"},
        {{"echo", "it's", ""}, "echo 'it'\\''s' ''"},
    };
    for (const Case &c : cases) {
        std::vector<char *> argv;
        for (const char *w : c.words) argv.push_back(const_cast<char *>(w));
        argv.push_back(nullptr);
        EXPECT_EQ(host::command_text(argv.data()), c.text);
    }
}

TEST(RecordLine, TimeIsLocalWithItsOffset) {
    setenv("TZ", "EST5", 1);
    tzset();
    EXPECT_EQ(host::record_time_text(1798761600), "2026-12-31T19:00:00-05:00");
    unsetenv("TZ");
    tzset();
}

} // namespace

#include "host/guard_status.h"

namespace {

// VORASIN_STALE_AFTER as sysops write it: minutes by default, or with a unit; anything else is refused.
TEST(LeaseSetting, MinutesOrAUnit) {
    struct Case {
        const char *value;
        bool ok;
        long seconds;
    } cases[] = {
        {"", true, 0},    {"5", true, 300}, {"30s", true, 30}, {"2m", true, 120}, {"2h", true, 7200},   {"0", false, 0},
        {"-1", false, 0}, {"5x", false, 0}, {"s", false, 0},   {"1 m", false, 0}, {"525601", false, 0},
    };
    for (const Case &c : cases) {
        setenv("VORASIN_STALE_AFTER", c.value, 1);
        long seconds = -1;
        std::string error;
        EXPECT_EQ(host::lease_setting(seconds, error), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(seconds, c.seconds) << c.value;
        } else {
            EXPECT_NE(error.find("VORASIN_STALE_AFTER"), std::string::npos) << c.value;
        }
    }
    unsetenv("VORASIN_STALE_AFTER");
}

} // namespace
