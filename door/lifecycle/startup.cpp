// door_init: the caller from the drop file, the port and the interrupt hooks, the name of a GENERIC.SYS
// caller, the status line and time keeping.

#include <cstring>

#include "door/door.h"
#include "door/serial/serial.h"
#include "door/sysop/sysop.h"
#include "pc/pc.h"

namespace {

constexpr uint8_t ERRORLEVEL_FAILED = 1;

bool contains_capital_l(const char *text) {
    for (; *text; ++text)
        if (*text == 'L') return true;
    return false;
}

// The answer and the prompt are erased from both screens once the name is typed.
void ask_caller_name() {
    door_newline();
    door_puts(door_name_prompt);
    door_input_erase(int16_t(std::strlen(door_name_prompt)));
    drop_split_name(line_buffer);
}

} // namespace

// door_init ends the program this way only before any interrupt vector is touched; an application does
// so after door_exit.
void door_end_program(uint8_t errorlevel) {
    pc_regs r;
    r.set_ah(DOS_EXIT);
    r.set_al(errorlevel);
    pc_int(INT_DOS, r);
}

void door_init(char *drop_path, const char *option_1, const char *option_2) {
    if (!option_1) option_1 = "";
    if (!option_2) option_2 = "";

    scr_set_attr(7);

    // The choice of format by the path's name happens in the reader; the path is not changed.
    int16_t code = drop_read_by_name(drop_path);
    if (code != 0) door_end_program(uint8_t(code));

    if (use_users_file == 1 && users_read(option_1, USERS_RECORD_SIZE) != 1) door_end_program(ERRORLEVEL_FAILED);

    caller_info.local_mode = contains_capital_l(caller_info.connect_speed) ? 1 : 0;

    if (!com_parse_port_option(option_2, option_1)) door_end_program(ERRORLEVEL_FAILED);

    uint8_t *work = static_cast<uint8_t *>(pc_alloc(WORK_BUFFER_SIZE));
    if (!work) {
        door_puts_local("Unable to allocate memory\n");
        door_end_program(ERRORLEVEL_FAILED);
    }
    work_buffer_set(work);

    time_stamp_start();

    // From here on the hooks are live; nothing ends the program any more.
    com_open(caller_info.port_number);

    if (caller_info.drop_format == drop_generic) ask_caller_name();

    status_clear();
    for (char &c : line_buffer) c = 0;
    status_drawing = 0;
    status_refresh();

    time_event_cut();
    door_newline();
    if (caller_info.drop_format == drop_pcboard_old) time_old_layout_left();
}
