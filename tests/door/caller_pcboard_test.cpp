// PCBOARD.SYS in both layouts: what the door reads, records it refuses, the file held for the call,
// and the image written back at its end.

#include "tests/door/fixtures/caller_fixture.h"

namespace caller_test {
namespace {

using PcboardSys = CallerTest;

TEST_F(PcboardSys, CurrentLayoutFillsTheCallerRecord) {
    ASSERT_EQ(read_bytes("pcboard.sys", Pcboard().bytes), 0);
    const caller_record &c = caller_info;
    EXPECT_EQ(c.drop_format, drop_pcboard);
    EXPECT_EQ(c.drop_image_length, 128);
    EXPECT_EQ(c.display_on, 1);
    EXPECT_EQ(c.printer_on, 0);
    EXPECT_EQ(c.page_bell, 1);
    EXPECT_EQ(c.caller_alarm, 0);
    EXPECT_STREQ(c.sysop_flag, "N");
    EXPECT_EQ(c.error_corrected, 1);
    EXPECT_EQ(c.ansi_on, 1);
    EXPECT_STREQ(c.node_chat_status, "U");
    EXPECT_STREQ(c.dte_speed, "38400");
    EXPECT_STREQ(c.connect_speed, "2400");
    EXPECT_EQ(c.user_number, 7);
    EXPECT_STREQ(c.first_name, "JOHN");
    EXPECT_STREQ(c.password, "SECRET");
    EXPECT_EQ(c.logon_minute, 600);
    EXPECT_EQ(c.time_used_today, 30);
    EXPECT_STREQ(c.logon_time, "10:00");
    EXPECT_EQ(c.time_limit, 90);
    EXPECT_EQ(c.download_k_limit, 1024);
    EXPECT_EQ(c.conference, 6);
    EXPECT_EQ(std::memcmp(c.conferences_joined, "\x01\x02\x03\x04\x05\x00", 6), 0);
    EXPECT_EQ(std::memcmp(c.conferences_scanned, "\xff\x00\x80\x00\x01\x00", 6), 0);
    EXPECT_EQ(c.conference_add_time, 10);
    EXPECT_EQ(c.credit_minutes, 12);
    EXPECT_STREQ(c.language, ".ENG");
    EXPECT_STREQ(c.full_name, "JOHN SMITH");
    EXPECT_EQ(c.minutes_left_at_start, 45);
    EXPECT_STREQ(c.node_text, "3");
    EXPECT_STREQ(c.event_time, "12:00");
    EXPECT_EQ(c.event_active, 1);
    EXPECT_EQ(c.event_slides, 0);
    EXPECT_EQ(std::memcmp(c.memorized_message, "\x10\x20\x30\x40", 4), 0);
    EXPECT_STREQ(c.port_text, "1");
    EXPECT_EQ(c.port_number, 1);
    EXPECT_STREQ(c.user.city, "") << "the USERS record was not read";
    EXPECT_STREQ(c.security_text, "");
}

TEST_F(PcboardSys, LocalCallAndOneByteFields) {
    struct Case {
        const char *what;
        size_t at;
        std::string bytes;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"local speed", 18, "Local", [] { EXPECT_STREQ(caller_info.connect_speed, "Local"); }},
        {"port 0", 125, "0", [] { EXPECT_EQ(caller_info.port_number, 0); }},
        {"no digit for the port", 125, " ", [] { EXPECT_EQ(caller_info.port_number, 0); }},
        {"graphics N", 11, "N", [] { EXPECT_EQ(caller_info.ansi_on, 0); }},
        {"graphics 7", 11, "7", [] { EXPECT_EQ(caller_info.ansi_on, 0); }},
        {"not error-correcting", 9, " 0", [] { EXPECT_EQ(caller_info.error_corrected, 0); }},
        {"node 12", 111, "\x0c", [] { EXPECT_STREQ(caller_info.node_text, "12"); }},
        {"node 0", 111, std::string(1, '\0'), [] { EXPECT_STREQ(caller_info.node_text, "0"); }},
        {"node 150", 111, "\x96", [] { EXPECT_STREQ(caller_info.node_text, "**"); }},
        {"three-word name", 84, "JOHN Q PUBLIC", [] { EXPECT_STREQ(caller_info.full_name, "JOHN Q"); }},
        {"one-word name", 84, "CHER      ", [] { EXPECT_STREQ(caller_info.full_name, "CHER "); }},
        {"a 25-letter name", 84, std::string(25, 'X'),
         [] { EXPECT_EQ(std::string(caller_info.full_name), std::string(25, 'X')); }},
        {"a 15-letter first name", 25, "ABCDEFGHIJKLMNO",
         [] { EXPECT_STREQ(caller_info.first_name, "ABCDEFGHIJKLMNO"); }},
    };
    for (const auto &c : cases) {
        fresh();
        ASSERT_EQ(read_bytes("pcboard.sys", Pcboard().put(c.at, c.bytes).bytes), 0) << c.what;
        SCOPED_TRACE(c.what);
        c.check();
        drop_close();
    }
}

TEST_F(PcboardSys, OlderLayoutFillsTheCallerRecord) {
    ASSERT_EQ(read_bytes("pcboard.sys", PcboardOld().bytes), 0);
    const caller_record &c = caller_info;
    EXPECT_EQ(c.drop_format, drop_pcboard_old);
    EXPECT_STREQ(c.connect_speed, "2400");
    EXPECT_EQ(c.port_number, 1);
    EXPECT_STREQ(c.full_name, "MARY JANE");
    EXPECT_STREQ(c.first_name, "MARY");
    EXPECT_EQ(c.ansi_on, 1);
    EXPECT_STREQ(c.password, "HIDDEN");
    EXPECT_EQ(c.user_number, 9);
    EXPECT_EQ(c.logon_minute, 750);
    EXPECT_EQ(c.time_limit, 60);
    EXPECT_STREQ(c.logon_time, "12:30");
    EXPECT_EQ(c.conference, 2);
    EXPECT_EQ(c.conference_add_time, 5);
    EXPECT_EQ(c.credit_minutes, 20);
    EXPECT_STREQ(c.language, ".FRE");
    EXPECT_EQ(c.error_corrected, 1);
    EXPECT_STREQ(c.node_chat_status, "A");
    EXPECT_STREQ(c.node_text, "  ");
    EXPECT_STREQ(c.port_text, "");

    fresh();
    ASSERT_EQ(read_bytes("pcboard.sys", PcboardOld().put(10, "Loca").bytes), 0);
    EXPECT_STREQ(caller_info.connect_speed, "Local");
    EXPECT_EQ(caller_info.port_number, 0);
}

// Every text field of both layouts filled to its last byte, with no blank to end it: the caller record
// holds all of it, and the field after it is read as it was.
TEST_F(PcboardSys, EveryTextFieldIsReadAtItsFullWidth) {
    using field_of = const char *(*)();
    struct Case {
        bool old_layout;
        size_t at;
        std::string text;
        field_of field;
    };
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXY";
    const Case cases[] = {
        {false, 13, "57600", [] { return (const char *)caller_info.dte_speed; }},
        {false, 18, "14400", [] { return (const char *)caller_info.connect_speed; }},
        {false, 25, letters.substr(0, 15), [] { return (const char *)caller_info.first_name; }},
        {false, 40, letters.substr(0, 12), [] { return (const char *)caller_info.password; }},
        {false, 56, "23:59", [] { return (const char *)caller_info.logon_time; }},
        {false, 80, ".DEU", [] { return (const char *)caller_info.language; }},
        {false, 84, letters.substr(0, 25), [] { return (const char *)caller_info.full_name; }},
        {false, 84, "ABCDEFGHIJKL NOPQRSTUVWXY", [] { return (const char *)caller_info.full_name; }},
        {false, 112, "23:58", [] { return (const char *)caller_info.event_time; }},
        {true, 10, "9600", [] { return (const char *)caller_info.connect_speed; }},
        {true, 14, "ABCDEFGHIJKL NOPQRSTUVWXY", [] { return (const char *)caller_info.full_name; }},
        {true, 41, letters.substr(0, 15), [] { return (const char *)caller_info.first_name; }},
        {true, 58, letters.substr(0, 12), [] { return (const char *)caller_info.password; }},
        {true, 84, "23:59", [] { return (const char *)caller_info.logon_time; }},
        {true, 121, ".DEU", [] { return (const char *)caller_info.language; }},
    };
    for (const Case &c : cases) {
        fresh();
        std::string bytes = c.old_layout ? PcboardOld().put(c.at, c.text).bytes : Pcboard().put(c.at, c.text).bytes;
        ASSERT_EQ(read_bytes("pcboard.sys", bytes), 0) << c.at;
        EXPECT_EQ(std::string(c.field()), c.text) << (c.old_layout ? "older layout, byte " : "byte ") << c.at;
        // The neighbours of the widest fields are read as the record has them.
        if (!c.old_layout) {
            EXPECT_EQ(caller_info.user_number, 7) << c.at;
            EXPECT_EQ(caller_info.minutes_left_at_start, 45) << c.at;
        } else {
            EXPECT_EQ(caller_info.ansi_on, 1) << c.at;
            EXPECT_EQ(caller_info.user_number, 9) << c.at;
        }
    }
}

TEST_F(PcboardSys, MbfSecondsBecomeWholeMinutes) {
    const std::pair<uint32_t, int16_t> cases[] = {
        {0, 0}, {59, 0}, {60, 1}, {12 * 3600 + 30 * 60, 750}, {23 * 3600 + 59 * 60 + 59, 1439}, {1, 0}};
    for (const auto &[seconds, minutes] : cases)
        EXPECT_EQ(mbf_seconds_to_minutes(reinterpret_cast<const uint8_t *>(mbf(seconds).data())), minutes) << seconds;
    // 90.75 seconds: the fraction is dropped before the division.
    const uint8_t ninety_and_three_quarters[4] = {0x00, 0x80, 0x35, 0x87};
    EXPECT_EQ(mbf_seconds_to_minutes(ninety_and_three_quarters), 1);
    const uint8_t minus_120[4] = {0x00, 0x00, 0xF0, 0x87};
    EXPECT_EQ(mbf_seconds_to_minutes(minus_120), -2);
    const uint8_t huge[4] = {0xFF, 0xFF, 0x7F, 0xFF};
    EXPECT_EQ(mbf_seconds_to_minutes(huge), 32767);
}

struct RefusedCase {
    const char *what;
    std::string bytes;
    const char *message;
};

TEST_F(PcboardSys, RecordsWithoutACallerAreRefusedAndLeftUntouched) {
    Pcboard logged_off;
    logged_off.bytes.replace(9, 119, std::string(119, ' '));
    const RefusedCase cases[] = {
        {"empty file", "", "Error reading: pcboard.sys"},
        {"logged off", logged_off.bytes, "Error reading: pcboard.sys"},
        {"no first name", Pcboard().put(25, std::string(15, ' ')).bytes, "Error reading: pcboard.sys"},
        {"cut short", Pcboard().bytes.substr(0, 100), "Error reading: pcboard.sys"},
    };
    for (const auto &c : cases) {
        fresh();
        m.video.reset();
        put_file("pcboard.sys", c.bytes);
        EXPECT_EQ(read("pcboard.sys"), 1) << c.what;
        EXPECT_EQ(row(1), c.message) << c.what;
        EXPECT_EQ(caller_info.drop_image, nullptr) << c.what;
        EXPECT_EQ(caller_info.drop_handle, 0) << c.what;
        // The end of the call after a failed start writes nothing.
        drop_write_back(0);
        drop_close();
        EXPECT_EQ(slurp("pcboard.sys"), c.bytes) << c.what;
    }
}

TEST_F(PcboardSys, MissingFileIsAnOpenError) {
    EXPECT_EQ(read("c:/pcb/pcboard.sys"), 1);
    EXPECT_EQ(row(1), "ERROR: Unable to open: c:/pcb/pcboard.sys (no such path)");
}

TEST_F(PcboardSys, FileIsHeldExclusivelyForTheCall) {
    ASSERT_EQ(read_bytes("pcboard.sys", Pcboard().bytes), 0);
    uint16_t other;
    EXPECT_EQ(drop_block_open("PCBOARD.SYS", DOS_ACCESS_READ | DOS_SHARE_DENY_NONE, &other), 0);
    drop_close();
    EXPECT_EQ(drop_block_open("PCBOARD.SYS", DOS_ACCESS_READ | DOS_SHARE_DENY_NONE, &other), 1);
    drop_block_close(other);
}

TEST_F(PcboardSys, HeldByAnotherProgramIsAnOpenError) {
    put_file("pcboard.sys", Pcboard().bytes);
    uint16_t other;
    ASSERT_EQ(drop_block_open("PCBOARD.SYS", DOS_ACCESS_READ | DOS_SHARE_DENY_NONE, &other), 1);
    EXPECT_EQ(read("pcboard.sys"), 1);
    EXPECT_EQ(row(1), "ERROR: Unable to open: pcboard.sys (held open by another program)");
    drop_block_close(other);
}

// A PCBOARD.SYS this account may read but not write: the call goes on with the caller it names, the
// sysop is told that the record will not go back, and nothing is written.
TEST_F(PcboardSys, ReadOnlyFileIsReadAndNotWrittenBack) {
    Pcboard record;
    put_file("pcboard.sys", record.bytes);
    chmod("pcboard.sys", 0444);
    ASSERT_EQ(read("pcboard.sys"), 0) << row(1);
    EXPECT_STREQ(caller_info.first_name, "JOHN");
    EXPECT_STREQ(drop_warning, "pcboard.sys is not written back at the end of the call: no permission to write it");
    time_adjust = 5;
    drop_write_back(0);
    drop_close();
    EXPECT_EQ(slurp("pcboard.sys"), record.bytes);
    // Still held for the call: no other program opens it meanwhile.
    fresh();
    ASSERT_EQ(read("pcboard.sys"), 0);
    uint16_t other;
    EXPECT_EQ(drop_block_open("PCBOARD.SYS", DOS_ACCESS_READ | DOS_SHARE_DENY_NONE, &other), 0);
    drop_close();
}

TEST_F(PcboardSys, CreditMinutesAndTimeGrantedAreWrittenBack) {
    Pcboard record;
    ASSERT_EQ(read_bytes("pcboard.sys", record.bytes), 0);
    time_adjust = 5;
    drop_write_back(0);
    drop_close();
    std::string after = slurp("pcboard.sys");
    ASSERT_EQ(after.size(), 128u) << "the file keeps its length";
    EXPECT_EQ(uint8_t(after[78]), 17);
    EXPECT_EQ(uint8_t(after[79]), 0);
    EXPECT_EQ(time_adjust, 0);
    after[78] = record.bytes[78];
    EXPECT_EQ(after, record.bytes) << "nothing else changes";
}

TEST_F(PcboardSys, OlderLayoutWritesItsCreditMinutesAtItsOwnOffset) {
    PcboardOld record;
    ASSERT_EQ(read_bytes("pcboard.sys", record.bytes), 0);
    time_adjust = -3;
    drop_write_back(0);
    drop_close();
    std::string after = slurp("pcboard.sys");
    EXPECT_EQ(uint8_t(after[119]), 17);
    after[119] = record.bytes[119];
    EXPECT_EQ(after, record.bytes);
}

TEST_F(PcboardSys, LogOffBlanksTheCallerButKeepsTheTogglesAndTheTail) {
    std::string bytes = Pcboard().bytes + std::string("0123456789ABCDEFGHIJ"); // 148 bytes
    ASSERT_EQ(read_bytes("pcboard.sys", bytes), 0);
    EXPECT_EQ(caller_info.drop_image_length, 144);
    time_adjust = 5;
    drop_write_back(5);
    drop_close();
    std::string after = slurp("pcboard.sys");
    ASSERT_EQ(after.size(), bytes.size());
    EXPECT_EQ(after.substr(0, 9), bytes.substr(0, 9));
    EXPECT_EQ(after.substr(9, 119), std::string(119, ' '));
    EXPECT_EQ(after.substr(128), bytes.substr(128));
    // Read again, the record holds no caller.
    fresh();
    EXPECT_EQ(read("pcboard.sys"), 1);
    EXPECT_EQ(row(1), "Error reading: pcboard.sys");
}

TEST_F(PcboardSys, ChangesToTheLiveImageGoBackToTheFile) {
    ASSERT_EQ(read_bytes("pcboard.sys", Pcboard().bytes), 0);
    drop_store_word(-2, PCB_MINUTES_LEFT);
    drop_store_word(0x1234, 200); // outside the image: ignored
    drop_write_back(0);
    drop_close();
    std::string after = slurp("pcboard.sys");
    EXPECT_EQ(uint8_t(after[109]), 0xFE);
    EXPECT_EQ(uint8_t(after[110]), 0xFF);
}

TEST_F(PcboardSys, TextDropFilesAreNeverWrittenBack) {
    std::string text = fixture("DOOR.SYS");
    ASSERT_EQ(read_bytes("door.sys", text), 0);
    drop_write_back(5);
    drop_close();
    EXPECT_EQ(slurp("door.sys"), text);
}

} // namespace
} // namespace caller_test
