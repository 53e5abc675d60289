// GENERIC.SYS: a name kept as the sysop's, the port, and the caller's minutes. The caller types a name
// at start-up.
#include "door/caller/caller.h"
#include "door/lifecycle/flags.h"

int16_t drop_read_generic() {
    caller_record &c = caller_info;
    use_users_file = 0;
    drop_line(c.sysop_name, 15);
    drop_line_port(drop_generic);
    drop_line(c.minutes_left_text, 5);
    c.minutes_left_at_start = drop_number(c.minutes_left_text);
    return 0;
}
