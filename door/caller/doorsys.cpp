// The DOOR.SYS line layout: 52 lines, or a short form of 31. Read for every drop file whose name is
// none of the others.
#include "door/caller/caller.h"

namespace {

char *line_start;

void mark() { line_start = drop_cursor; }
void again() { drop_cursor = line_start; }

} // namespace

int16_t drop_read_doorsys() {
    caller_record &c = caller_info;
    drop_line_port(drop_doorsys);         // 1 and 2
    c.data_bits = drop_line_char();       // 3
    drop_line(c.node_text, 2);            // 4
    drop_line(c.dte_speed, 5);            // 5
    c.display_on = drop_line_flag();      // 6
    c.printer_on = drop_line_flag();      // 7
    c.page_bell = drop_line_flag();       // 8
    c.caller_alarm = drop_line_flag();    // 9
    drop_line_name();                     // 10
    drop_line(c.user.city, 24);           // 11
    drop_line(c.user.home_phone, 13);     // 12
    drop_line(c.user.business_phone, 13); // 13
    drop_line(c.password, 12);            // 14
    mark();                               // 15
    c.user.security = uint8_t(drop_line_number(5));
    again();
    drop_line(c.security_text, 5);
    c.user.times_on = uint16_t(drop_line_number(5)); // 16
    drop_line_date(c.user.last_date);                // 17
    drop_line(c.seconds_left_text, 5);               // 18
    drop_line(c.minutes_left_text, 5);               // 19
    c.minutes_left_at_start = drop_number(c.minutes_left_text);

    // 20: GR, NG or 7E; ANSI when the second character's code is even. A line too short to say gives
    // none.
    char mode[3];
    drop_line(mode, 2);
    c.ansi_on = mode[0] && mode[1] && !(uint8_t(mode[1]) & 1) ? 1 : 0;

    c.page_length = uint8_t(drop_line_number(3)); // 21
    c.user.page_length = c.page_length;
    mark(); // 22
    c.expert_mode = drop_line_flag();
    again();
    drop_line(c.user.expert, 1);
    if (drop_line_heap(&c.conference_list)) return 1; // 23
    c.conference = drop_line_number(3);               // 24
    c.user.last_conference = uint8_t(c.conference);
    drop_line_date(c.user.expiry_date);  // 25
    c.user_number = drop_line_number(5); // 26
    mark();                              // 27
    drop_line(c.user.protocol, 1);
    again();
    drop_line(c.protocol, 15);
    drop_line(c.uploads_text, 5);             // 28
    drop_line(c.downloads_text, 5);           // 29
    drop_line(c.download_k_today_text, 5);    // 30
    c.download_k_limit = drop_line_number(5); // 31

    // The short form ends here. Any other length reads on, and lines the file lacks read as empty.
    if (drop_line_count == 31) return 0;

    drop_line(c.birth_date, 8);             // 32
    drop_line(c.main_dir, 15);              // 33
    drop_line(c.gen_dir, 15);               // 34
    drop_line(c.sysop_name, 15);            // 35
    drop_line(c.alias, 15);                 // 36
    drop_line(c.event_time, 5);             // 37
    c.error_corrected = drop_line_flag();   // 38
    c.ansi_in_ng = drop_line_flag();        // 39
    c.record_locking = drop_line_flag();    // 40
    drop_line(c.default_colour, 2);         // 41
    c.credit_minutes = drop_line_number(5); // 42
    drop_line(c.last_scan_date, 8);         // 43
    drop_line(c.logon_time, 5);             // 44: replaced by the door's start time
    drop_line(c.last_call_time, 5);         // 45
    drop_line(c.max_files_text, 5);         // 46
    drop_line(c.files_today_text, 4);       // 47
    drop_line(c.upload_k_total_text, 10);   // 48
    drop_line(c.download_k_total_text, 10); // 49
    drop_line(c.user.comment1, 30);         // 50
    drop_line(c.doors_opened_text, 5);      // 51
    drop_line(c.messages_left_text, 5);     // 52
    return 0;
}
