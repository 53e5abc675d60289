// The sysop's local screen and keyboard through the video BIOS (INT 10h), DOS display output (INT 21h
// 02h) and the keyboard BIOS (INT 16h). Rows and columns of scr_gotoxy, scr_row and scr_col count from
// 1; the window bounds and the BIOS count from 0.
#pragma once

#include <cstdint>

// The text window that the video and DOS hooks keep console output inside. While the status line is
// shown on BIOS rows 23 and 24 the window ends at row 22; scr_window_full opens it to row 24. The hooks
// read these on behalf of any program, so they are plain words of their own, changed with interrupts
// disabled.
extern uint8_t window_top;
extern uint8_t window_left;
extern uint8_t window_bottom;
extern uint8_t window_right;

constexpr uint8_t WINDOW_BOTTOM_WITH_STATUS = 22;
constexpr uint8_t WINDOW_BOTTOM_FULL = 24;

// The attribute of every character written with scr_put_attr_char. The video hook also copies into it
// the attribute of every BIOS write-character call that anyone makes.
extern uint8_t local_attribute;

// The keyboard poll's results: the key taken by the last kbd_poll (character code, scan code * 256 for
// an extended key, or 0), and the last extended key that the sysop hot keys did not take.
extern int16_t last_key;
extern int16_t extended_key;
extern int16_t extended_pending;

// Screen.
void scr_gotoxy(int16_t row, int16_t col);
int16_t scr_row();
int16_t scr_col();
void scr_set_attr(int16_t attr);
int16_t scr_get_attr();
void scr_window_full();
void scr_window_restore();
void scr_clear();
void scr_putc(uint8_t c);
void scr_puts(const char *s);
void scr_puts_dos(const char *s);
void scr_teletype(uint8_t c);
void scr_put_attr_char(uint8_t c);
void scr_advance();
void scr_newline();
void scr_repeat(uint8_t c, int16_t count);
// The character in the cell under the cursor, and a write of c in the local attribute into that cell
// that leaves the cursor where it is.
uint8_t scr_read_char();
void scr_write_char(uint8_t c);

// The 2,048-byte work block that door_init reserves for the whole run.
constexpr uint16_t WORK_BUFFER_SIZE = 2048;
void work_buffer_set(uint8_t *buffer);
uint8_t *work_buffer_get();

// Keyboard: 0 no key (or one the hot keys took, or a Ctrl-C), 1 an ordinary key, 2 an extended key.
// Every extended key is offered to the sysop hot keys first. A Ctrl-C is taken by the poll itself and
// issues interrupt 23h, so that it ends the call through the Ctrl-C hook.
int16_t kbd_poll();
int16_t kbd_last_key();
