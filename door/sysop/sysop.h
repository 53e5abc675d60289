// The sysop's side of the call: the status line on rows 24 and 25 of the local screen with its key
// help and port pages, the local display switch, the hot keys, the chat and the DOS shell. Rows and
// columns here count from 1, as scr_gotoxy counts them.
#pragma once

#include <cstdint>

#include "door/sysop/status.h"
#include "vorasin/door/sysop.h"

// What the next drawing of the status line shows. Any other value is drawn as the caller page.
constexpr int16_t STATUS_CALLER_PAGE = 1;
constexpr int16_t STATUS_HELP_PAGE = 2;
constexpr int16_t STATUS_PORT_PAGE = 3;
constexpr int16_t STATUS_FLAG_ONLY = 5; // the sysop flag letter only
constexpr int16_t STATUS_BLANK = 6;
extern int16_t status_page;

// Which of these the last extended local key was, F5, F8, F9 and F10 not counted. It picks the letter
// "N", "X" or " " that a drawing of the caller page applies at row 24, column 74.
constexpr int16_t SYSOP_KEY_ALT_N = 0;
constexpr int16_t SYSOP_KEY_ALT_X = 1;
constexpr int16_t SYSOP_KEY_OTHER = 2;
extern int16_t last_sysop_key;

// The texts of rows 24 and 25 of the caller page as last built (row 24 after the node field).
constexpr int16_t STATUS_ROW_SIZE = 81;
extern char status_row24[STATUS_ROW_SIZE];
extern char status_row25[STATUS_ROW_SIZE];

// Local attributes of the status line.
constexpr uint8_t STATUS_BAR_ATTRIBUTE = 112;   // black on light grey
constexpr uint8_t STATUS_NODE_ATTRIBUTE = 11;   // light cyan on black
constexpr uint8_t STATUS_ALERT_ATTRIBUTE = 240; // blinking black on white

// Offsets in drop_image of the toggles, two characters each ("-1" on, " 0" off), and of the letter.
constexpr int16_t TOGGLE_DISPLAY = 0;
constexpr int16_t TOGGLE_PRINTER = 2;
constexpr int16_t TOGGLE_PAGE_BELL = 4;
constexpr int16_t TOGGLE_CALLER_ALARM = 6;
constexpr int16_t SYSOP_FLAG_OFFSET = 8;

// The status line.
void status_draw();
void status_refresh();
void status_clear();
void status_next_page();
void status_sysop_flag(int16_t index);
int16_t status_toggle(int16_t flag, int16_t offset);
void sysop_toggle_display();

// scr_puts of a text that may come from a drop file: a control byte, which would move the cursor off
// the row, is shown as a blank.
void status_puts(const char *text);

// The key help and port status pages, drawn by status_draw after the node field.
void status_help_page();
void status_port_page();

// The hot keys: 1 when key was one and its action has run to its end, else 0.
int16_t sysop_hotkey(int16_t key);

// The DOS shell and the wrapper for running one command through the command interpreter (COMSPEC).
// sysop_shell_enter gives the local attribute to hand back to sysop_shell_leave, and COMSPEC's value
// (nullptr when it is not set) through comspec.
void sysop_shell();
void sysop_run(const char *command);
int16_t sysop_shell_enter(const char **comspec);
void sysop_shell_leave(int16_t attribute);

// Start values, for a fresh call (and between tests).
void sysop_reset();
