// CALLINFO.BBS: 38 lines; the connect speed comes as a one-digit code.
#include <cstring>

#include "door/caller/caller.h"
#include "door/lifecycle/flags.h"

namespace {

const char *const speed_codes[6] = {"2400", "300", "1200", "9600", "19200", "Local"};

// Reads the current line as a number, then the same line again as text.
int16_t number_and_text(int16_t n, char *text, int16_t width) {
    char *line = drop_cursor;
    int16_t value = drop_line_number(n);
    drop_cursor = line;
    drop_line(text, width);
    return value;
}

} // namespace

int16_t drop_read_callinfo() {
    caller_record &c = caller_info;
    use_users_file = 0;

    drop_line_name();                               // 1
    int16_t code = int16_t(drop_line_char() - '0'); // 2
    // A code outside the table shows no speed; the call is then local only when line 29 says so.
    if (code >= 0 && code <= 5) std::strcpy(c.connect_speed, speed_codes[code]);
    if (code == 5) {
        c.local_mode = 1;
        c.port_number = 0;
    }
    drop_line(c.user.city, 24);                                        // 3
    c.user.security = uint8_t(number_and_text(5, c.security_text, 5)); // 4
    drop_line(c.minutes_left_text, 5);                                 // 5
    c.minutes_left_at_start = drop_number(c.minutes_left_text);

    // 6: a colour word gives ANSI, a monochrome word none; so does a line with nothing on it.
    char *colour_line = drop_cursor;
    int16_t colour = drop_line_char();
    c.ansi_on = colour ? int16_t(((colour - 1) >> 1) & 1) : 0;
    drop_cursor = colour_line;
    drop_line(c.colour_mode_text, 5);

    drop_line(c.password, 12);                        // 7
    c.user_number = drop_line_number(5);              // 8
    drop_line_skip();                                 // 9
    drop_line_skip();                                 // 10: the log-on time comes from the clock
    drop_line_skip();                                 // 11
    if (drop_line_heap(&c.conference_list)) return 1; // 12
    drop_line(c.max_files_text, 5);                   // 13
    drop_line(c.callinfo_line14, 5);                  // 14
    drop_line(c.download_k_today_text, 5);            // 15
    c.download_k_limit = drop_line_number(5);         // 16
    drop_line(c.user.home_phone, 13);                 // 17
    drop_line_skip();                                 // 18
    c.expert_mode = drop_line_flag();                 // 19
    drop_line(c.protocol, 15);                        // 20
    drop_line(c.last_scan_date, 8);                   // 21
    c.user.times_on = uint16_t(drop_line_number(5));  // 22
    c.page_length = uint8_t(drop_line_number(3));     // 23
    c.user.page_length = c.page_length;
    drop_line(c.callinfo_line24, 10); // 24
    drop_line(c.uploads_text, 5);     // 25
    drop_line(c.downloads_text, 5);   // 26
    c.data_bits = drop_line_char();   // 27
    drop_line_skip();                 // 28
    if (drop_line_char() == 'L') {    // 29
        std::strcpy(c.connect_speed, "Local");
        c.local_mode = 1;
    } else {
        c.local_mode = 0;
    }
    drop_line_port(drop_callinfo);                            // 30
    drop_line(c.birth_date, 8);                               // 31
    drop_line(c.dte_speed, 5);                                // 32
    c.callinfo_line33_flag = drop_line_char() == 'F' ? 0 : 1; // 33
    c.error_corrected = drop_line_flag();                     // 34
    drop_line_skip();                                         // 35
    drop_line_skip();                                         // 36
    drop_line(c.node_text, 2);                                // 37
    drop_line(c.callinfo_line38, 5);                          // 38
    return 0;
}
