// DORINFOn.DEF: the BBS, the sysop, the port and speed, the caller, the graphics mode, the security
// level and the minutes left. The node comes from the file's name (drop_dorinfo_node).
#include "door/caller/caller.h"
#include "door/lifecycle/flags.h"

int16_t drop_read_dorinfo() {
    caller_record &c = caller_info;
    use_users_file = 0; // the file gives no USERS record number
    drop_line(c.bbs_name, 63);
    drop_join_lines(c.sysop_name, 25);
    drop_line_port(drop_dorinfo);
    drop_line_skip();

    char *first_line = drop_cursor;
    drop_line(c.first_name, 15);
    drop_cursor = first_line;
    drop_join_lines(c.full_name, 25);

    drop_line(c.user.city, 24);
    c.ansi_on = int16_t((drop_line_number(5) >> 1) & 1);

    char *security_line = drop_cursor;
    c.user.security = uint8_t(drop_line_number(5));
    drop_cursor = security_line;
    drop_line(c.security_text, 5);

    drop_line(c.minutes_left_text, 5);
    c.minutes_left_at_start = drop_number(c.minutes_left_text);
    return 0;
}
