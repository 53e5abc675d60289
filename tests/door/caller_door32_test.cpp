// DOOR32.SYS, chosen by its name in any case, and the word a DOOR.SYS-layout file gets when its first
// line names no port.

#include "tests/door/fixtures/caller_fixture.h"

namespace caller_test {
namespace {

using Door32Sys = CallerTest;
using DoorSysFirstLine = CallerTest;

std::string door32(const char *type, const char *handle, const char *speed, const char *emulation = "1") {
    return lines_of(
        {type, handle, speed, "Mystic Hollow BBS", "42", "John Q Public", "Johnny", "30", "55", emulation, "3"});
}

TEST_F(Door32Sys, ElevenLinesFillTheCallerRecord) {
    use_users_file = 1;
    ASSERT_EQ(read_bytes("/bbs/temp/node3/door32.sys", door32("2", "7", "115200")), 0);
    const caller_record &c = caller_info;
    EXPECT_EQ(c.drop_format, drop_door32);
    EXPECT_EQ(door32_comm_type, DOOR32_TELNET);
    EXPECT_EQ(door32_handle, 7);
    EXPECT_EQ(c.port_number, 1) << "the handle is COM1's line";
    EXPECT_STREQ(c.port_text, "1");
    EXPECT_STREQ(c.connect_speed, "11520") << "cut to its five characters, as every speed field";
    EXPECT_STREQ(c.bbs_name, "Mystic Hollow BBS");
    EXPECT_EQ(c.user_number, 42);
    EXPECT_STREQ(c.full_name, "John Q Public");
    EXPECT_STREQ(c.first_name, "John");
    EXPECT_STREQ(c.alias, "Johnny");
    EXPECT_EQ(c.user.security, 30);
    EXPECT_STREQ(c.security_text, "30");
    EXPECT_STREQ(c.minutes_left_text, "55");
    EXPECT_EQ(c.minutes_left_at_start, 55);
    EXPECT_EQ(c.ansi_on, 1);
    EXPECT_STREQ(c.node_text, "3");
    EXPECT_EQ(c.display_on, 1);
    EXPECT_EQ(use_users_file, 0) << "its record number is the BBS's own, not a USERS file's";
}

TEST_F(Door32Sys, CommTypeAndEmulation) {
    struct Case {
        const char *type, *emulation;
        int16_t port, ansi;
        const char *speed;
    } cases[] = {
        {"0", "0", 0, 0, "Local"}, // a local call: no port, whatever the speed line says
        {"1", "0", 1, 0, "38400"},
        {"2", "4", 1, 1, "38400"},
    };
    for (const Case &k : cases) {
        fresh();
        ASSERT_EQ(read_bytes("DOOR32.SYS", door32(k.type, "5", "38400", k.emulation)), 0) << k.type;
        EXPECT_EQ(caller_info.port_number, k.port) << k.type;
        EXPECT_STREQ(caller_info.connect_speed, k.speed) << k.type;
        EXPECT_EQ(caller_info.ansi_on, k.ansi) << k.type;
        drop_close();
    }
}

TEST_F(Door32Sys, AFileOfAnotherKindIsAStartUpFailureNotACaller) {
    const std::pair<const char *, std::string> cases[] = {
        {"a DOOR.SYS", fixture("DOOR.SYS")},
        {"comm type 3", door32("3", "5", "38400")},
        {"a handle that is no number", door32("2", "socket", "38400")},
        {"a CHAIN.TXT", lines_of({"25", "JOHN SMITH", "JOHN", "", "34", "M"})},
        {"ten lines short", lines_of({"2", "5"})},
    };
    for (const auto &[what, text] : cases) {
        fresh();
        EXPECT_EQ(read_bytes("Door32.Sys", text), 1) << what;
        EXPECT_NE(page().find("ERROR: Not a DOOR32.SYS: Door32.Sys"), std::string::npos) << what << "\n" << page();
        EXPECT_EQ(caller_info.drop_format, drop_none) << what;
        EXPECT_STREQ(caller_info.full_name, "") << what;
    }
}

TEST_F(Door32Sys, ChosenByNameAfterTheOlderNames) {
    const std::pair<const char *, drop_format_t> cases[] = {
        {"door32.sys", drop_door32},
        {"/BBS/Node1/Door32.Sys", drop_door32},
        {"/bbs/door32.sys/pcboard.sys", drop_pcboard},
        {"door32.txt", drop_doorsys},
        {"DOOR.SYS", drop_doorsys},
    };
    for (const auto &[path, format] : cases) EXPECT_EQ(drop_format_by_name(path), format) << path;
}

TEST_F(DoorSysFirstLine, AFirstLineThatNamesNoPortIsSaidWithTheFileAndTheLine) {
    const std::pair<std::string, const char *> cases[] = {
        {"COM1:", ""},
        {"COM0", ""},
        {"25", "DOOR.SYS layout: line 1 of chain.txt is \"25\", not COMn: (the file is read as a DOOR.SYS all the "
               "same)"},
        {"2", "DOOR.SYS layout: line 1 of chain.txt is \"2\", not COMn: (the file is read as a DOOR.SYS all the same)"},
    };
    for (const auto &[first, warning] : cases) {
        fresh();
        std::string text = fixture("DOOR.SYS");
        text.replace(0, text.find("\r\n"), first);
        ASSERT_EQ(read_bytes("chain.txt", text), 0) << first;
        EXPECT_STREQ(drop_warning, warning) << first;
        EXPECT_EQ(caller_info.drop_format, drop_doorsys);
        drop_close();
    }
}

} // namespace
} // namespace caller_test
