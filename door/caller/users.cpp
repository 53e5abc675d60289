// The caller's record in the BBS's USERS file: read and unpacked at start-up, changed field by field by
// the application, written back over the caller's record at the end of the call.
#include <cstddef>
#include <cstring>

#include "door/caller/caller.h"
#include "door/lifecycle/flags.h"
#include "door/local/screen.h"
#include "pc/pc.h"

namespace {

uint32_t record_start = 0;

int16_t record_size() {
    return caller_info.drop_format == drop_pcboard_old ? USERS_RECORD_SIZE_OLD : USERS_RECORD_SIZE;
}

// Padded text without its trailing blanks; a field of blanks only gives one blank.
void unpack_text(char *destination, const uint8_t *field, int16_t width) {
    int16_t n = width;
    while (n > 0 && field[n - 1] == ' ') --n;
    if (n == 0) {
        std::strcpy(destination, " ");
        return;
    }
    std::memcpy(destination, field, size_t(n));
    destination[n] = '\0';
}

void unpack_char(char *destination, uint8_t c) {
    destination[0] = char(c);
    destination[1] = '\0';
}

uint16_t unpack_word(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }

// Every member of users_entry before the message slots, in the order of the record: where it lives
// in the current layout and how it is stored there. The unpacking and users_set_field both go by it.
enum store_kind : uint8_t {
    padded,    // text filled with blanks; written back padded
    fixed,     // text of exactly the field's width (dates, times); unpacked as padded text
    character, // one character, NUL-terminated in the member
    byte,      // an 8-bit number
    word,      // a 16-bit number, low byte first
    bytes,     // copied as they stand
    bitmap,    // raw bytes followed by a NUL in the member
};
struct member_place {
    int16_t id; // the member's users_member value
    uint16_t offset;
    uint8_t width;
    store_kind kind;
    uint16_t member; // offset of the member in users_entry
};

constexpr member_place places[] = {
    {users_name, 0, 25, padded, uint16_t(offsetof(users_entry, name))},
    {users_city, 25, 24, padded, uint16_t(offsetof(users_entry, city))},
    {users_password, 49, 12, padded, uint16_t(offsetof(users_entry, password))},
    {users_business_phone, 61, 13, padded, uint16_t(offsetof(users_entry, business_phone))},
    {users_home_phone, 74, 13, padded, uint16_t(offsetof(users_entry, home_phone))},
    {users_last_date, 87, 6, fixed, uint16_t(offsetof(users_entry, last_date))},
    {users_last_time, 93, 5, fixed, uint16_t(offsetof(users_entry, last_time))},
    {users_expert, 98, 1, character, uint16_t(offsetof(users_entry, expert))},
    {users_protocol, 99, 1, character, uint16_t(offsetof(users_entry, protocol))},
    {users_packed_flags, 100, 1, byte, uint16_t(offsetof(users_entry, packed_flags))},
    {users_dir_scan_date, 101, 6, fixed, uint16_t(offsetof(users_entry, dir_scan_date))},
    {users_security, 107, 1, byte, uint16_t(offsetof(users_entry, security))},
    {users_times_on, 108, 2, word, uint16_t(offsetof(users_entry, times_on))},
    {users_page_length, 110, 1, byte, uint16_t(offsetof(users_entry, page_length))},
    {users_uploads, 111, 2, word, uint16_t(offsetof(users_entry, uploads))},
    {users_downloads, 113, 2, word, uint16_t(offsetof(users_entry, downloads))},
    {users_daily_download_bytes, 115, 8, bytes, uint16_t(offsetof(users_entry, daily_download_bytes))},
    {users_comment1, 123, 30, padded, uint16_t(offsetof(users_entry, comment1))},
    {users_comment2, 153, 30, padded, uint16_t(offsetof(users_entry, comment2))},
    {users_elapsed_time, 183, 2, word, uint16_t(offsetof(users_entry, elapsed_time))},
    {users_expiry_date, 185, 6, fixed, uint16_t(offsetof(users_entry, expiry_date))},
    {users_expired_security, 191, 1, byte, uint16_t(offsetof(users_entry, expired_security))},
    {users_last_conference, 192, 1, byte, uint16_t(offsetof(users_entry, last_conference))},
    {users_conf_registered, 193, 5, bitmap, uint16_t(offsetof(users_entry, conf_registered))},
    {users_conf_expired, 198, 5, bitmap, uint16_t(offsetof(users_entry, conf_expired))},
    {users_conf_selected, 203, 5, bitmap, uint16_t(offsetof(users_entry, conf_selected))},
    {users_total_download_bytes, 208, 8, bytes, uint16_t(offsetof(users_entry, total_download_bytes))},
    {users_total_upload_bytes, 216, 8, bytes, uint16_t(offsetof(users_entry, total_upload_bytes))},
    {users_delete_flag, 224, 1, character, uint16_t(offsetof(users_entry, delete_flag))},
    {users_last_message_read, 225, 4, bytes, uint16_t(offsetof(users_entry, last_message_read))},
};
constexpr bool places_in_member_order() {
    for (int16_t i = 0; i < users_message_slot; ++i)
        if (places[i].id != i) return false;
    return true;
}
static_assert(sizeof places / sizeof places[0] == users_message_slot, "one place for every member of users_member");
static_assert(places_in_member_order(), "the places follow users_member");
constexpr uint16_t MESSAGE_SLOTS_AT = 229;

uint8_t *member_of(const member_place &place) { return reinterpret_cast<uint8_t *>(&caller_info.user) + place.member; }

void unpack_member(const member_place &place, const uint8_t *raw) {
    const uint8_t *field = raw + place.offset;
    uint8_t *to = member_of(place);
    switch (place.kind) {
    case padded:
    case fixed: unpack_text(reinterpret_cast<char *>(to), field, place.width); break;
    case character: unpack_char(reinterpret_cast<char *>(to), field[0]); break;
    case byte: to[0] = field[0]; break;
    case word: {
        uint16_t value = unpack_word(field);
        std::memcpy(to, &value, sizeof value);
        break;
    }
    case bytes: std::memcpy(to, field, place.width); break;
    case bitmap:
        std::memcpy(to, field, place.width);
        to[place.width] = 0;
        break;
    }
}

void pack_member(const member_place &place, uint8_t *raw) {
    uint8_t *to = raw + place.offset;
    const uint8_t *from = member_of(place);
    if (place.kind == padded) {
        int16_t i = 0;
        for (; i < place.width && from[i]; ++i) to[i] = from[i];
        for (; i < place.width; ++i) to[i] = ' ';
    } else if (place.kind == word) {
        uint16_t value;
        std::memcpy(&value, from, sizeof value);
        to[0] = uint8_t(value);
        to[1] = uint8_t(value >> 8);
    } else {
        // Fixed texts without their NUL, characters as their one character, numbers and raw bytes.
        std::memcpy(to, from, place.width);
    }
}

void unpack_current(const uint8_t *raw) {
    for (const member_place &place : places) unpack_member(place, raw);
    users_entry &u = caller_info.user;
    if (caller_info.user_number == 1) std::strcpy(u.name, "SYSOP");
    std::memcpy(u.message_slots, raw + MESSAGE_SLOTS_AT, sizeof u.message_slots);
    unpack_char(caller_info.protocol, u.protocol[0]);
    caller_info.page_length = u.page_length;
}

void unpack_old(const uint8_t *raw) {
    users_entry &u = caller_info.user;
    unpack_text(u.name, raw + 0, 25);
    if (caller_info.user_number == 1) std::strcpy(u.name, "SYSOP");
    unpack_text(u.city, raw + 25, 24);
    unpack_text(u.password, raw + 49, 12);
    unpack_text(u.business_phone, raw + 61, 13);
    unpack_text(u.home_phone, raw + 74, 13);
    // MM/DD/YY at 87 becomes YYMMDD: the year at 93, the month at 87, the day at 90 (after the slash).
    const uint8_t order[6] = {93, 94, 87, 88, 90, 91};
    for (int i = 0; i < 6; ++i) u.last_date[i] = char(raw[order[i]]);
    u.last_date[6] = '\0';
    unpack_text(u.last_time, raw + 95, 5);
    unpack_char(u.expert, raw[100]);
    unpack_char(u.protocol, raw[101]);
    unpack_char(caller_info.protocol, raw[101]);
    u.packed_flags = raw[102];
}

int16_t fail(const char *message, bool close_file) {
    scr_puts(message);
    scr_puts("\n");
    if (close_file) {
        drop_block_close(users_handle);
        users_handle = 0;
    }
    pc_release(users_raw);
    users_raw = nullptr;
    return 0;
}

} // namespace

