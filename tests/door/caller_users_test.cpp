// The caller's record in the BBS's USERS file: which record is read, how it is unpacked, the refusals,
// and what goes back to the file at the end of the call.

#include "tests/door/fixtures/caller_fixture.h"

namespace caller_test {
namespace {

// A 400-byte record of the current layout.
std::string users_record(const std::string &name, const std::string &city) {
    auto padded = [](const std::string &s, size_t w) { return (s + std::string(w, ' ')).substr(0, w); };
    std::string r;
    r += padded(name, 25);
    r += padded(city, 24);
    r += padded("PASSWD", 12);
    r += padded("555-1111", 13);
    r += padded("555-2222", 13);
    r += "940115";
    r += "09:45";
    r += "Y";
    r += "Z";
    r += '\x5a';
    r += "940110";
    r += '\x6e';                     // security 110
    r += "\x2a\x01";                 // 298 calls
    r += '\x17';                     // 23 lines
    r += std::string("\x03\x00", 2); // uploads
    r += "\x04\x01";                 // downloads 260
    r += std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    r += padded("FIRST COMMENT", 30);
    r += padded("", 30);
    r += std::string("\x2d\x00", 2); // 45 minutes
    r += "991231";
    r += '\x0a';
    r += '\x03';
    r += std::string("\x11\x22\x33\x44\x55", 5);
    r += std::string("\x00\x00\x00\x00\x01", 5);
    r += std::string("\xff\xff\xff\xff\xff", 5);
    r += std::string(8, '\x07');
    r += std::string(8, '\x08');
    r += " ";
    r += std::string("\x09\x0a\x0b\x0c", 4);
    for (int k = 0; k < 39; ++k) r += std::string(4, char(k));
    r += std::string(15, '\xee');
    EXPECT_EQ(r.size(), 400u);
    return r;
}

std::string users_file() {
    return users_record("THE SYSOP", "HQ") + users_record("ALICE", "ATLANTA") +
           users_record("BOB", std::string(24, ' '));
}

class UsersRecord : public CallerTest {
protected:
    UsersRecord() {
        put_file("users", users_file());
        use_users_file = 1;
    }
    // A caller with the given record number, from a DOOR.SYS-layout file.
    void caller(int16_t number) {
        caller_info.user_number = number;
        caller_info.drop_format = drop_doorsys;
    }
};

TEST_F(UsersRecord, CallersRecordIsReadAndUnpacked) {
    caller(2);
    ASSERT_EQ(users_read("USERS", USERS_RECORD_SIZE), 1);
    const users_entry &u = caller_info.user;
    EXPECT_STREQ(u.name, "ALICE");
    EXPECT_STREQ(u.city, "ATLANTA");
    EXPECT_STREQ(u.password, "PASSWD");
    EXPECT_STREQ(u.business_phone, "555-1111");
    EXPECT_STREQ(u.home_phone, "555-2222");
    EXPECT_STREQ(u.last_date, "940115");
    EXPECT_STREQ(u.last_time, "09:45");
    EXPECT_STREQ(u.expert, "Y");
    EXPECT_STREQ(u.protocol, "Z");
    EXPECT_STREQ(caller_info.protocol, "Z");
    EXPECT_EQ(u.packed_flags, 0x5a);
    EXPECT_STREQ(u.dir_scan_date, "940110");
    EXPECT_EQ(u.security, 110);
    EXPECT_EQ(u.times_on, 298);
    EXPECT_EQ(u.page_length, 23);
    EXPECT_EQ(caller_info.page_length, 23);
    EXPECT_EQ(u.uploads, 3);
    EXPECT_EQ(u.downloads, 260);
    EXPECT_EQ(std::memcmp(u.daily_download_bytes, "\x01\x02\x03\x04\x05\x06\x07\x08", 8), 0);
    EXPECT_STREQ(u.comment1, "FIRST COMMENT");
    EXPECT_STREQ(u.comment2, " ") << "a field of blanks gives one blank";
    EXPECT_EQ(u.elapsed_time, 45);
    EXPECT_STREQ(u.expiry_date, "991231");
    EXPECT_EQ(u.expired_security, 10);
    EXPECT_EQ(u.last_conference, 3);
    EXPECT_EQ(std::memcmp(u.conf_registered, "\x11\x22\x33\x44\x55\x00", 6), 0);
    EXPECT_EQ(std::memcmp(u.conf_expired, "\x00\x00\x00\x00\x01\x00", 6), 0);
    EXPECT_EQ(std::memcmp(u.conf_selected, "\xff\xff\xff\xff\xff\x00", 6), 0);
    EXPECT_EQ(std::memcmp(u.total_download_bytes, std::string(8, '\x07').data(), 8), 0);
    EXPECT_EQ(std::memcmp(u.total_upload_bytes, std::string(8, '\x08').data(), 8), 0);
    EXPECT_STREQ(u.delete_flag, " ");
    EXPECT_EQ(std::memcmp(u.last_message_read, "\x09\x0a\x0b\x0c", 4), 0);
    EXPECT_EQ(u.message_slots[38][0], 38);
}

TEST_F(UsersRecord, RecordThreeIsBytes800To1199) {
    caller(3);
    ASSERT_EQ(users_read("USERS", USERS_RECORD_SIZE), 1);
    EXPECT_STREQ(caller_info.user.name, "BOB");
    EXPECT_STREQ(caller_info.user.city, " ");
    EXPECT_EQ(std::memcmp(users_raw, users_file().data() + 800, 400), 0);
}

TEST_F(UsersRecord, SysopsRecordIsNamedSysopAndNeverWrittenBack) {
    caller(1);
    ASSERT_EQ(users_read("USERS", USERS_RECORD_SIZE), 1);
    EXPECT_STREQ(caller_info.user.name, "SYSOP");
    std::strcpy(caller_info.user.city, "ELSEWHERE");
    EXPECT_EQ(users_set_field(users_city), 0);
    users_write_back();
    EXPECT_EQ(slurp("users"), users_file());
}

TEST_F(UsersRecord, RefusalsShowTheirMessage) {
    const std::tuple<int16_t, const char *, const char *> cases[] = {
        {4, "USERS", "Error reading USERS"},        // past the end of the file
        {0, "USERS", "Error finding USER record!"}, // before the start
        {-5, "USERS", "Error finding USER record!"},
        {2, "NOUSERS", "Unable to open USERS file!"},
    };
    for (const auto &[number, path, message] : cases) {
        caller_reset();
        m.video.reset();
        caller(number);
        EXPECT_EQ(users_read(path, USERS_RECORD_SIZE), 0) << number;
        EXPECT_EQ(row(0), message) << number;
        EXPECT_EQ(users_raw, nullptr);
        EXPECT_EQ(users_handle, 0);
    }
    EXPECT_EQ(slurp("users"), users_file());
}

TEST_F(UsersRecord, RecordCutShortByTheEndOfTheFileIsRefused) {
    put_file("users", users_file() + "PARTIAL RECORD");
    caller(4);
    EXPECT_EQ(users_read("USERS", USERS_RECORD_SIZE), 0);
    EXPECT_EQ(row(0), "Error reading USERS");
}

TEST_F(UsersRecord, UnchangedRecordIsClosedUntouched) {
    caller(2);
    ASSERT_EQ(users_read("USERS", USERS_RECORD_SIZE), 1);
    users_write_back();
    EXPECT_EQ(users_handle, 0);
    EXPECT_EQ(slurp("users"), users_file());
}

TEST_F(UsersRecord, ChangedFieldsGoBackIntoTheCallersRecordOnly) {
    caller(2);
    ASSERT_EQ(users_read("USERS", USERS_RECORD_SIZE), 1);
    std::strcpy(caller_info.user.city, "ROME");
    caller_info.user.times_on = 0x0304;
    caller_info.user.security = 200;
    std::memcpy(caller_info.user.message_slots[5], "WXYZ", 4);
    EXPECT_EQ(users_set_field(users_city), 0);
    EXPECT_EQ(users_set_field(users_times_on), 0);
    EXPECT_EQ(users_set_field(users_security), 0);
    EXPECT_EQ(users_set_field(users_message_slot + 5), 0);
    EXPECT_EQ(users_set_field(users_member_end), 1) << "no such member";
    EXPECT_EQ(users_set_field(-1), 1);
    users_write_back();

    std::string expected = users_file();
    expected.replace(400 + 25, 24, "ROME" + std::string(20, ' '));
    expected.replace(400 + 108, 2, "\x04\x03");
    expected[400 + 107] = char(200);
    expected.replace(400 + 229 + 20, 4, "WXYZ");
    EXPECT_EQ(slurp("users"), expected);
}

TEST_F(UsersRecord, LongTextFieldsAreCutToTheirWidth) {
    caller(2);
    ASSERT_EQ(users_read("USERS", USERS_RECORD_SIZE), 1);
    std::strcpy(caller_info.user.comment1, std::string(30, 'C').c_str());
    std::strcpy(caller_info.user.last_date, "950607");
    EXPECT_EQ(users_set_field(users_comment1), 0);
    EXPECT_EQ(users_set_field(users_last_date), 0);
    users_write_back();
    std::string after = slurp("users");
    EXPECT_EQ(after.substr(400 + 123, 30), std::string(30, 'C'));
    EXPECT_EQ(after.substr(400 + 153, 30), std::string(30, ' ')) << "comment 2 is untouched";
    EXPECT_EQ(after.substr(400 + 87, 6), "950607");
    EXPECT_EQ(after.substr(400 + 93, 5), "09:45");
}

TEST_F(UsersRecord, OlderLayoutIsUnpackedFrom256ByteRecordsAndNeverWritten) {
    // Two 256-byte records; the second is the caller's.
    std::string old(512, ' ');
    old.replace(256, 5, "CAROL");
    old.replace(256 + 25, 6, "BOSTON");
    old.replace(256 + 87, 8, "03/21/92");
    old.replace(256 + 95, 5, "18:05");
    old.replace(256 + 100, 3, "NX\x01");
    put_file("users", old);
    caller_info.user_number = 2;
    caller_info.drop_format = drop_pcboard_old;
    ASSERT_EQ(users_read("USERS", USERS_RECORD_SIZE), 1);
    EXPECT_STREQ(caller_info.user.name, "CAROL");
    EXPECT_STREQ(caller_info.user.city, "BOSTON");
    EXPECT_STREQ(caller_info.user.last_date, "920321");
    EXPECT_STREQ(caller_info.user.last_time, "18:05");
    EXPECT_STREQ(caller_info.user.expert, "N");
    EXPECT_STREQ(caller_info.user.protocol, "X");
    EXPECT_EQ(caller_info.user.packed_flags, 1);
    EXPECT_EQ(caller_info.user.security, 0) << "the older layout stops after the option bits";

    std::strcpy(caller_info.user.city, "ROME");
    EXPECT_EQ(users_set_field(users_city), 1);
    EXPECT_EQ(users_changed, 0);
    users_write_back();
    EXPECT_EQ(slurp("users"), old);
}

} // namespace
} // namespace caller_test
