// PCBOARD.SYS: one 128-byte record, read into a 144-byte image that stays the live copy of the file
// for the whole call and is written back over it at the end. Two layouts: a colon at offset 114 (the
// middle of the HH:MM event time) marks the current one; the older one keeps its times as MBF reals.
#include <cstring>

#include "door/caller/caller.h"
#include "door/lifecycle/time.h"
#include "pc/pc.h"

namespace {

int16_t two_char_flag(const uint8_t *p) { return int16_t(p[0] & 1); } // "-1" on, " 0" off
int16_t word_at(const uint8_t *p) { return int16_t(uint16_t(p[0] | (p[1] << 8))); }

void copy_raw(char *destination, const uint8_t *p, int16_t n) {
    std::memcpy(destination, p, size_t(n));
    destination[n] = '\0';
}

void copy_char(char *destination, uint8_t c) {
    destination[0] = char(c);
    destination[1] = '\0';
}

// The node byte as decimal text. Two characters hold nodes up to 99; a larger node shows as "**" so
// that nobody mistakes it for another node.
void node_text_from(uint8_t node) {
    char *t = caller_info.node_text;
    if (node >= 100) {
        std::strcpy(t, "**");
    } else if (node >= 10) {
        t[0] = char('0' + node / 10);
        t[1] = char('0' + node % 10);
        t[2] = '\0';
    } else {
        t[0] = char('0' + node);
        t[1] = '\0';
    }
}

void read_current(const uint8_t *image) {
    caller_record &c = caller_info;
    c.error_corrected = two_char_flag(image + 9);
    c.ansi_on = (image[11] & 2) ? 0 : 1; // "Y" has bit 1 clear; "N" and "7" have it set
    copy_char(c.node_chat_status, image[12]);
    drop_copy_field(image + 13, 5, c.dte_speed);
    drop_copy_field(image + 18, 5, c.connect_speed);
    c.user_number = word_at(image + 23);
    drop_copy_field(image + 25, 15, c.first_name);
    drop_copy_field(image + 40, 12, c.password);
    c.logon_minute = word_at(image + 52);
    c.time_used_today = int16_t(-word_at(image + 54));
    copy_raw(c.logon_time, image + 56, 5);
    c.time_limit = word_at(image + 61);
    c.download_k_limit = word_at(image + 63);
    c.conference = image[65];
    std::memcpy(c.conferences_joined, image + 66, 5);
    std::memcpy(c.conferences_scanned, image + 71, 5);
    c.conference_add_time = word_at(image + 76);
    c.credit_minutes = word_at(image + PCB_CREDIT_MINUTES);
    drop_copy_field(image + 80, 4, c.language);
    drop_copy_name(image + 84, 25, c.full_name);
    c.minutes_left_at_start = word_at(image + PCB_MINUTES_LEFT);
    node_text_from(image[111]);
    copy_raw(c.event_time, image + 112, 5);
    c.event_active = two_char_flag(image + 117);
    c.event_slides = two_char_flag(image + 119);
    std::memcpy(c.memorized_message, image + 121, 4);
    uint8_t port = image[125];
    copy_char(c.port_text, port);
    // A byte other than a digit names no port.
    c.port_number = (port >= '0' && port <= '9') ? int16_t(port - '0') : 0;
}

void read_old(const uint8_t *image) {
    caller_record &c = caller_info;
    drop_copy_field(image + 10, 4, c.connect_speed);
    if (c.connect_speed[0] == 'L') {
        std::strcat(c.connect_speed, "l"); // "Loca" becomes "Local"
        c.port_number = 0;
    } else {
        c.port_number = 1;
    }
    drop_copy_name(image + 14, 25, c.full_name);
    drop_copy_field(image + 41, 15, c.first_name);
    c.ansi_on = two_char_flag(image + 56);
    drop_copy_field(image + 58, 12, c.password);
    c.user_number = word_at(image + 70);
    c.logon_minute = mbf_seconds_to_minutes(image + 72);
    c.time_limit = mbf_seconds_to_minutes(image + 76);
    copy_raw(c.logon_time, image + 84, 5);
    c.conference = word_at(image + 89);
    c.conference_add_time = word_at(image + 109);
    c.credit_minutes = word_at(image + PCB_OLD_CREDIT_MINUTES);
    drop_copy_field(image + 121, 4, c.language);
    c.error_corrected = two_char_flag(image + 125);
    copy_char(c.node_chat_status, image[127]);
}

} // namespace

const uint8_t *drop_copy_field(const uint8_t *source, int16_t width, char *destination) {
    int16_t i = 0;
    for (; i < width && source[i] != ' '; ++i) destination[i] = char(source[i]);
    destination[i] = '\0';
    return source + width;
}

const uint8_t *drop_copy_name(const uint8_t *source, int16_t width, char *destination) {
    drop_copy_field(source, width, destination);
    int16_t n = 0;
    while (n < width && source[n] != ' ') ++n;
    if (n >= width) return source + width; // one word fills the field: no room for a blank
    destination[n] = ' ';
    int16_t out = int16_t(n + 1);
    for (int16_t i = out; i < width && source[i] != ' '; ++i) destination[out++] = char(source[i]);
    destination[out] = '\0';
    return source + width;
}

