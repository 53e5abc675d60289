#include "door/lifecycle/reset.h"

#include "door/door.h"
#include "door/serial/serial.h"
#include "door/sysop/sysop.h"

namespace {

void flags_reset() {
    hangup_on_carrier_loss = 0;
    use_users_file = 0;
    carrier_lost = 0;
    keyboard_timeout = 0;
    time_expired = 0;
    sysop_return = 0;
    call_ending = 0;
    cts_low = 0;
    screen_changed = 0;
}

} // namespace

void door_reset_state() {
    flags_reset();
    exit_reset();
    sysop_reset();
    screen_reset();
    input_reset();
    prompts_reset();
    time_reset();
    caller_reset();
    com_reset();
}
