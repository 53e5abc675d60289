// Talking to the caller: every write goes to the caller through the serial driver and to the sysop's
// local screen, the local copy first; keys come from the sysop's keyboard and from the caller, the
// local side first; the line editor and the ready-made prompts answer into one shared buffer.
#pragma once

#include <cstdint>

// ---- Output ------------------------------------------------------------------------------------------
// Ordinary text reaches the local screen in the local attribute; colour and control sequences reach it
// through the console driver, which renders them.

constexpr int16_t COLOUR_COUNT = 18;
constexpr int16_t COLOUR_DEFAULT = 7;

// The ANSI sequence sent to the caller for each colour number; the local attribute becomes the number.
extern const char *const colour_table[COLOUR_COUNT];

// Once the carrier is gone, texts reach the local screen only.
void door_puts(const char *text);
void door_puts_list(const char *first, ...); // texts ended by a null pointer
void door_putc(uint8_t c);                   // dropped for the caller when the send queue is full
void door_newline();                         // CR LF
void door_send_ansi(const char *text);       // a control sequence: rendered on the local screen too
// Colour 0 to 17 of colour_table to an ANSI caller (nothing to one without); the local attribute
// becomes the number. Out of range, or no ANSI: 7.
void door_color(int16_t colour);
// ESC[2J ESC[H (clear, then home) to an ANSI caller, a form feed to the others; the local window (rows 1 to 23) is cleared.
// Nothing once call_ending is 1.
void door_cls();
void door_backspace(int16_t count);       // backspace, blank, backspace, count times
void door_goto(int16_t row, int16_t col); // ANSI callers only; rows 1 to 25, columns 1 to 80
void door_clear_eol();                    // ANSI callers only
void door_clear_line(int16_t row);        // ANSI callers only
void door_puts_local(const char *text);   // the local screen only (while the display is on)
void door_puts_remote(const char *text);  // the caller only

// printf to both sides, with colour codes in the format: `NN (a backquote and two digits, 00 to 17)
// is door_color(NN) at that point, `` a backquote. Codes are read in the format only, never in the
// text an argument brings. The conversions are printf's (flags, width, precision and * included; %n
// is not taken). A caller without ANSI gets the text without the colours, as from door_color. At most
// DOOR_PRINTF_MAX characters of text are sent; the rest, colours too, is dropped. The characters sent.
constexpr int16_t DOOR_PRINTF_MAX = 255;
int16_t door_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- The door's log ----------------------------------------------------------------------------------
// A line to the door's log: the file that door_log_file names, or else the one the sysop names in the
// environment as VORASIN_DOOR_LOG. One whole line in the format of the guard's record, appended by a
// single write, so that every node may log into one file (the guard's own record too):
//   TIME pid=PID event=door folder="..." door="door_name" node="N" caller="NAME" text="..."
// The text is cut at DOOR_LOG_MAX characters; the caller's password (DOOR_LOG_SECRET_MIN characters or
// more) becomes stars wherever it stands in it, in any case. 1 when written; 0 when no log is named or
// the file could not take the line.
constexpr int16_t DOOR_LOG_MAX = 255;
constexpr unsigned DOOR_LOG_SECRET_MIN = 3;
extern const char *door_log_file; // setting: the log's path; nullptr (the default): VORASIN_DOOR_LOG
int16_t door_log(const char *text);

// Writes n in decimal at p, with a minus sign when negative and no leading zeros (no NUL); returns the
// position after the last digit.
char *door_put_decimal(char *p, int16_t n);

// ---- Input -------------------------------------------------------------------------------------------
// A key is 16 bits: a character code, a local extended key as scan code * 256, a received byte, or 0
// for no key.

constexpr int16_t KEY_SOURCE_NONE = 0;
constexpr int16_t KEY_SOURCE_LOCAL = 1;
constexpr int16_t KEY_SOURCE_REMOTE = 2;

extern int16_t key_source; // side of the last key fetched