// The mantissa with its leading 1 is 24 bits wide and stands for (0.5 + fraction): the value is the
// mantissa times 2 to the power (exponent - 152).
int16_t mbf_seconds_to_minutes(const uint8_t *bytes) {
    int exponent = bytes[3];
    if (exponent == 0) return 0;
    uint32_t mantissa = 0x800000u | (uint32_t(bytes[2] & 0x7F) << 16) | (uint32_t(bytes[1]) << 8) | bytes[0];
    int shift = exponent - 152;
    int64_t seconds;
    if (shift >= 0) seconds = shift > 24 ? INT64_C(1) << 48 : int64_t(mantissa) << shift; // far beyond any day
    else seconds = shift < -24 ? 0 : int64_t(mantissa >> -shift);
    int64_t minutes = seconds / 60;
    if (minutes > 32767) minutes = 32767;
    return int16_t((bytes[2] & 0x80) ? -minutes : minutes);
}

namespace {

void warn_not_written_back(const char *path) {
    char *out = drop_warning;
    char *end = drop_warning + sizeof drop_warning - 1;
    const char *parts[] = {path, " is not written back at the end of the call: no permission to write it"};
    for (const char *part : parts)
        for (; *part && out < end; ++part) *out++ = *part;
    *out = '\0';
}

} // namespace

int16_t drop_read_pcboard(const char *path, int16_t size) {
    if (!path) path = "";
    caller_record &c = caller_info;
    if (size < PCBOARD_RECORD_SIZE) size = PCBOARD_RECORD_SIZE; // the fields reach to byte 127
    c.drop_image = static_cast<uint8_t *>(pc_alloc(size_t(size)));
    if (!c.drop_image) {
        drop_error(DROP_NO_MEMORY, path);
        return 1;
    }
    std::memset(c.drop_image, ' ', size_t(size));
    // Deny-all: no other program may open PCBOARD.SYS while the door holds the caller's record.
    uint16_t handle;
    if (!drop_open(path, DOS_SHARE_DENY_ALL, &handle)) {
        drop_error(DROP_OPEN_FAILED, path);
        return 1;
    }
    // The call goes on without the write-back; the sysop is told why the BBS will not see its changes.
    if (drop_opened_read_only && !drop_only_read) warn_not_written_back(path);
    c.drop_handle = handle;
    uint16_t n = drop_block_seek(handle, 0) ? drop_block_read(handle, c.drop_image, uint16_t(size)) : 0;
    // A record cut short holds no complete caller; it is refused like an empty one, and never written.
    if (n < PCBOARD_RECORD_SIZE) {
        drop_close();
        drop_error(DROP_READ_FAILED, path);
        return 1;
    }
    c.drop_image_length = int16_t(n);
    drop_block_seek(handle, 0);

    const uint8_t *image = c.drop_image;
    c.drop_format = drop_pcboard;
    c.display_on = two_char_flag(image + 0);
    c.printer_on = two_char_flag(image + 2);
    c.page_bell = two_char_flag(image + 4);
    c.caller_alarm = two_char_flag(image + 6);
    copy_char(c.sysop_flag, image[8]);

    // A record that a door blanked when its caller logged off holds no caller.
    bool blank = true;
    for (int i = 9; i <= 28; ++i) blank = blank && image[i] == ' ';
    if (blank) {
        c.drop_format = drop_none;
        drop_close();
        drop_error(DROP_READ_FAILED, path);
        return 1;
    }

    if (image[114] == ':') {
        read_current(image);
    } else {
        read_old(image);
        c.drop_format = drop_pcboard_old;
    }
    if (c.first_name[0] == '\0') {
        c.drop_format = drop_none;
        drop_close();
        drop_error(DROP_READ_FAILED, path);
        return 1;
    }
    return 0;
}

void drop_store_word(int16_t value, int16_t offset) {
    if (!caller_info.drop_image || offset < 0 || offset + 1 >= PCBOARD_IMAGE_SIZE) return;
    caller_info.drop_image[offset] = uint8_t(uint16_t(value));
    caller_info.drop_image[offset + 1] = uint8_t(uint16_t(value) >> 8);
}

void drop_blank_caller() {
    if (caller_info.drop_image) std::memset(caller_info.drop_image + 9, ' ', PCBOARD_RECORD_SIZE - 9);
}

void drop_write_back(uint8_t reason) {
    caller_record &c = caller_info;
    if (c.drop_format != drop_pcboard && c.drop_format != drop_pcboard_old) return;
    if (!c.drop_image || c.drop_handle == 0 || drop_opened_read_only) return;
    if (reason == 5) {
        drop_blank_caller();
    } else {
        c.credit_minutes = int16_t(c.credit_minutes + time_adjust);
        time_adjust = 0;
        drop_store_word(c.credit_minutes, c.drop_format == drop_pcboard ? PCB_CREDIT_MINUTES : PCB_OLD_CREDIT_MINUTES);
    }
    // Errors at the end of the call are not reported: the caller is leaving either way.
    if (drop_block_seek(c.drop_handle, 0)) drop_block_write(c.drop_handle, c.drop_image, uint16_t(c.drop_image_length));
}

void drop_close() {
    if (caller_info.drop_handle == 0) return;
    drop_block_close(caller_info.drop_handle);
    caller_info.drop_handle = 0;
}
