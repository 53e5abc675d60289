// The DOOR.SYS layout, the default for every drop file of another name: the full 52 lines, the short
// form of 31, files of other lengths, and the line ends that BBSs on other systems write.

#include "tests/door/fixtures/caller_fixture.h"

namespace caller_test {
namespace {

using DoorSys = CallerTest;

TEST_F(DoorSys, FullFileFillsTheCallerRecord) {
    use_users_file = 1;
    ASSERT_EQ(read_bytes("door.sys", fixture("DOOR.SYS")), 0);
    const caller_record &c = caller_info;
    EXPECT_EQ(c.drop_format, drop_doorsys);
    EXPECT_EQ(c.port_number, 2);
    EXPECT_STREQ(c.port_text, "2");
    EXPECT_STREQ(c.connect_speed, "19200");
    EXPECT_EQ(c.data_bits, '8');
    EXPECT_STREQ(c.node_text, "3");
    EXPECT_STREQ(c.dte_speed, "38400");
    EXPECT_EQ(c.display_on, 1);
    EXPECT_EQ(c.printer_on, 0);
    EXPECT_EQ(c.page_bell, 1);
    EXPECT_EQ(c.caller_alarm, 0);
    EXPECT_STREQ(c.full_name, "JOHN Q PUBLIC");
    EXPECT_STREQ(c.first_name, "JOHN");
    EXPECT_STREQ(c.user.city, "SPRINGFIELD, IL");
    EXPECT_STREQ(c.user.home_phone, "217-555-1212");
    EXPECT_STREQ(c.user.business_phone, "217-555-3434");
    EXPECT_STREQ(c.password, "SECRET");
    EXPECT_EQ(c.user.security, 110);
    EXPECT_STREQ(c.security_text, "110");
    EXPECT_EQ(c.user.times_on, 42);
    EXPECT_STREQ(c.user.last_date, "940115");
    EXPECT_STREQ(c.seconds_left_text, "3600");
    EXPECT_STREQ(c.minutes_left_text, "60");
    EXPECT_EQ(c.minutes_left_at_start, 60);
    EXPECT_EQ(c.ansi_on, 1);
    EXPECT_EQ(c.page_length, 24);
    EXPECT_EQ(c.user.page_length, 24);
    EXPECT_EQ(c.expert_mode, 0);
    EXPECT_STREQ(c.user.expert, "N");
    ASSERT_NE(c.conference_list, nullptr);
    EXPECT_STREQ(c.conference_list, "1,2,3,4");
    EXPECT_EQ(c.conference, 5);
    EXPECT_EQ(c.user.last_conference, 5);
    EXPECT_STREQ(c.user.expiry_date, "951231");
    EXPECT_EQ(c.user_number, 17);
    EXPECT_STREQ(c.user.protocol, "Z");
    EXPECT_STREQ(c.protocol, "ZMODEM");
    EXPECT_STREQ(c.uploads_text, "12");
    EXPECT_STREQ(c.downloads_text, "34");
    EXPECT_STREQ(c.download_k_today_text, "100");
    EXPECT_EQ(c.download_k_limit, 2048);
    EXPECT_STREQ(c.birth_date, "03/04/61");
    EXPECT_STREQ(c.main_dir, "C:\\PCB\\MAIN\\");
    EXPECT_STREQ(c.gen_dir, "C:\\PCB\\GEN\\");
    EXPECT_STREQ(c.sysop_name, "SYSOP BOB");
    EXPECT_STREQ(c.alias, "JQP");
    EXPECT_STREQ(c.event_time, "02:30");
    EXPECT_EQ(c.error_corrected, 1);
    EXPECT_EQ(c.ansi_in_ng, 0);
    EXPECT_EQ(c.record_locking, 1);
    EXPECT_STREQ(c.default_colour, "7");
    EXPECT_EQ(c.credit_minutes, 15);
    EXPECT_STREQ(c.last_scan_date, "01/14/94");
    EXPECT_STREQ(c.logon_time, "10:00") << "the door's start, not line 44";
    EXPECT_STREQ(c.last_call_time, "22:10");
    EXPECT_STREQ(c.max_files_text, "99");
    EXPECT_STREQ(c.files_today_text, "3");
    EXPECT_STREQ(c.upload_k_total_text, "12345");
    EXPECT_STREQ(c.download_k_total_text, "67890");
    EXPECT_STREQ(c.user.comment1, "LIKES DOORS");
    EXPECT_STREQ(c.doors_opened_text, "8");
    EXPECT_STREQ(c.messages_left_text, "21");
    EXPECT_EQ(c.time_used_today, 0);
    EXPECT_EQ(use_users_file, 1) << "DOOR.SYS gives a record number: the USERS record may be read";
    EXPECT_NE(c.drop_handle, 0) << "the file stays open until the end of the call";
}

TEST_F(DoorSys, ShortFormLeavesTheLaterFieldsAtTheirStartValues) {
    ASSERT_EQ(read_bytes("door.sys", fixture("DOOR31.SYS")), 0);
    EXPECT_EQ(caller_info.download_k_limit, 2048) << "line 31 is read";
    EXPECT_STREQ(caller_info.sysop_name, "");
    EXPECT_STREQ(caller_info.event_time, "");
    EXPECT_EQ(caller_info.error_corrected, 0);
    EXPECT_EQ(caller_info.credit_minutes, 0);
}

// Returns the record with its heap pointers taken out, so that two reads can be compared byte for byte.
caller_record comparable() {
    caller_record c = caller_info;
    EXPECT_NE(c.conference_list, nullptr);
    EXPECT_STREQ(c.conference_list, "1,2,3,4");
    c.conference_list = nullptr;
    c.drop_image = nullptr;
    c.drop_image_length = 0;
    c.drop_handle = 0;
    return c;
}

TEST_F(DoorSys, LineFeedOnlyAndMixedLineEndsReadLikeCrLf) {
    ASSERT_EQ(read_bytes("door.sys", fixture("DOOR.SYS")), 0);
    caller_record crlf = comparable();

    std::string lf = with_line_ends(fixture("DOOR.SYS"), "\n");
    // Every other line ended by LF alone.
    std::string mixed;
    int n = 0;
    for (char ch : lf) {
        if (ch == '\n' && n++ % 2 == 0) mixed += '\r';
        mixed += ch;
    }
    ASSERT_NE(mixed.find("0\r\n"), std::string::npos);
    ASSERT_NE(mixed.find("19200\n"), std::string::npos);
    for (const std::string &text : {lf, mixed}) {
        fresh();
        ASSERT_EQ(read_bytes("door.sys", text), 0);
        caller_record other = comparable();
        EXPECT_EQ(std::memcmp(&crlf, &other, sizeof crlf), 0);
        EXPECT_STREQ(other.messages_left_text, "21");
    }
}

TEST_F(DoorSys, ShortFormWithLineFeedsIsStillTheShortForm) {
    ASSERT_EQ(read_bytes("door.sys", with_line_ends(fixture("DOOR31.SYS"), "\n")), 0);
    EXPECT_EQ(drop_line_count, 31);
    EXPECT_EQ(caller_info.download_k_limit, 2048);
    EXPECT_STREQ(caller_info.birth_date, "");
}

TEST_F(DoorSys, FileOfAnotherLengthReadsItsMissingLinesAsEmpty) {
    // 40 lines: lines 41 to 52 are missing.
    std::string text = fixture("DOOR.SYS");
    size_t at = 0;
    for (int i = 0; i < 40; ++i) at = text.find("\r\n", at) + 2;
    text.resize(at);
    ASSERT_EQ(read_bytes("door.sys", text), 0);
    EXPECT_EQ(caller_info.record_locking, 1) << "line 40 is read";
    EXPECT_STREQ(caller_info.default_colour, "");
    EXPECT_EQ(caller_info.credit_minutes, 0);
    EXPECT_STREQ(caller_info.messages_left_text, "");
    EXPECT_STREQ(caller_info.logon_time, "10:00");

    // 31 lines of which the last has no line end: 30 line ends, so the long form with 21 missing lines.
    fresh();
    std::string short_form = fixture("DOOR31.SYS");
    short_form.resize(short_form.size() - 2);
    ASSERT_EQ(read_bytes("door2.sys", short_form), 0);
    EXPECT_EQ(caller_info.download_k_limit, 2048);
    EXPECT_STREQ(caller_info.sysop_name, "");
}

TEST_F(DoorSys, HalfAFileStopsAtTheEndOfTheText) {
    std::string text = fixture("DOOR.SYS");
    text.resize(text.find("JOHN Q") + 4); // ends inside line 10, the name
    ASSERT_EQ(read_bytes("door.sys", text), 0);
    EXPECT_STREQ(caller_info.first_name, "JOHN");
    EXPECT_STREQ(caller_info.user.city, "");
    EXPECT_STREQ(caller_info.conference_list, "");
    EXPECT_EQ(drop_cursor, drop_text_end);
}

struct PortCase {
    const char *line1;
    const char *line2;
    int16_t port;
    const char *speed;
};

TEST_F(DoorSys, PortLineSetsThePortAndTheSpeed) {
    const PortCase cases[] = {
        {"COM0:", "19200", 0, "Local"}, // a local call: line 2 is skipped whatever it holds
        {"COM2:", "19200", 2, "19200"},       {"COM2", "9600", 2, "9600"}, // written without its colon
        {"COM1:", "115200 BAUD", 1, "11520"},                              // cut to five characters
        {"COMX:", "2400", 0, "Local"},                                     // no digit: no port
        {"COM", "2400", 0, "Local"},
    };
    for (const auto &c : cases) {
        fresh();
        std::string text = lines_of({c.line1, c.line2, "8", "1", "38400", "Y", "Y", "Y", "Y", "JOHN DOE"});
        ASSERT_EQ(read_bytes("door.sys", text), 0) << c.line1;
        EXPECT_EQ(caller_info.port_number, c.port) << c.line1;
        EXPECT_STREQ(caller_info.connect_speed, c.speed) << c.line1;
        EXPECT_EQ(caller_info.data_bits, '8') << c.line1 << ": line 3 follows the port lines";
        EXPECT_STREQ(caller_info.full_name, "JOHN DOE") << c.line1;
        drop_close();
    }
}

TEST_F(DoorSys, GraphicsLineDecidesAnsi) {
    const std::pair<const char *, int16_t> cases[] = {{"GR", 1}, {"NG", 0}, {"7E", 0}, {"G", 0}, {"", 0}, {"GRX", 1}};
    for (const auto &[mode, ansi] : cases) {
        fresh();
        std::string text = fixture("DOOR.SYS");
        text.replace(text.find("\r\nGR\r\n") + 2, 2, mode);
        ASSERT_EQ(read_bytes("door.sys", text), 0) << mode;
        EXPECT_EQ(caller_info.ansi_on, ansi) << mode;
        EXPECT_EQ(caller_info.page_length, 24) << mode;
        drop_close();
    }
}

TEST_F(DoorSys, OverlongLinesAreCutToTheirFields) {
    std::string text = fixture("DOOR.SYS");
    text.replace(text.find("JOHN Q PUBLIC"), 13, "BARTHOLOMEW-MAXIMILIAN VON SOMEWHERE ELSE");
    text.replace(text.find("SPRINGFIELD, IL"), 15, std::string(100, 'S'));
    text.replace(text.find("\r\n3\r\n") + 2, 1, "123");
    ASSERT_EQ(read_bytes("door.sys", text), 0);
    EXPECT_STREQ(caller_info.full_name, "BARTHOLOMEW-MAXIMILIAN VO");
    EXPECT_STREQ(caller_info.first_name, "BARTHOLOMEW-MA");
    EXPECT_EQ(std::string(caller_info.user.city), std::string(24, 'S'));
    EXPECT_STREQ(caller_info.node_text, "12");
    EXPECT_STREQ(caller_info.user.home_phone, "217-555-1212") << "the next line is read in its place";
}

// Each line, when longer than its field, fills the field to its width and no further; a number line is
// read from its first digits only.
struct FieldWidth {
    int line;
    const char *(*field)();
    size_t width;
};
struct NumberWidth {
    int line;
    int (*field)();
    int value; // of the line 1234567
};

TEST_F(DoorSys, EveryFieldTakesItsWidthOfAnOverlongLine) {
    const FieldWidth texts[] = {
        {4, []() -> const char * { return caller_info.node_text; }, 2},
        {5, []() -> const char * { return caller_info.dte_speed; }, 5},
        {11, []() -> const char * { return caller_info.user.city; }, 24},
        {12, []() -> const char * { return caller_info.user.home_phone; }, 13},
        {13, []() -> const char * { return caller_info.user.business_phone; }, 13},
        {14, []() -> const char * { return caller_info.password; }, 12},
        {15, []() -> const char * { return caller_info.security_text; }, 5},
        {18, []() -> const char * { return caller_info.seconds_left_text; }, 5},
        {19, []() -> const char * { return caller_info.minutes_left_text; }, 5},
        {22, []() -> const char * { return caller_info.user.expert; }, 1},
        {27, []() -> const char * { return caller_info.user.protocol; }, 1},
        {27, []() -> const char * { return caller_info.protocol; }, 15},
        {28, []() -> const char * { return caller_info.uploads_text; }, 5},
        {29, []() -> const char * { return caller_info.downloads_text; }, 5},
        {30, []() -> const char * { return caller_info.download_k_today_text; }, 5},
        {32, []() -> const char * { return caller_info.birth_date; }, 8},
        {33, []() -> const char * { return caller_info.main_dir; }, 15},
        {34, []() -> const char * { return caller_info.gen_dir; }, 15},
        {35, []() -> const char * { return caller_info.sysop_name; }, 15},
        {36, []() -> const char * { return caller_info.alias; }, 15},
        {37, []() -> const char * { return caller_info.event_time; }, 5},
        {41, []() -> const char * { return caller_info.default_colour; }, 2},
        {43, []() -> const char * { return caller_info.last_scan_date; }, 8},
        {45, []() -> const char * { return caller_info.last_call_time; }, 5},
        {46, []() -> const char * { return caller_info.max_files_text; }, 5},
        {47, []() -> const char * { return caller_info.files_today_text; }, 4},
        {48, []() -> const char * { return caller_info.upload_k_total_text; }, 10},
        {49, []() -> const char * { return caller_info.download_k_total_text; }, 10},
        {50, []() -> const char * { return caller_info.user.comment1; }, 30},
        {51, []() -> const char * { return caller_info.doors_opened_text; }, 5},
        {52, []() -> const char * { return caller_info.messages_left_text; }, 5},
    };
    const std::string overlong(40, 'W');
    for (const auto &t : texts) {
        fresh();
        ASSERT_EQ(read_bytes("door.sys", replace_line(fixture("DOOR.SYS"), t.line, overlong)), 0) << t.line;
        EXPECT_EQ(std::string(t.field()), overlong.substr(0, t.width)) << "line " << t.line;
    }
    const NumberWidth numbers[] = {
        {16, [] { return int(caller_info.user.times_on); }, 12345},
        {21, [] { return int(caller_info.page_length); }, 123},
        {24, [] { return int(caller_info.conference); }, 123},
        {26, [] { return int(caller_info.user_number); }, 12345},
        {31, [] { return int(caller_info.download_k_limit); }, 12345},
        {42, [] { return int(caller_info.credit_minutes); }, 12345},
    };
    for (const auto &n : numbers) {
        fresh();
        ASSERT_EQ(read_bytes("door.sys", replace_line(fixture("DOOR.SYS"), n.line, "1234567")), 0) << n.line;
        EXPECT_EQ(n.field(), n.value) << "line " << n.line;
    }
}

TEST_F(DoorSys, AnyOtherNameIsReadInTheDoorSysLayout) {
    ASSERT_EQ(read_bytes("nodes/door7.txt", fixture("DOOR.SYS")), 0);
    EXPECT_EQ(caller_info.drop_format, drop_doorsys);
    EXPECT_STREQ(caller_info.first_name, "JOHN");
}

} // namespace
} // namespace caller_test
