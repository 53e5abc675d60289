// Time keeping on the MS-DOS clock: whole clock minutes since the door started, the caller's balance,
// the cut before a BBS event, and the date and time texts.

#include "door/lifecycle/time.h"

#include "door/caller/caller.h"
#include "door/io/output.h"
#include "door/lifecycle/flags.h"
#include "door/lifecycle/reset.h"
#include "pc/pc.h"

char start_date[9] = "";
char start_time[9] = "";
char clock_text[9] = "";
int16_t time_adjust = 0;

namespace {

char *put_two_digits(char *p, int value) {
    *p++ = char('0' + value / 10 % 10);
    *p++ = char('0' + value % 10);
    return p;
}

// The standard text-to-integer conversion on at most two characters: leading blanks and a sign,
// then digits up to the first other character.
int16_t pair_value(const char *pair) {
    int i = 0, sign = 1, value = 0;
    while (i < 2 && (pair[i] == ' ' || pair[i] == '\t')) ++i;
    if (i < 2 && (pair[i] == '-' || pair[i] == '+')) {
        if (pair[i] == '-') sign = -1;
        ++i;
    }
    for (; i < 2 && pair[i] >= '0' && pair[i] <= '9'; ++i) value = value * 10 + (pair[i] - '0');
    return int16_t(sign * value);
}

char *put_text(char *p, const char *s) {
    while (*s) *p++ = *s++;
    return p;
}

} // namespace

void time_text(char *buffer) {
    pc_regs r;
    r.set_ah(DOS_GET_TIME);
    pc_int(INT_DOS, r);
    char *p = put_two_digits(buffer, r.ch());
    *p++ = ':';
    p = put_two_digits(p, r.cl());
    *p++ = ':';
    p = put_two_digits(p, r.dh());
    *p = 0;
}

void date_text(char *buffer) {
    pc_regs r;
    r.set_ah(DOS_GET_DATE);
    pc_int(INT_DOS, r);
    // The year's last two digits: year - 1900 before 2000 and year - 2000 up to 2099, and from 2100 on
    // the form stays MM/DD/YY rather than growing a third digit.
    int year = r.cx % 100;
    char *p = put_two_digits(buffer, r.dh());
    *p++ = '/';
    p = put_two_digits(p, r.dl());
    *p++ = '/';
    p = put_two_digits(p, year);
    *p = 0;
}

void time_stamp_start() {
    date_text(start_date);
    time_text(clock_text);
    time_text(start_time);
}

int16_t text_to_minutes(const char *text) {
    // Hours in characters 1 and 2, minutes in 4 and 5; the third is skipped whatever it is. A text
    // that ends early reads as 0 for what is missing.
    char hours[2] = {0, 0}, minutes[2] = {0, 0};
    int i = 0;
    for (; i < 2 && text[i]; ++i) hours[i] = text[i];
    if (i == 2 && text[2]) {
        for (int j = 0; j < 2 && text[3 + j]; ++j) minutes[j] = text[3 + j];
    }
    return int16_t(pair_value(hours) * 60 + pair_value(minutes));
}

int16_t time_elapsed() {
    time_text(clock_text);
    int16_t d = int16_t(text_to_minutes(clock_text) - text_to_minutes(start_time));
    if (d < 0) d = int16_t(d + MINUTES_PER_DAY);
    return d;
}

int16_t time_minutes_left() { return int16_t(caller_info.minutes_left_at_start - time_elapsed()); }

uint32_t time_ms_to_minute() {
    pc_regs r;
    r.set_ah(DOS_GET_TIME);
    pc_int(INT_DOS, r);
    uint32_t seconds = r.dh() < 60 ? r.dh() : 59, hundredths = r.dl() < 100 ? r.dl() : 99;
    return (59 - seconds) * 1000u + (100 - hundredths) * 10u + 10;
}

void time_check() {
    int16_t left = time_minutes_left();
    if (caller_info.drop_format == drop_pcboard) drop_store_word(left, PCB_MINUTES_LEFT);
    // A balance of exactly 0 still has time; the call is over at -1.
    if (left + time_adjust < 0) {
        time_expired = 1;
        call_ending = 1;
    }
}

int16_t time_minutes_to_event() {
    // No clock reading of its own: the callers have just refreshed clock_text.
    int16_t d = int16_t(text_to_minutes(caller_info.event_time) - text_to_minutes(clock_text));
    if (d < 0) d = int16_t(d + MINUTES_PER_DAY);
    return d;
}

int16_t time_event_excess() {
    int16_t e = int16_t(caller_info.minutes_left_at_start - time_minutes_to_event());
    return e > 0 ? e : 0;
}

void time_warn_event() {
    door_newline();
    door_color(12);
    door_puts("Warning, Time adjusted due to upcoming event!");
}

void time_event_cut() {
    if (caller_info.event_active != 1 || caller_info.event_slides == 1) return;
    if (caller_info.drop_format != drop_pcboard) return;
    int16_t e = time_event_excess();
    if (e == 0) return;
    caller_info.minutes_left_at_start = int16_t(caller_info.minutes_left_at_start - e);
    time_warn_event();
}

void time_old_layout_left() {
    time_text(clock_text);
    int16_t s = int16_t(text_to_minutes(clock_text) - text_to_minutes(caller_info.logon_time));
    if (s < 0) s = int16_t(s + MINUTES_PER_DAY);
    caller_info.minutes_left_at_start = int16_t(caller_info.time_limit - s);
}

void time_add_minutes(int16_t minutes) {
    if (caller_info.drop_format != drop_pcboard && caller_info.drop_format != drop_pcboard_old) return;
    time_give_minutes(minutes);
}

void time_give_minutes(int16_t minutes) {
    time_adjust = int16_t(time_adjust + minutes);
    int16_t t = int16_t(time_minutes_left() + time_adjust);
    if (caller_info.event_active == 1 && caller_info.event_slides != 1) {
        int16_t to_event = time_minutes_to_event();
        if (t > to_event) {
            time_adjust = int16_t(time_adjust - (t - to_event));
            time_warn_event();
        }
    }
}

void time_used_left_text() {
    bool colour = caller_info.ansi_on == 1;
    int16_t used = int16_t(time_elapsed() + caller_info.time_used_today);
    int16_t left = int16_t(time_minutes_left() + time_adjust);
    // Room for four colour sequences, two numbers and the words.
    char text[96];
    char *p = text;
    if (colour) p = put_text(p, colour_table[14]);
    *p++ = '(';
    if (colour) p = put_text(p, colour_table[10]);
    p = door_put_decimal(p, used);
    p = put_text(p, " used, ");
    if (colour) p = put_text(p, colour_table[12]);
    p = door_put_decimal(p, left);
    p = put_text(p, " left");
    if (colour) p = put_text(p, colour_table[14]);
    p = put_text(p, ") ");
    *p = 0;
    door_send_ansi(text);
}

void time_reset() {
    start_date[0] = 0;
    start_time[0] = 0;
    clock_text[0] = 0;
    time_adjust = 0;
}
