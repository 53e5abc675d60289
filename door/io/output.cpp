// Door output to the caller and the local screen, and the colour table.

#include "door/io/output.h"

#include <cstdarg>

#include "door/caller/caller.h"
#include "door/lifecycle/flags.h"
#include "door/local/screen.h"
#include "door/serial/serial.h"

// Entry 1 lacks the leading reset and repeats its background parameter; callers' terminals have always
// been sent it that way, so it stays as it is.
const char *const colour_table[COLOUR_COUNT] = {
    "\x1b[0m",       "\x1b[34;40;40m", "\x1b[0;32;40m", "\x1b[0;36;40m", "\x1b[0;31;40m", "\x1b[0;35;40m",
    "\x1b[0;33;40m", "\x1b[0;37;40m",  "\x1b[1;30;40m", "\x1b[1;34;40m", "\x1b[1;32;40m", "\x1b[1;36;40m",
    "\x1b[1;31;40m", "\x1b[1;35;40m",  "\x1b[1;33;40m", "\x1b[1;37;40m", "\x1b[0;30;47m", "\x1b[0;31;47m",
};

namespace {

const char line_end[] = "\r\n";
// BBS terminals home the cursor on ESC[2J; VT100-style terminals (xterm, the Linux console, telnet in a
// terminal window) only erase, so the home sequence follows for them. The local driver homes on either.
const char clear_screen[] = "\x1b[2J\x1b[H";
const char form_feed[] = "\x0c";
const char erase_step[] = "\b \b";
const char clear_to_eol[] = "\x1b[K";

} // namespace

char *door_put_decimal(char *p, int16_t n) {
    int v = n;
    if (v < 0) {
        *p++ = '-';
        v = -v;
    }
    char digits[6];
    int count = 0;
    do {
        digits[count++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (count) *p++ = digits[--count];
    return p;
}

void door_puts_local(const char *text) {
    if (caller_info.display_on == 1) scr_puts(text);
}

void door_puts_remote(const char *text) {
    if (carrier_lost == 0) com_puts(text);
}

void door_puts(const char *text) {
    door_puts_local(text);
    door_puts_remote(text);
}

void door_puts_list(const char *first, ...) {
    va_list texts;
    va_start(texts, first);
    for (const char *t = first; t; t = va_arg(texts, const char *)) door_puts(t);
    va_end(texts);
}

void door_putc(uint8_t c) {
    if (caller_info.display_on == 1) scr_putc(c);
    com_putc(c);
}

void door_newline() { door_puts(line_end); }

void door_send_ansi(const char *text) {
    if (caller_info.display_on == 1) scr_puts_dos(text);
    door_puts_remote(text);
}

void door_color(int16_t colour) {
    if (caller_info.ansi_on == 0 || colour < 0 || colour >= COLOUR_COUNT) colour = COLOUR_DEFAULT;
    scr_set_attr(colour);
    // The local console always gets the sequence, so its colour follows even for a caller without ANSI.
    if (caller_info.ansi_on == 1) door_send_ansi(colour_table[colour]);
    else scr_puts_dos(colour_table[colour]);
}

void door_cls() {
    if (call_ending == 1) return;
    if (caller_info.ansi_on == 1) {
        door_send_ansi(clear_screen);
    } else {
        door_puts_remote(form_feed);
        scr_puts_dos(clear_screen);
    }
}

void door_backspace(int16_t count) {
    for (int16_t i = 0; i < count; ++i) door_puts(erase_step);
}

void door_goto(int16_t row, int16_t col) {
    if (caller_info.ansi_on != 1) return;
    if (row < 1 || row > 25 || col < 1 || col > 80) return;
    char sequence[12];
    char *p = sequence;
    *p++ = '\x1b';
    *p++ = '[';
    p = door_put_decimal(p, row);
    *p++ = ';';
    p = door_put_decimal(p, col);
    *p++ = 'H';
    *p = 0;
    door_send_ansi(sequence);
}

void door_clear_eol() {
    if (caller_info.ansi_on == 1) door_send_ansi(clear_to_eol);
}

void door_clear_line(int16_t row) {
    if (caller_info.ansi_on != 1) return;
    door_goto(row, 1);
    door_clear_eol();
}
