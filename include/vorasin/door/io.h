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

void door_puts(const char *text);
void door_puts_list(const char *first, ...); // texts ended by a null pointer
void door_putc(uint8_t c);
void door_newline();
void door_send_ansi(const char *text);
void door_color(int16_t colour);
void door_cls();
void door_backspace(int16_t count);
void door_goto(int16_t row, int16_t col);
void door_clear_eol();
void door_clear_line(int16_t row);
void door_puts_local(const char *text);
void door_puts_remote(const char *text);

// Writes n in decimal at p, with a minus sign when negative and no leading zeros (no NUL); returns the
// position after the last digit.
char *door_put_decimal(char *p, int16_t n);

// ---- Input -------------------------------------------------------------------------------------------
// A key is 16 bits: a character code, a local extended key as scan code * 256, a received byte, or 0
// for no key.

constexpr int16_t KEY_SOURCE_NONE = 0;
constexpr int16_t KEY_SOURCE_LOCAL = 1;
constexpr int16_t KEY_SOURCE_REMOTE = 2;

extern int16_t key_source;  // side of the last key fetched

int16_t door_getkey();
int16_t door_getkey_local();
int16_t door_getkey_remote();
int16_t door_key_is(int16_t code);
int16_t door_enter_pressed();
int16_t door_wait_key();
void door_input(char *buffer, int16_t max);

// ---- Prompts -----------------------------------------------------------------------------------------
// The Enter pause, the coloured questions, the "More" prompt with its answer words, and the paged
// display of a text file.

constexpr int16_t LINE_BUFFER_SIZE = 128;

// The answer buffer shared by all prompts (at most 127 characters and a NUL).
extern char line_buffer[LINE_BUFFER_SIZE];
extern char word_buffer[LINE_BUFFER_SIZE];
extern uint8_t word_reader_flag; // 0: the next door_next_word starts at the beginning of the line

void door_press_enter();
void door_input_line();
void door_input_erase(int16_t count);
void door_prompt(const char *first, const char *second);
void door_ask(const char *first, const char *second);
void door_ask_none(const char *text);
void door_ask_none_after(const char *first, const char *second);
void door_ask_yes_no(const char *text, int16_t default_yes);
int16_t door_more(); // 0 nonstop, 1 continue, 2 stop
int16_t door_next_word();
void door_show_file(const char *name);
