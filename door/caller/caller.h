// The caller record's readers and the end-of-call write-backs: the library's side of caller_info,
// whose fields an application sees in vorasin/door/caller.h.
#pragma once

#include <cstdint>

#include "door/caller/drop_name.h"
#include "vorasin/door/caller.h"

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

// Reads path (as given; its name's letters in any case choose the format) as PCBOARD.SYS, CALLINFO.BBS, DORINFOn.DEF, GENERIC.SYS or
// DOOR32.SYS, whichever name it contains first in that order, else in the DOOR.SYS layout. 0 when the caller
// record was filled; 1 after a failure already shown on the local screen. A null path reads as empty.
int16_t drop_read_by_name(const char *path);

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
// What drop_error tells the sysop went wrong.
constexpr int16_t DROP_NO_MEMORY = 0;
constexpr int16_t DROP_OPEN_FAILED = 1; // with drop_open_reason
constexpr int16_t DROP_READ_FAILED = 2;
constexpr int16_t DROP_NOT_DOOR32 = 3; // not the format its name says (a DOOR32.SYS)
void drop_error(int16_t kind, const char *path);

// Opens a drop file with the given sharing mode: for reading and writing, or, where the account may
// not write it (or drop_only_read is set), for reading only; drop_opened_read_only says which. 0 when it
// could not be opened either way: drop_block_error holds the DOS error, drop_open_reason says it in words.
int16_t drop_open(const char *path, uint8_t share, uint16_t *handle);
const char *drop_open_reason();
// Not a DOS error: the name is a folder's or a device's (DOS itself says access denied).
constexpr uint16_t DOS_ERR_NOT_A_FILE = 0xFFFF;
// Set by a program that only looks at drop files (dropinfo): they are opened for reading only.
extern int16_t drop_only_read;
extern int16_t drop_opened_read_only;
void drop_split_lines(char *buffer, uint16_t n);

// Line readers: each starts at the cursor and leaves it at the start of the next line.
void drop_line(char *destination, int16_t n);
int16_t drop_line_number(int16_t n);
// A decimal number: blanks and tabs, a sign, digits up to the first other character; wraps at 16 bits.
int16_t drop_number(const char *text);
int16_t drop_line_flag();
int16_t drop_line_char();               // the first character of the line (0 for an empty one); the rest is skipped
void drop_line_date(char *destination); // MM/DD/YY into six characters YYMMDD, no NUL written
void drop_line_port(drop_format_t format);
void drop_join_lines(char *destination, int16_t n);
void drop_line_name(); // drop_split_name of the current line
void drop_line_skip();
// The whole line into a new heap text; when the heap has no room, drop_error(DROP_NO_MEMORY) and 1.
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

// 1 when caller_info.user was filled; 0 after a failure already shown on the local screen.
int16_t users_read(const char *path, int16_t size);
