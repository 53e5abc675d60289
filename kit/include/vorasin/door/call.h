// The call: the settings an application makes before door_init, the call-state flags, start-up and
// the end of the call, and the caller's time.
#pragma once

#include <cstdint>

// The application's name, shown at the right end of the status line. The application defines it.
extern const char door_name[];

// Why the call ended: selects the farewell that door_exit shows. door_exit sets 1 to 4 from the
// call-state flags; 0 and 5 are the application's choice.
constexpr uint8_t exit_normal = 0;
constexpr uint8_t exit_carrier_lost = 1;
constexpr uint8_t exit_keyboard_timeout = 2;
constexpr uint8_t exit_sysop_return = 3;
constexpr uint8_t exit_time_expired = 4;
constexpr uint8_t exit_logoff = 5;
constexpr uint8_t EXIT_REASON_COUNT = 6;
extern uint8_t exit_reason;

// Farewell text 0 is writable: an application may copy a text of at most 43 characters over it
// before the call ends. The others are fixed.
constexpr uint16_t FAREWELL_NORMAL_SIZE = 44;
extern char farewell_normal[FAREWELL_NORMAL_SIZE];
extern const char *const farewell_messages[EXIT_REASON_COUNT];

// The colour selected before a farewell to an ANSI caller.
constexpr int16_t exit_colour = 13;

// Starts the door: reads the drop file, opens the port and installs the library's interrupt hooks,
// asks a GENERIC.SYS caller's name and starts time keeping. drop_path is left as it is: the file named
// is opened (a DOS-style match of another case only where that name does not exist), its name's letters
// in any case choose the format, and messages name it as given. Any start-up failure shows its message
// on the local screen and ends the program with errorlevel 1.
void door_init(char *drop_path, const char *option_1, const char *option_2);

// Ends the call: writes PCBOARD.SYS back, shows the farewell, shuts the port and puts every vector
// back. It returns; the errorlevel is the application's.
void door_exit();

// Ends the program through the ordinary MS-DOS exit, which closes its files, with the given errorlevel.
void door_end_program(uint8_t errorlevel);

// ---- Settings and call-state flags -------------------------------------------------------------------
// 16-bit words holding 0 or 1, shared by the main flow and the library's interrupt handlers, which write
// them with single stores; the main flow polls them. The two settings are the application's, made
// before door_init; the flags are the library's, and the application reads them.
extern int16_t hangup_on_carrier_loss; // setting: hang the modem up after a carrier loss
extern int16_t use_users_file;         // setting: read and write back the caller's USERS record
extern int16_t carrier_lost;
extern int16_t keyboard_timeout;
extern int16_t time_expired;
extern int16_t sysop_return;
extern int16_t call_ending;
extern int16_t cts_low;
// 1 once the caller's screen (or the local page) was changed behind the door's back: after a chat, after
// the sysop's shell, after the local display came back on. The door draws its screen again and sets it
// back to 0. door_press_enter shows its prompt again by itself and leaves the flag set for the door.
extern int16_t screen_changed;

// ---- Time keeping ------------------------------------------------------------------------------------
// The caller's time follows the MS-DOS clock, read as text and compared in minutes since midnight,
// modulo 1440. Minutes are signed 16-bit counts.

constexpr int16_t MINUTES_PER_DAY = 1440;

extern char start_date[9];  // MM/DD/YY, the date the door started
extern char start_time[9];  // HH:MM:SS, the time the door started
extern char clock_text[9];  // HH:MM:SS, the latest clock reading
extern int16_t time_adjust; // minutes given (+) or taken (-) during this call

void time_text(char *buffer);              // at least 9 bytes: HH:MM:SS
void date_text(char *buffer);              // at least 9 bytes: MM/DD/YY
int16_t text_to_minutes(const char *text); // HH:MM... as minutes since midnight
int16_t time_elapsed();                    // clock minutes since the door started
int16_t time_minutes_left();               // of what the drop file granted; add time_adjust
// Raises time_expired and call_ending once the balance is below 0; every wait runs it.
void time_check();
// Gives (or takes) minutes: PCBOARD.SYS calls only, capped before the BBS's next event with a warning.
void time_add_minutes(int16_t minutes);
void time_used_left_text(); // "(U used, L left) " to both sides, in colour
