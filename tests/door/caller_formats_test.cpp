// DORINFOn.DEF, CALLINFO.BBS and GENERIC.SYS, and which reader a drop file's name chooses.

#include "tests/door/fixtures/caller_fixture.h"

namespace caller_test {
namespace {

using DorinfoDef = CallerTest;
using CallinfoBbs = CallerTest;
using GenericSys = CallerTest;
using FormatByName = CallerTest;

TEST_F(DorinfoDef, FileFillsTheCallerRecordAndNeverAsksForTheUsersRecord) {
    use_users_file = 1;
    ASSERT_EQ(read_bytes("c:/bbs/dorinfo1.def", fixture("DORINFO1.DEF")), 0);
    const caller_record &c = caller_info;
    EXPECT_EQ(c.drop_format, drop_dorinfo);
    EXPECT_STREQ(c.node_text, "1 ");
    EXPECT_STREQ(c.bbs_name, "THE BEST BBS");
    EXPECT_STREQ(c.sysop_name, "BOB JONES");
    EXPECT_EQ(c.port_number, 1);
    EXPECT_STREQ(c.port_text, "1");
    EXPECT_STREQ(c.connect_speed, "2400 ");
    EXPECT_STREQ(c.first_name, "JOHN");
    EXPECT_STREQ(c.full_name, "JOHN SMITH");
    EXPECT_STREQ(c.user.city, "ROME, GA");
    EXPECT_EQ(c.ansi_on, 1);
    EXPECT_EQ(c.user.security, 30);
    EXPECT_STREQ(c.security_text, "30");
    EXPECT_STREQ(c.minutes_left_text, "55");
    EXPECT_EQ(c.minutes_left_at_start, 55);
    EXPECT_EQ(c.display_on, 1);
    EXPECT_EQ(use_users_file, 0);
}

TEST_F(DorinfoDef, NodeComesFromTheFileName) {
    const std::pair<const char *, const char *> cases[] = {
        {"DORINFO1.DEF", "1 "},
        {"C:\\BBS\\DORINFO1.DEF", "1 "},
        {"DORINFO7.DEF", "7 "},
        {"DORINFOA.DEF", "A "},
        {"DORINFO.DEF", ". "},
        {"C:\\DORINFO", ""},
        {"/bbs/node4/dorinfo4.def", "4 "},
        {"dorinfob.def", "B "},
        // Only the file's own name counts: a folder named like the file names no node.
        {"/bbs/dorinfo-files/DORINFO5.DEF", "5 "},
        {"/bbs/dorinfo6/CALLER.DEF", "  "},
    };
    for (const auto &[path, node] : cases) {
        caller_reset();
        drop_dorinfo_node(path);
        EXPECT_STREQ(caller_info.node_text, node) << path;
    }
}

TEST_F(DorinfoDef, LocalCallAndEdgeLines) {
    std::string text = lines_of({"BBS", "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJ", "COM0", "19200 BAUD,N,8,1", "0", "JOHN",
                                 "", "CITY", "1", "255", "30"});
    ASSERT_EQ(read_bytes("dorinfo2.def", text), 0);
    EXPECT_EQ(caller_info.port_number, 0);
    EXPECT_STREQ(caller_info.connect_speed, "Local");
    EXPECT_STREQ(caller_info.sysop_name, "ABCDEFGHIJKLMNOPQRST ABCD");
    EXPECT_STREQ(caller_info.full_name, "JOHN ");
    EXPECT_STREQ(caller_info.first_name, "JOHN");
    EXPECT_STREQ(caller_info.user.city, "CITY") << "line 5 is skipped, not read as the speed";
    EXPECT_EQ(caller_info.ansi_on, 0);
    EXPECT_EQ(caller_info.user.security, 255);
    EXPECT_STREQ(caller_info.node_text, "2 ");
}

TEST_F(DorinfoDef, FastConnectSpeed) {
    std::string text = fixture("DORINFO1.DEF");
    text.replace(text.find("2400 BAUD"), 9, "19200 BAUD");
    ASSERT_EQ(read_bytes("dorinfo1.def", text), 0);
    EXPECT_STREQ(caller_info.connect_speed, "19200");
}

TEST_F(CallinfoBbs, FileFillsTheCallerRecord) {
    use_users_file = 1;
    ASSERT_EQ(read_bytes("callinfo.bbs", fixture("CALLINFO.BBS")), 0);
    const caller_record &c = caller_info;
    EXPECT_EQ(c.drop_format, drop_callinfo);
    EXPECT_STREQ(c.full_name, "JANE DOE");
    EXPECT_STREQ(c.first_name, "JANE");
    EXPECT_STREQ(c.connect_speed, "19200");
    EXPECT_STREQ(c.user.city, "PORTLAND, OR");
    EXPECT_EQ(c.user.security, 50);
    EXPECT_STREQ(c.security_text, "50");
    EXPECT_EQ(c.minutes_left_at_start, 45);
    EXPECT_EQ(c.ansi_on, 1);
    EXPECT_STREQ(c.colour_mode_text, "COLOR");
    EXPECT_STREQ(c.password, "PASSWORD");
    EXPECT_EQ(c.user_number, 23);
    EXPECT_STREQ(c.conference_list, "1 2 5");
    EXPECT_STREQ(c.max_files_text, "10");
    EXPECT_STREQ(c.callinfo_line14, "L14");
    EXPECT_STREQ(c.download_k_today_text, "200");
    EXPECT_EQ(c.download_k_limit, 1000);
    EXPECT_STREQ(c.user.home_phone, "503-555-0000");
    EXPECT_EQ(c.expert_mode, 1);
    EXPECT_STREQ(c.protocol, "ZMODEM");
    EXPECT_STREQ(c.last_scan_date, "01/01/94");
    EXPECT_EQ(c.user.times_on, 99);
    EXPECT_EQ(c.page_length, 25);
    EXPECT_EQ(c.user.page_length, 25);
    EXPECT_STREQ(c.callinfo_line24, "LINE24TEXT");
    EXPECT_STREQ(c.uploads_text, "7");
    EXPECT_STREQ(c.downloads_text, "9");
    EXPECT_EQ(c.data_bits, '8');
    EXPECT_EQ(c.local_mode, 0);
    EXPECT_EQ(c.port_number, 2);
    EXPECT_STREQ(c.port_text, "2");
    EXPECT_STREQ(c.birth_date, "05/06/70");
    EXPECT_STREQ(c.dte_speed, "38400");
    EXPECT_EQ(c.callinfo_line33_flag, 1);
    EXPECT_EQ(c.error_corrected, 1);
    EXPECT_STREQ(c.node_text, "4");
    EXPECT_STREQ(c.callinfo_line38, "L38");
    EXPECT_STREQ(c.logon_time, "10:00") << "line 10 has no effect";
    EXPECT_EQ(use_users_file, 0);
}

// The fixture with line n (from 1) replaced.
std::string callinfo_with(int n, const std::string &line) { return replace_line(fixture("CALLINFO.BBS"), n, line); }

struct SpeedCase {
    std::string code;
    std::string line29;
    const char *speed;
    int16_t local_mode;
    int16_t port;
};

TEST_F(CallinfoBbs, SpeedCodeAndLocalMarker) {
    const SpeedCase cases[] = {
        {"0", "REMOTE", "2400", 0, 2},
        {"1", "REMOTE", "300", 0, 2},
        {"2", "REMOTE", "1200", 0, 2},
        {"3", "REMOTE", "9600", 0, 2},
        {"4", "REMOTE", "19200", 0, 2},
        {"5", "LOCAL", "Local", 1, 2},
        {"0", "LOCAL", "Local", 1, 2},
        {"9", "REMOTE", "", 0, 2},
        {"", "REMOTE", "", 0, 2},
        // Code 5 alone: line 29 clears the flag, and start-up makes the call local by its "Local".
        {"5", "REMOTE", "Local", 0, 2},
    };
    for (const auto &c : cases) {
        fresh();
        std::string text = callinfo_with(2, c.code);
        size_t at = 0;
        for (int i = 1; i < 29; ++i) at = text.find("\r\n", at) + 2;
        text.replace(at, 6, c.line29);
        ASSERT_EQ(read_bytes("callinfo.bbs", text), 0) << c.code;
        EXPECT_STREQ(caller_info.connect_speed, c.speed) << c.code << " " << c.line29;
        EXPECT_EQ(caller_info.local_mode, c.local_mode) << c.code << " " << c.line29;
        EXPECT_EQ(caller_info.port_number, c.port) << c.code << ": line 30 sets the port again";
        drop_close();
    }
}

TEST_F(CallinfoBbs, EveryFieldTakesItsWidthOfAnOverlongLine) {
    const std::tuple<int, const char *(*)(), size_t> texts[] = {
        {3, []() -> const char * { return caller_info.user.city; }, 24},
        {4, []() -> const char * { return caller_info.security_text; }, 5},
        {5, []() -> const char * { return caller_info.minutes_left_text; }, 5},
        {6, []() -> const char * { return caller_info.colour_mode_text; }, 5},
        {7, []() -> const char * { return caller_info.password; }, 12},
        {13, []() -> const char * { return caller_info.max_files_text; }, 5},
        {14, []() -> const char * { return caller_info.callinfo_line14; }, 5},
        {15, []() -> const char * { return caller_info.download_k_today_text; }, 5},
        {17, []() -> const char * { return caller_info.user.home_phone; }, 13},
        {20, []() -> const char * { return caller_info.protocol; }, 15},
        {21, []() -> const char * { return caller_info.last_scan_date; }, 8},
        {24, []() -> const char * { return caller_info.callinfo_line24; }, 10},
        {25, []() -> const char * { return caller_info.uploads_text; }, 5},
        {26, []() -> const char * { return caller_info.downloads_text; }, 5},
        {31, []() -> const char * { return caller_info.birth_date; }, 8},
        {32, []() -> const char * { return caller_info.dte_speed; }, 5},
        {37, []() -> const char * { return caller_info.node_text; }, 2},
        {38, []() -> const char * { return caller_info.callinfo_line38; }, 5},
    };
    const std::string overlong(40, 'W');
    for (const auto &[line, field, width] : texts) {
        fresh();
        ASSERT_EQ(read_bytes("callinfo.bbs", callinfo_with(line, overlong)), 0) << line;
        EXPECT_EQ(std::string(field()), overlong.substr(0, width)) << "line " << line;
        drop_close();
    }
    const std::tuple<int, int (*)(), int> numbers[] = {
        {8, [] { return int(caller_info.user_number); }, 12345},
        {16, [] { return int(caller_info.download_k_limit); }, 12345},
        {22, [] { return int(caller_info.user.times_on); }, 12345},
        {23, [] { return int(caller_info.page_length); }, 123},
    };
    for (const auto &[line, field, value] : numbers) {
        fresh();
        ASSERT_EQ(read_bytes("callinfo.bbs", callinfo_with(line, "1234567")), 0) << line;
        EXPECT_EQ(field(), value) << "line " << line;
        drop_close();
    }
    fresh();
    ASSERT_EQ(read_bytes("generic.sys", lines_of({overlong, "COM1:", "1234567"})), 0);
    EXPECT_EQ(std::string(caller_info.sysop_name), overlong.substr(0, 15));
    EXPECT_STREQ(caller_info.minutes_left_text, "12345");
}

TEST_F(CallinfoBbs, ColourModeAndFlagLines) {
    const std::tuple<int, std::string, int16_t> cases[] = {
        {6, "COLOR", 1},
        {6, "MONO", 0},
        {6, "", 0},
    };
    for (const auto &[line, text, ansi] : cases) {
        fresh();
        ASSERT_EQ(read_bytes("callinfo.bbs", callinfo_with(line, text)), 0);
        EXPECT_EQ(caller_info.ansi_on, ansi) << text;
        drop_close();
    }
    fresh();
    ASSERT_EQ(read_bytes("callinfo.bbs", callinfo_with(33, "FALSE")), 0);
    EXPECT_EQ(caller_info.callinfo_line33_flag, 0);
}

TEST_F(CallinfoBbs, ShortFileReadsItsMissingLinesAsEmpty) {
    std::string text = fixture("CALLINFO.BBS");
    text.resize(text.find("UNUSED28"));
    ASSERT_EQ(read_bytes("callinfo.bbs", with_line_ends(text, "\n")), 0);
    EXPECT_EQ(caller_info.data_bits, '8');
    EXPECT_EQ(caller_info.local_mode, 0);
    EXPECT_EQ(caller_info.port_number, 0);
    EXPECT_STREQ(caller_info.birth_date, "");
    EXPECT_STREQ(caller_info.node_text, "");
}

TEST_F(GenericSys, RemoteCallGivesPortAndMinutesButNoSpeed) {
    use_users_file = 1;
    ASSERT_EQ(read_bytes("generic.sys", fixture("GENERIC.SYS")), 0);
    EXPECT_EQ(caller_info.drop_format, drop_generic);
    EXPECT_STREQ(caller_info.sysop_name, "SYSOP");
    EXPECT_EQ(caller_info.port_number, 2);
    EXPECT_STREQ(caller_info.connect_speed, "");
    EXPECT_EQ(caller_info.minutes_left_at_start, 30);
    EXPECT_STREQ(caller_info.minutes_left_text, "30");
    EXPECT_STREQ(caller_info.node_text, "  ");
    EXPECT_EQ(caller_info.ansi_on, 0);
    EXPECT_EQ(caller_info.display_on, 1);
    EXPECT_STREQ(caller_info.full_name, "") << "the caller types the name";
    EXPECT_EQ(use_users_file, 0);
}

TEST_F(GenericSys, LocalCall) {
    ASSERT_EQ(read_bytes("generic.sys", lines_of({"SYSOP", "COM0:", "60"}, "\n")), 0);
    EXPECT_EQ(caller_info.port_number, 0);
    EXPECT_STREQ(caller_info.connect_speed, "Local");
    EXPECT_EQ(caller_info.minutes_left_at_start, 60) << "no speed line follows the port";
}

TEST_F(FormatByName, FirstNameInTheListWins) {
    const std::pair<const char *, drop_format_t> cases[] = {
        {"callinfo.bbs.generic.sys", drop_callinfo},
        {"dorinfo3.def", drop_dorinfo},
        {"c:/door/generic.sys", drop_generic},
        {"c:/door/anything.txt", drop_doorsys},
    };
    for (const auto &[path, format] : cases) {
        fresh();
        std::string contents = format == drop_callinfo  ? fixture("CALLINFO.BBS")
                               : format == drop_dorinfo ? fixture("DORINFO1.DEF")
                               : format == drop_generic ? fixture("GENERIC.SYS")
                                                        : fixture("DOOR.SYS");
        put_file(path, contents);
        ASSERT_EQ(read(path), 0) << path;
        EXPECT_EQ(caller_info.drop_format, format) << path;
        drop_close();
    }
}

TEST_F(FormatByName, PcboardWinsOverDorinfoInTheSameName) {
    put_file("dorinfo1/pcboard.sys", Pcboard().bytes);
    ASSERT_EQ(read("dorinfo1/pcboard.sys"), 0);
    EXPECT_EQ(caller_info.drop_format, drop_pcboard);
    EXPECT_STREQ(caller_info.node_text, "3") << "no node from the DORINFO in the name";
}

} // namespace
} // namespace caller_test
