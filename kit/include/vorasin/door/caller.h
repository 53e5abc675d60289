// The caller and the call: the one record that door_init fills from the BBS's drop file (and, on
// request, from the caller's USERS record). Every text field holds at most the number of characters in
// its comment and is NUL-terminated in an array one byte longer; values from files are cut to that
// length. Files of the door's own are opened through DOS with the block operations at the end.
#pragma once

#include <cstdint>

#include "vorasin/dos.h"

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
    char last_date[7]; // YYMMDD
    char last_time[6]; // HH:MM
    char expert[2];    // "Y" or "N"
    char protocol[2];  // the protocol letter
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
    uint16_t elapsed_time; // minutes
    char expiry_date[7];   // YYMMDD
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
    char *conference_list;          // heap text, or nullptr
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

// ---- The caller's USERS record (when use_users_file was set) -------------------------------------

// 1 once users_set_field has copied a changed field of caller_info.user into the record: door_exit
// then writes the record back over the caller's record in the USERS file.
extern int16_t users_changed;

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

// ---- Files: block operations through DOS ---------------------------------------------------------
// Every operation leaves the reason of a failure in drop_block_error, as a DOS error code (DOS_ERR_* of
// vorasin/dos.h): DOS_ERR_FILE_NOT_FOUND, DOS_ERR_PATH_NOT_FOUND, DOS_ERR_ACCESS_DENIED (no right: a
// read-only file opened for writing, a folder), DOS_ERR_SHARING (another open's sharing mode refuses
// this one: another node holds the file), DOS_ERR_LOCK_VIOLATION (a region another program locked),
// DOS_ERR_DISK_FULL (a short write), DOS_ERR_FILE_EXISTS, DOS_ERR_TOO_MANY_FILES, DOS_ERR_BAD_HANDLE,
// DOS_ERR_BAD_ACCESS (not an open mode). 0 after a success.
extern uint16_t drop_block_error;

// Opens path in binary mode with the given access and sharing mode (DOS_ACCESS_* | DOS_SHARE_*):
// 1 and the handle, or 0 when DOS refused.
int16_t drop_block_open(const char *path, uint8_t mode, uint16_t *handle);
// Bytes read (up to n), or 0 at the end of the file or when DOS reports an error (drop_block_error
// tells which: 0 at the end).
uint16_t drop_block_read(uint16_t handle, void *buffer, uint16_t n);
// 1 when all n bytes were written, 0 otherwise.
int16_t drop_block_write(uint16_t handle, const void *buffer, uint16_t n);
// 1 when DOS took the position.
int16_t drop_block_seek(uint16_t handle, uint32_t position);
// The file's length in bytes, or -1; the position stays where it was.
int32_t drop_block_size(uint16_t handle);
// Cuts (or extends) the file to length bytes and leaves the position there: 1, or 0.
int16_t drop_block_truncate(uint16_t handle, uint32_t length);
// Locks length bytes from offset against every other open of the file, on any node, as DOS's 5Ch
// does: their reads, writes and locks in the region fail (DOS_ERR_LOCK_VIOLATION) until this handle
// unlocks exactly that region or is closed. 1, or 0 when another open holds part of it (or length is 0).
int16_t drop_block_lock(uint16_t handle, uint32_t offset, uint32_t length);
int16_t drop_block_unlock(uint16_t handle, uint32_t offset, uint32_t length);
void drop_block_close(uint16_t handle);
// Creates path as a new file, open for reading and writing, and gives its handle: 1, or 0 when the name
// exists already or DOS refused. Of several nodes creating one name at once, exactly one succeeds.
int16_t drop_block_create(const char *path, uint16_t *handle);
