// DOOR32.SYS: eleven lines, written for every door by BBS software that hands the door its caller's
// connection as an open handle. Line 1 is the comm type (0 local, 1 serial, 2 telnet), line 2 the
// handle, line 3 the speed, line 4 the BBS's name, then the user record number, the real name, the
// alias, the security level, the minutes left, the emulation (0 plain text, 1 and up ANSI or richer)
// and the node.
#include <cstring>

#include "door/caller/caller.h"
#include "door/caller/drop_lines.h"
#include "door/lifecycle/flags.h"

int16_t door32_comm_type = DOOR32_LOCAL;
int32_t door32_handle = -1;

int16_t drop_read_door32(const char *path) {
    caller_record &c = caller_info;
    use_users_file = 0; // its user record number is the BBS's own, not a USERS file's
    // The shape is checked before anything is taken: a file of another kind (a DOOR.SYS, a CHAIN.TXT)
    // renamed or misconfigured would give a caller of garbage.
    int32_t type, handle, speed;
    char *speed_line = nullptr;
    bool shaped = drop_line_count >= 10 && door32_head(&drop_cursor, drop_text_end, &type, &handle) &&
                  (speed_line = drop_cursor, drop_digits_line(&drop_cursor, drop_text_end, 9, &speed));
    if (!shaped) {
        drop_error(DROP_NOT_DOOR32, path);
        return 1;
    }
    door32_comm_type = int16_t(type);
    door32_handle = handle;
    if (type == DOOR32_LOCAL) {
        std::strcpy(c.port_text, "0");
        std::strcpy(c.connect_speed, "Local");
    } else {
        // The host plugs the handle into COM1 before the machine starts.
        c.port_number = 1;
        std::strcpy(c.port_text, "1");
        drop_cursor = speed_line;
        drop_line(c.connect_speed, 5); // 3
        std::strcpy(c.dte_speed, c.connect_speed);
    }
    drop_line(c.bbs_name, 63);           // 4
    c.user_number = drop_line_number(5); // 5
    drop_line_name();                    // 6
    drop_line(c.alias, 15);              // 7
    char *security_line = drop_cursor;   // 8
    c.user.security = uint8_t(drop_line_number(5));
    drop_cursor = security_line;
    drop_line(c.security_text, 5);
    drop_line(c.minutes_left_text, 5); // 9
    c.minutes_left_at_start = drop_number(c.minutes_left_text);
    c.ansi_on = drop_line_number(3) > 0 ? 1 : 0; // 10
    drop_line(c.node_text, 2);                   // 11
    return 0;
}
