// Door output: every write goes to the caller through the serial driver and to the sysop's local
// screen, the local copy first. Ordinary text reaches the local screen through the BIOS in the local
// attribute; colour and control sequences through DOS display output, where the console driver renders
// them.
#pragma once

#include <cstdint>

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
