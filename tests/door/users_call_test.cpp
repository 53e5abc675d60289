// The caller's USERS record over a whole call, as the BBS finds it afterwards: read at start-up for an
// application that asks for it, shared with the other nodes while the call runs, and every member the
// application changed written back at its own place in the caller's record.

#include <cstring>

#include "tests/door/door_fixture.h"

namespace door_unit {
namespace {

std::string padded(const std::string &s, size_t width) { return (s + std::string(width, ' ')).substr(0, width); }

// A 400-byte record of the current layout whose every field is filled to its width, so that a member
// written one byte off leaves a trace in its neighbour.
std::string users_record(const std::string &name) {
    std::string r;
    r += padded(name, 25);
    r += padded("BEFORE-CITY-FILLED-WIDTH", 24);
    r += padded("OLDPASSWORD1", 12);
    r += padded("111-111-1111X", 13);
    r += padded("222-222-2222X", 13);
    r += "930101";
    r += "01:01";
    r += "N";
    r += "X";
    r += '\x81';
    r += "930102";
    r += '\x82';
    r += "\x83\x84";
    r += '\x85';
    r += "\x86\x87";
    r += "\x88\x89";
    r += std::string(8, '\x8a');
    r += padded("OLD COMMENT ONE FILLS ALL OF I", 30);
    r += padded("OLD COMMENT TWO FILLS ALL OF I", 30);
    r += "\x8b\x8c";
    r += "930103";
    r += '\x8d';
    r += '\x8e';
    r += std::string(5, '\x8f');
    r += std::string(5, '\x90');
    r += std::string(5, '\x91');
    r += std::string(8, '\x92');
    r += std::string(8, '\x93');
    r += "N";
    r += std::string(4, '\x94');
    for (int k = 0; k < 39; ++k) r += std::string(4, char(0xA0 + k));
    r += std::string(15, '\xee');
    return r;
}

// Records 1 to 6; the caller of door_sys() is number 5.
std::string users_file() {
    std::string f;
    for (int n = 1; n <= 6; ++n) f += users_record("USER NUMBER " + std::to_string(n));
    return f;
}
constexpr size_t CALLER_RECORD = 4 * 400;

// One member changed by the application, and the bytes it must leave at its place in the file.
struct Change {
    int16_t member;
    size_t offset;
    std::string stored;
    void (*set)(users_entry &);
};

const Change changes[] = {
    {users_name, 0, padded("ALICE B TOKLAS", 25), [](users_entry &u) { std::strcpy(u.name, "ALICE B TOKLAS"); }},
    {users_city, 25, padded("ROME", 24), [](users_entry &u) { std::strcpy(u.city, "ROME"); }},
    {users_password, 49, padded("NEWPW", 12), [](users_entry &u) { std::strcpy(u.password, "NEWPW"); }},
    {users_business_phone, 61, padded("555-0001", 13),
     [](users_entry &u) { std::strcpy(u.business_phone, "555-0001"); }},
    {users_home_phone, 74, padded("555-0002", 13), [](users_entry &u) { std::strcpy(u.home_phone, "555-0002"); }},
    {users_last_date, 87, "990615", [](users_entry &u) { std::strcpy(u.last_date, "990615"); }},
    {users_last_time, 93, "23:59", [](users_entry &u) { std::strcpy(u.last_time, "23:59"); }},
    {users_expert, 98, "Y", [](users_entry &u) { std::strcpy(u.expert, "Y"); }},
    {users_protocol, 99, "Z", [](users_entry &u) { std::strcpy(u.protocol, "Z"); }},
    {users_packed_flags, 100, "\x01", [](users_entry &u) { u.packed_flags = 0x01; }},
    {users_dir_scan_date, 101, "990614", [](users_entry &u) { std::strcpy(u.dir_scan_date, "990614"); }},
    {users_security, 107, "\x02", [](users_entry &u) { u.security = 0x02; }},
    {users_times_on, 108, "\x04\x03", [](users_entry &u) { u.times_on = 0x0304; }},
    {users_page_length, 110, "\x05", [](users_entry &u) { u.page_length = 0x05; }},
    {users_uploads, 111, "\x07\x06", [](users_entry &u) { u.uploads = 0x0607; }},
    {users_downloads, 113, "\x09\x08", [](users_entry &u) { u.downloads = 0x0809; }},
    {users_daily_download_bytes, 115, "daily-dl",
     [](users_entry &u) { std::memcpy(u.daily_download_bytes, "daily-dl", 8); }},
    {users_comment1, 123, padded("NEW FIRST", 30), [](users_entry &u) { std::strcpy(u.comment1, "NEW FIRST"); }},
    {users_comment2, 153, padded("NEW SECOND", 30), [](users_entry &u) { std::strcpy(u.comment2, "NEW SECOND"); }},
    {users_elapsed_time, 183, "\x0b\x0a", [](users_entry &u) { u.elapsed_time = 0x0a0b; }},
    {users_expiry_date, 185, "001231", [](users_entry &u) { std::strcpy(u.expiry_date, "001231"); }},
    {users_expired_security, 191, "\x0c", [](users_entry &u) { u.expired_security = 0x0c; }},
    {users_last_conference, 192, "\x0d", [](users_entry &u) { u.last_conference = 0x0d; }},
    {users_conf_registered, 193, "regis", [](users_entry &u) { std::memcpy(u.conf_registered, "regis", 5); }},
    {users_conf_expired, 198, "expir", [](users_entry &u) { std::memcpy(u.conf_expired, "expir", 5); }},
    {users_conf_selected, 203, "selec", [](users_entry &u) { std::memcpy(u.conf_selected, "selec", 5); }},
    {users_total_download_bytes, 208, "total-dl",
     [](users_entry &u) { std::memcpy(u.total_download_bytes, "total-dl", 8); }},
    {users_total_upload_bytes, 216, "total-ul",
     [](users_entry &u) { std::memcpy(u.total_upload_bytes, "total-ul", 8); }},
    {users_delete_flag, 224, "Y", [](users_entry &u) { std::strcpy(u.delete_flag, "Y"); }},
    {users_last_message_read, 225, "last", [](users_entry &u) { std::memcpy(u.last_message_read, "last", 4); }},
};

class UsersCall : public DoorCall {
protected:
    UsersCall() {
        write_file("DOOR.SYS", door_sys());
        write_file("USERS", users_file());
        use_users_file = 1;
    }
    int init() {
        std::snprintf(path_, sizeof path_, "DOOR.SYS");
        return exit_code_of([&] { door_init(path_, "USERS", nullptr); });
    }
    char path_[16];
};

TEST_F(UsersCall, RecordIsReadAtStartAndEveryChangedMemberGoesBackToItsPlace) {
    ASSERT_EQ(init(), -1);
    ASSERT_EQ(caller_info.user_number, 5);
    users_entry &u = caller_info.user;
    EXPECT_STREQ(u.name, "USER NUMBER 5");
    EXPECT_STREQ(u.city, "BEFORE-CITY-FILLED-WIDTH");
    EXPECT_EQ(u.times_on, 0x8483);
    EXPECT_EQ(u.message_slots[38][0], uint8_t(0xA0 + 38));

    std::string want = users_file();
    for (const Change &c : changes) {
        c.set(u);
        EXPECT_EQ(users_set_field(c.member), 0) << c.offset;
        want.replace(CALLER_RECORD + c.offset, c.stored.size(), c.stored);
    }
    for (int k = 0; k < 39; ++k) {
        const uint8_t slot[4] = {uint8_t('0' + k), uint8_t(k), 's', uint8_t(k)};
        std::memcpy(u.message_slots[k], slot, 4);
        EXPECT_EQ(users_set_field(int16_t(users_message_slot + k)), 0) << k;
        want.replace(CALLER_RECORD + 229 + 4 * k, 4, reinterpret_cast<const char *>(slot), 4);
    }
    // Nothing has reached the file before the end of the call.
    EXPECT_EQ(read_file("USERS"), users_file());

    door_exit();
    std::string after = read_file("USERS");
    ASSERT_EQ(after.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(uint8_t(after[i]), uint8_t(want[i])) << "record " << i / 400 + 1 << ", byte " << i % 400;
}

TEST_F(UsersCall, OtherNodesCanUseTheFileWhileTheCallHoldsIt) {
    ASSERT_EQ(init(), -1);
    // The BBS changes this caller's city from another node during the call.
    uint16_t other;
    ASSERT_EQ(drop_block_open("USERS", DOS_ACCESS_READ_WRITE | DOS_SHARE_DENY_NONE, &other), 1);
    ASSERT_EQ(drop_block_seek(other, CALLER_RECORD + 25), 1);
    ASSERT_EQ(drop_block_write(other, "PARIS", 5), 1);
    drop_block_close(other);
    door_exit();
    // The door changed nothing, so it writes nothing over the BBS's change.
    std::string want = users_file();
    want.replace(CALLER_RECORD + 25, 5, "PARIS");
    EXPECT_EQ(read_file("USERS"), want);
}

TEST_F(UsersCall, MissingUsersFileEndsTheStartWithErrorlevel1) {
    std::remove("USERS");
    EXPECT_EQ(init(), 1);
    EXPECT_NE(harness::page_text(m).find("Unable to open USERS file!"), std::string::npos);
}

} // namespace
} // namespace door_unit