int16_t users_read(const char *path, int16_t size) {
    if (!path) path = "";
    if (size < USERS_RECORD_SIZE) size = USERS_RECORD_SIZE; // the unpacking reaches to byte 399
    users_raw = static_cast<uint8_t *>(pc_alloc(size_t(size)));
    if (!users_raw) return fail("Unable to allocate memory", false);
    std::memset(users_raw, 0, size_t(size));
    uint16_t handle;
    if (!drop_block_open(path, DOS_ACCESS_READ_WRITE | DOS_SHARE_DENY_NONE, &handle))
        return fail("Unable to open USERS file!", false);
    users_handle = handle;
    users_changed = 0;

    // Record 1 is the first; a number of 0 or less points before the start of the file.
    int16_t number = caller_info.user_number;
    if (number <= 0) return fail("Error finding USER record!", true);
    record_start = uint32_t(number - 1) * uint32_t(record_size());
    if (!drop_block_seek(handle, record_start)) return fail("Error finding USER record!", true);
    // A record cut short by the end of the file is no record: its missing bytes would be written back.
    uint16_t n = drop_block_read(handle, users_raw, uint16_t(size));
    if (n < uint16_t(record_size())) return fail("Error reading USERS", true);
    drop_block_seek(handle, record_start);

    if (caller_info.drop_format == drop_pcboard_old) unpack_old(users_raw);
    else unpack_current(users_raw);
    return 1;
}

int16_t users_set_field(int16_t member) {
    if (caller_info.drop_format == drop_pcboard_old) {
        users_changed = 0; // the older layout is never written back
        return 1;
    }
    if (!users_raw || member < 0 || member >= users_member_end) return 1;

    if (member >= users_message_slot) {
        int16_t k = int16_t(member - users_message_slot);
        std::memcpy(users_raw + MESSAGE_SLOTS_AT + 4 * k, caller_info.user.message_slots[k], 4);
    } else {
        pack_member(places[member], users_raw);
    }
    users_changed = 1;
    return 0;
}

void users_write_back() {
    if (caller_info.drop_format == drop_pcboard_old || use_users_file != 1 || users_handle == 0) return;
    // The sysop's record is never written back.
    if (users_changed == 1 && caller_info.user_number != 1 && users_raw && drop_block_seek(users_handle, record_start))
        drop_block_write(users_handle, users_raw, USERS_RECORD_SIZE);
    drop_block_close(users_handle);
    users_handle = 0;
}
