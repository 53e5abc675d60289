// The caller and the call: the one record that start-up fills from the BBS's drop file (and, on
// request, from the caller's USERS record), and the readers that fill it. Every text field holds at most
// the number of characters in its comment and is NUL-terminated in an array one byte longer; values from
// files are cut to that length.
#pragma once

#include <cstdint>

// Which drop file was read. drop_none until a reader has succeeded.
enum drop_format_t : int16_t {
    drop_none = 0,
    drop_pcboard,     // PCBOARD.SYS, current layout
    drop_pcboard_old, // PCBOARD.SYS, older layout (MBF times)
    drop_callinfo,    // CALLINFO.BBS
    drop_dorinfo,     // DORINFOn.DEF
    drop_generic,     // GENERIC.SYS
    drop_doorsys,     // the DOOR.SYS line layout, the default for any other name
    drop_door32,      // DOOR32.SYS: eleven lines, the caller's connection named by a handle
};

// The caller's USERS record unpacked into fields, in the order of the record.
struct users_entry {
    char name[26];
    char city[25];
    char password[13];
    char business_phone[14];
    char home_phone[14];
    char last_date[7];     // YYMMDD
    char last_time[6];     // HH:MM
    char expert[2];        // "Y" or "N"
    char protocol[2];      // the protocol letter
    uint8_t packed_flags;
    char dir_scan_date[7]; // YYMMDD
    uint8_t security;
    uint16_t times_on;
    uint8_t page_length;
    uint16_t uploads;
    uint16_t downloads;
    uint8_t daily_download_bytes[8];
    char comment1[31];
    char comment2[31];
    uint16_t elapsed_time;  // minutes
    char expiry_date[7];    // YYMMDD
    uint8_t expired_security;
    uint8_t last_conference;
    uint8_t conf_registered[6]; // 5 bytes of bitmap and a NUL
    uint8_t conf_expired[6];
    uint8_t conf_selected[6];
    uint8_t total_download_bytes[8];
    uint8_t total_upload_bytes[8];
    char delete_flag[2];
    uint8_t last_message_read[4];
    uint8_t message_slots[39][4];
};

struct caller_record {
    // Identity of the caller.
    char full_name[26];
    char first_name[16];
    char password[13]; // a secret: never shown, never logged
    char alias[16];
    char birth_date[9];
    int16_t user_number;
    char security_text[6];
    int16_t expert_mode;
    uint8_t page_length;
    char protocol[16];
    int16_t conference;
    char *conference_list; // heap text, or nullptr
    uint8_t conferences_joined[6];  // 5 raw bytes and a NUL
    uint8_t conferences_scanned[6]; // 5 raw bytes and a NUL
    int16_t conference_add_time;
    char language[5];
    uint8_t memorized_message[4];
    int16_t download_k_limit;
    char uploads_text[6];
    char downloads_text[6];
    char download_k_today_text[6];
    char max_files_text[6];
    char files_today_text[5];
    char upload_k_total_text[11];
    char download_k_total_text[11];
    char doors_opened_text[6];
    char messages_left_text[6];
    char last_call_time[6];
    char last_scan_date[9];
    char main_dir[16];
    char gen_dir[16];
    char default_colour[3];
    int16_t record_locking;
    int16_t ansi_in_ng;
    char colour_mode_text[6];
    char callinfo_line14[6];
    char callinfo_line24[11];
    char callinfo_line38[6];
    uint8_t callinfo_line33_flag;
    users_entry user;

    // The call.
    int16_t port_number; // 1 to 9; 0: none, a local call
    char port_text[2];
    char connect_speed[6];
    char dte_speed[6];
    int16_t data_bits; // the character '7' or '8' as written
    int16_t error_corrected;
    int16_t ansi_on;
    int16_t local_mode;
    char node_text[3];
    char node_chat_status[2];
    char sysop_flag[2];
    char bbs_name[64];
    char sysop_name[26];
    int16_t display_on;
    int16_t printer_on;
    int16_t page_bell;
    int16_t caller_alarm;

    // Time of the call.
    char logon_time[6]; // HH:MM
    int16_t logon_minute;
    int16_t time_used_today;
    int16_t time_limit;
    int16_t minutes_left_at_start;
    char minutes_left_text[6];
    char seconds_left_text[6];
    int16_t credit_minutes;
    char event_time[6]; // HH:MM
    int16_t event_active;
    int16_t event_slides;

    // Drop-file bookkeeping.
    drop_format_t drop_format;
    uint8_t *drop_image;       // PCBOARD.SYS: the live 144-byte image; text files: the raw text
    int16_t drop_image_length; // bytes read into drop_image
    uint16_t drop_handle;      // the open drop file; 0 when none is open
};

extern caller_record caller_info;

// Sizes of the images.
constexpr int16_t PCBOARD_IMAGE_SIZE = 144;
constexpr int16_t PCBOARD_RECORD_SIZE = 128;
constexpr uint16_t TEXT_IMAGE_SIZE = 4095;
constexpr int16_t USERS_RECORD_SIZE = 400;
constexpr int16_t USERS_RECORD_SIZE_OLD = 256;

// Offsets of the PCBOARD.SYS words that the end of the call rewrites.
constexpr int16_t PCB_CREDIT_MINUTES = 78;
constexpr int16_t PCB_OLD_CREDIT_MINUTES = 119;
constexpr int16_t PCB_MINUTES_LEFT = 109;

// ---- Start-up: the choice of format by name and the read ----------------------------------------

