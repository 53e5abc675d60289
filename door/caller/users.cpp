// The caller's record in the BBS's USERS file: read and unpacked at start-up, changed field by field by
// the application, written back over the caller's record at the end of the call.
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

void unpack_current(const uint8_t *raw) {
    users_entry &u = caller_info.user;
    unpack_text(u.name, raw + 0, 25);
    if (caller_info.user_number == 1) std::strcpy(u.name, "SYSOP");
    unpack_text(u.city, raw + 25, 24);
    unpack_text(u.password, raw + 49, 12);
    unpack_text(u.business_phone, raw + 61, 13);
    unpack_text(u.home_phone, raw + 74, 13);
    unpack_text(u.last_date, raw + 87, 6);
    unpack_text(u.last_time, raw + 93, 5);
    unpack_char(u.expert, raw[98]);
    unpack_char(u.protocol, raw[99]);
    unpack_char(caller_info.protocol, raw[99]);
    u.packed_flags = raw[100];
    unpack_text(u.dir_scan_date, raw + 101, 6);
    u.security = raw[107];
    u.times_on = unpack_word(raw + 108);
    u.page_length = raw[110];
    caller_info.page_length = raw[110];
    u.uploads = unpack_word(raw + 111);
    u.downloads = unpack_word(raw + 113);
    std::memcpy(u.daily_download_bytes, raw + 115, 8);
    unpack_text(u.comment1, raw + 123, 30);
    unpack_text(u.comment2, raw + 153, 30);
    u.elapsed_time = unpack_word(raw + 183);
    unpack_text(u.expiry_date, raw + 185, 6);
    u.expired_security = raw[191];
    u.last_conference = raw[192];
    std::memcpy(u.conf_registered, raw + 193, 5);
    u.conf_registered[5] = 0;
    std::memcpy(u.conf_expired, raw + 198, 5);
    u.conf_expired[5] = 0;
    std::memcpy(u.conf_selected, raw + 203, 5);
    u.conf_selected[5] = 0;
    std::memcpy(u.total_download_bytes, raw + 208, 8);
    std::memcpy(u.total_upload_bytes, raw + 216, 8);
    unpack_char(u.delete_flag, raw[224]);
    std::memcpy(u.last_message_read, raw + 225, 4);
    std::memcpy(u.message_slots, raw + 229, sizeof u.message_slots);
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

// Where each member lives in the current layout, and how it is stored there.
enum store_kind : uint8_t { padded, bytes };
struct member_place {
    uint16_t offset;
    uint8_t width;
    store_kind kind;
};

const member_place places[users_message_slot] = {
    {0, 25, padded},   {25, 24, padded},  {49, 12, padded},  {61, 13, padded},  {74, 13, padded},
    {87, 6, bytes},    {93, 5, bytes},    {98, 1, bytes},    {99, 1, bytes},    {100, 1, bytes},
    {101, 6, bytes},   {107, 1, bytes},   {108, 2, bytes},   {110, 1, bytes},   {111, 2, bytes},
    {113, 2, bytes},   {115, 8, bytes},   {123, 30, padded}, {153, 30, padded}, {183, 2, bytes},
    {185, 6, bytes},   {191, 1, bytes},   {192, 1, bytes},   {193, 5, bytes},   {198, 5, bytes},
    {203, 5, bytes},   {208, 8, bytes},   {216, 8, bytes},   {224, 1, bytes},   {225, 4, bytes},
};

// The member's bytes as they stand in users_entry; words in the file's order, low byte first.
const uint8_t *member_bytes(int16_t member, uint8_t *word) {
    users_entry &u = caller_info.user;
    auto put_word = [word](uint16_t v) {
        word[0] = uint8_t(v);
        word[1] = uint8_t(v >> 8);
        return word;
    };
    switch (member) {
    case users_name: return reinterpret_cast<const uint8_t *>(u.name);
    case users_city: return reinterpret_cast<const uint8_t *>(u.city);
    case users_password: return reinterpret_cast<const uint8_t *>(u.password);
    case users_business_phone: return reinterpret_cast<const uint8_t *>(u.business_phone);
    case users_home_phone: return reinterpret_cast<const uint8_t *>(u.home_phone);
    case users_last_date: return reinterpret_cast<const uint8_t *>(u.last_date);
    case users_last_time: return reinterpret_cast<const uint8_t *>(u.last_time);
    case users_expert: return reinterpret_cast<const uint8_t *>(u.expert);
    case users_protocol: return reinterpret_cast<const uint8_t *>(u.protocol);
    case users_packed_flags: return &u.packed_flags;
    case users_dir_scan_date: return reinterpret_cast<const uint8_t *>(u.dir_scan_date);
    case users_security: return &u.security;
    case users_times_on: return put_word(u.times_on);
    case users_page_length: return &u.page_length;
    case users_uploads: return put_word(u.uploads);
    case users_downloads: return put_word(u.downloads);
    case users_daily_download_bytes: return u.daily_download_bytes;
    case users_comment1: return reinterpret_cast<const uint8_t *>(u.comment1);
    case users_comment2: return reinterpret_cast<const uint8_t *>(u.comment2);
    case users_elapsed_time: return put_word(u.elapsed_time);
    case users_expiry_date: return reinterpret_cast<const uint8_t *>(u.expiry_date);
    case users_expired_security: return &u.expired_security;
    case users_last_conference: return &u.last_conference;
    case users_conf_registered: return u.conf_registered;
    case users_conf_expired: return u.conf_expired;
    case users_conf_selected: return u.conf_selected;
    case users_total_download_bytes: return u.total_download_bytes;
    case users_total_upload_bytes: return u.total_upload_bytes;
    case users_delete_flag: return reinterpret_cast<const uint8_t *>(u.delete_flag);
    case users_last_message_read: return u.last_message_read;
    default: return nullptr;
    }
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
    if (!drop_block_seek(handle, record_start))
        return fail("Error finding USER record!", true);
    // A record cut short by the end of the file is no record: its missing bytes would be written back.
    uint16_t n = drop_block_read(handle, users_raw, uint16_t(size));
    if (n < uint16_t(record_size())) return fail("Error reading USERS", true);
    drop_block_seek(handle, record_start);

    if (caller_info.drop_format == drop_pcboard_old)
        unpack_old(users_raw);
    else
        unpack_current(users_raw);
    return 1;
}

int16_t users_set_field(int16_t member) {
    if (caller_info.drop_format == drop_pcboard_old) {
        users_changed = 0; // the older layout is never written back
        return 1;
    }
    if (!users_raw || member < 0 || member >= users_member_end) return 1;

    uint8_t *raw = users_raw;
    if (member >= users_message_slot) {
        int16_t k = int16_t(member - users_message_slot);
        std::memcpy(raw + 229 + 4 * k, caller_info.user.message_slots[k], 4);
    } else {
        const member_place &place = places[member];
        uint8_t word[2];
        const uint8_t *from = member_bytes(member, word);
        uint8_t *to = raw + place.offset;
        if (place.kind == padded) {
            int16_t i = 0;
            for (; i < place.width && from[i]; ++i) to[i] = from[i];
            for (; i < place.width; ++i) to[i] = ' ';
        } else {
            std::memcpy(to, from, place.width);
        }
    }
    users_changed = 1;
    return 0;
}

void users_write_back() {
    if (caller_info.drop_format == drop_pcboard_old || use_users_file != 1 || users_handle == 0) return;
    // The sysop's record is never written back.
    if (users_changed == 1 && caller_info.user_number != 1 && users_raw &&
        drop_block_seek(users_handle, record_start))
        drop_block_write(users_handle, users_raw, USERS_RECORD_SIZE);
    drop_block_close(users_handle);
    users_handle = 0;
}