// None of these waits: a key or 0. The local keyboard goes first.
int16_t door_getkey();
int16_t door_getkey_local();
int16_t door_getkey_remote();
int16_t door_key_is(int16_t code); // 1 when the next key is code (taken either way)
int16_t door_enter_pressed();      // door_key_is(13)
// Waits for the first key from either side, keeping time and the status line: the key, or 1 as soon
// as call_ending is set.
int16_t door_wait_key();
// The line editor: at most max characters (32 to 127) into buffer (max + 1 bytes), echoed to both
// sides; Backspace edits, a full line rings the bell, Enter ends it (neither stored nor echoed). Returns
// with what was typed as soon as call_ending is set.
void door_input(char *buffer, int16_t max);

// ---- Single keys and menus ---------------------------------------------------------------------------
// Waits for one of the characters of keys ('\r' for Enter) from either side, keeping time and the
// status line, and gives the entry of keys it matched; with any_case, a letter matches in either case
// (and the entry is given as keys spells it). Every other key is dropped. Extended keys never match a
// character: a local key without a character code, a caller's two-byte key (NUL and a code) and a
// caller's escape sequence (ESC [ ... or ESC O x, an arrow or a function key) are dropped whole; ESC
// itself matches once nothing follows it for two timer ticks. 0 as soon as call_ending is set (the
// carrier, the time, the keyboard timeout), and 0 as soon as screen_changed goes from 0 to 1 during
// the wait (a chat, a shell): the door draws its screen again, clears the flag and asks again.
int16_t door_wait_key_of(const char *keys, int16_t any_case);
// text in colour 14 and "(Y/n)? " or "(y/N)? " in 10, then one key: Y or N in either case, or Enter
// for the default; "Yes" or "No" is echoed (no line end). 1 for yes, 0 for no, and 0 when the call is
// ending. A chat or a shell during the wait shows the question again below it (screen_changed stays 1).
int16_t door_ask_yes_no_key(const char *text, int16_t default_yes);

// A hot-key menu: the title (colour 14), a line "  (K) text" for each item (key in colour 11, text in
// 10), then "Your choice? "; one of the items' keys, in either case, chooses at once: it is echoed with
// a line end and given as the item spells it. 0 when the call is ending. At most DOOR_MENU_MAX items; a
// chat or a shell during the wait shows the menu again (screen_changed stays 1).
struct door_menu_item {
    char key;
    const char *text;
};
constexpr int16_t DOOR_MENU_MAX = 36;
int16_t door_menu(const char *title, const door_menu_item *items, int16_t count);

// ---- Prompts -----------------------------------------------------------------------------------------
// The Enter pause, the coloured questions, the "More" prompt with its answer words, and the paged
// display of a text file.

constexpr int16_t LINE_BUFFER_SIZE = 128;

// The answer buffer shared by all prompts (at most 127 characters and a NUL).
extern char line_buffer[LINE_BUFFER_SIZE];
extern char word_buffer[LINE_BUFFER_SIZE];
extern uint8_t word_reader_flag; // 0: the next door_next_word starts at the beginning of the line

// Every answer is read into line_buffer, upper-cased; with keep_answer_case set to 1 the answers of
// door_input_line, door_ask, door_ask_none and door_ask_none_after keep the case typed (the yes/no and
// "More" answers and the name entry are upper-cased all the same).
extern int16_t keep_answer_case;
// " Press (Enter) to continue: " until Enter, then erased; shown again below a chat or a shell that ran
// during the wait (screen_changed is then 1 on return).
void door_press_enter();
void door_input_line();                                  // the answer
void door_input_erase(int16_t count);                    // the answer, then it and count characters before it erased
void door_prompt(const char *first, const char *second); // first in colour 14, second in 10
void door_ask(const char *first, const char *second);    // door_prompt, then the answer
void door_ask_none(const char *text);                    // text "(Enter=none)? ", then the answer
void door_ask_none_after(const char *first, const char *second);
// text and "(Enter=yes) " or "(Enter=no) ", then the answer: line_buffer[0] is 'Y', 'N' or 0 for Enter.
void door_ask_yes_no(const char *text, int16_t default_yes);
int16_t door_more(); // "More: ..." 0 nonstop, 1 continue, 2 stop
// 1 and the next word of the answer (blanks and ';' separate) in word_buffer, or 0 when none is left.
int16_t door_next_word();
// A text file to both sides (ANSI art renders), paged at the caller's page length with door_more;
// Ctrl-K from either side stops it. A file that cannot be opened is reported to both sides.
void door_show_file(const char *name);