// Upper-cases path in place and reads it as PCBOARD.SYS, CALLINFO.BBS, DORINFOn.DEF or GENERIC.SYS,
// whichever name it contains first in that order, else in the DOOR.SYS layout. 0 when the caller
// record was filled; 1 after a failure already shown on the local screen. A null path reads as empty.
int16_t drop_read_by_name(char *path);
// The format that drop_read_by_name would choose for path, without reading anything: the name's
// letters in any case.
drop_format_t drop_format_by_name(const char *path);

// A remark on a drop file that was read all the same (a DOOR.SYS whose first line names no port), for
// the program to pass on to the sysop; empty when there is none.
extern char drop_warning[160];

// ---- Text drop files -----------------------------------------------------------------------------

// The line list: the file's text cut into NUL-terminated lines, and the position of the next unread
// line. drop_text_end is where the text ends (a Ctrl-Z); no reader goes past it, so a line the file
// lacks reads as empty. drop_line_count counts the line ends found, stopping at 255.
extern char *drop_lines;
extern char *drop_cursor;
extern char *drop_text_end;
extern uint8_t drop_line_count;

int16_t drop_read_text(const char *path, drop_format_t format);
// 0 no memory, 1 open failed, 2 read failed, 3 not the format its name says (a DOOR32.SYS)
void drop_error(int16_t kind, const char *path);
void drop_split_lines(char *buffer, uint16_t n);

// Line readers: each starts at the cursor and leaves it at the start of the next line.
void drop_line(char *destination, int16_t n);
int16_t drop_line_number(int16_t n);
// A decimal number: blanks and tabs, a sign, digits up to the first other character; wraps at 16 bits.
int16_t drop_number(const char *text);
int16_t drop_line_flag();
int16_t drop_line_char(); // the first character of the line (0 for an empty one); the rest is skipped
void drop_line_date(char *destination); // MM/DD/YY into six characters YYMMDD, no NUL written
void drop_line_port(drop_format_t format);
void drop_join_lines(char *destination, int16_t n);
void drop_line_name(); // drop_split_name of the current line
void drop_line_skip();
// The whole line into a new heap text; when the heap has no room, drop_error(0) and 1.
int16_t drop_line_heap(char **destination);
void drop_split_name(const char *text);

// The format readers run by drop_read_text on the line list: 0, or 1 after a failure already reported.
int16_t drop_read_callinfo();
int16_t drop_read_dorinfo();
int16_t drop_read_generic();
int16_t drop_read_doorsys();
int16_t drop_read_door32(const char *path);

// DOOR32.SYS's comm types (line 1) and the handle of the caller's connection (line 2).
constexpr int16_t DOOR32_LOCAL = 0;
constexpr int16_t DOOR32_SERIAL = 1;
constexpr int16_t DOOR32_TELNET = 2;
extern int16_t door32_comm_type;
extern int32_t door32_handle;

// The node from a DORINFOn.DEF name: the character after "DORINFO" in the upper-cased path.
void drop_dorinfo_node(const char *path);

// ---- Block operations on open files --------------------------------------------------------------

// Opens path in binary mode with the given access and sharing mode (DOS_ACCESS_* | DOS_SHARE_*):
// 1 and the handle, or 0 when DOS refused.
int16_t drop_block_open(const char *path, uint8_t mode, uint16_t *handle);
// Bytes read (up to n), or 0 when DOS reports an error.
uint16_t drop_block_read(uint16_t handle, void *buffer, uint16_t n);
// 1 when all n bytes were written, 0 otherwise.
int16_t drop_block_write(uint16_t handle, const void *buffer, uint16_t n);
// 1 when DOS took the position.
int16_t drop_block_seek(uint16_t handle, uint32_t position);
void drop_block_close(uint16_t handle);

// ---- PCBOARD.SYS ---------------------------------------------------------------------------------

int16_t drop_read_pcboard(const char *path, int16_t size);
const uint8_t *drop_copy_field(const uint8_t *source, int16_t width, char *destination);
const uint8_t *drop_copy_name(const uint8_t *source, int16_t width, char *destination);
int16_t mbf_seconds_to_minutes(const uint8_t *bytes);
void drop_store_word(int16_t value, int16_t offset);
void drop_blank_caller();

// The end of the call, in door_exit's order: write the PCBOARD.SYS image back (blanking the caller
// when reason is the log-off farewell, 5, otherwise folding time_adjust into the credit minutes),
// close the drop file, then write the USERS record back when it was changed and close it.
void drop_write_back(uint8_t reason);
void drop_close();
void users_write_back();

// ---- USERS record --------------------------------------------------------------------------------

extern uint8_t *users_raw;
extern uint16_t users_handle; // 0 when not open
extern int16_t users_changed;

// 1 when caller_info.user was filled; 0 after a failure already shown on the local screen.
int16_t users_read(const char *path, int16_t size);

// The members of users_entry, for users_set_field. users_message_slot + k is slot k (0 to 38).
enum users_member : int16_t {
    users_name,
    users_city,
    users_password,
    users_business_phone,
    users_home_phone,
    users_last_date,
    users_last_time,
    users_expert,
    users_protocol,
    users_packed_flags,
    users_dir_scan_date,
    users_security,
    users_times_on,
    users_page_length,
    users_uploads,
    users_downloads,
    users_daily_download_bytes,
    users_comment1,
    users_comment2,
    users_elapsed_time,
    users_expiry_date,
    users_expired_security,
    users_last_conference,
    users_conf_registered,
    users_conf_expired,
    users_conf_selected,
    users_total_download_bytes,
    users_total_upload_bytes,
    users_delete_flag,
    users_last_message_read,
    users_message_slot, // + k for slot k
    users_member_end = users_message_slot + 39,
};

// Copies one member of caller_info.user into the raw record: 0 when copied, 1 when refused (an
// older-layout record, or no such member).
int16_t users_set_field(int16_t member);
