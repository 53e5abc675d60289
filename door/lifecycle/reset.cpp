#include "door/lifecycle/reset.h"

#include "door/door.h"
#include "door/serial/serial.h"
#include "door/sysop/sysop.h"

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
