// Time keeping: the caller's time follows the MS-DOS clock, read as text and compared in minutes since
// midnight, modulo 1440. Minutes are signed 16-bit counts.
#pragma once

#include <cstdint>

constexpr int16_t MINUTES_PER_DAY = 1440;

extern char start_date[9];  // MM/DD/YY, the date the door started
extern char start_time[9];  // HH:MM:SS, the time the door started
extern char clock_text[9];  // HH:MM:SS, the latest clock reading
extern int16_t time_adjust; // minutes given (+) or taken (-) during this call

void time_text(char *buffer); // at least 9 bytes: HH:MM:SS
void date_text(char *buffer); // at least 9 bytes: MM/DD/YY
void time_stamp_start();
int16_t text_to_minutes(const char *text);
int16_t time_elapsed();
int16_t time_minutes_left();
void time_check();
int16_t time_minutes_to_event();
int16_t time_event_excess();
void time_event_cut();
void time_old_layout_left();
void time_warn_event();
void time_add_minutes(int16_t minutes);
void time_used_left_text();
