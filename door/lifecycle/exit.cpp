// door_exit: the drop file and the USERS record written back, the farewell chosen from the call-state
// flags, the modem hung up after a lost carrier, and the port and every vector returned.

#include "door/door.h"
#include "door/interrupts.h"
#include "door/lifecycle/reset.h"
#include "door/serial/serial.h"
#include "pc/pc.h"

uint8_t exit_reason = exit_normal;

namespace {
const char normal_farewell[] = "Returning to system, Please wait...      \r\n";
} // namespace

char farewell_normal[FAREWELL_NORMAL_SIZE] = "Returning to system, Please wait...      \r\n";

const char *const farewell_messages[EXIT_REASON_COUNT] = {
    farewell_normal,
    "\r\n\x07"
    "CARRIER LOST!!",
    "\r\n\x07"
    "Automatic disconnect, Keyboard Timeout!",
    "\r\n\x07"
    "Sysop has requested your return to the board...",
    "\r\n\x07"
    " Returning to system, time Expired!",
    "Thanks for calling ...                   \r\n",
};

namespace {

// With CTS held low the queue would never drain: what is left in it is dropped.
void empty_transmit_queue() {
    interrupts_off held;
    com_port.tx_head = 0;
    com_port.tx_tail = 0;
    com_port.tx_count = 0;
    com_port.xoff_received = 0;
}

} // namespace

void door_exit() {
    // No farewell exists above the log-off text: such a value counts as a normal end.
    if (exit_reason >= EXIT_REASON_COUNT) exit_reason = exit_normal;

    drop_write_back(exit_reason);
    drop_close();
    users_write_back();

    if (cts_low == 1) empty_transmit_queue();

    int16_t farewell_to_caller;
    if (carrier_lost == 1) {
        farewell_to_caller = 0;
        if (cts_low == 0) {
            exit_reason = exit_carrier_lost;
            caller_info.display_on = 1;
            if (hangup_on_carrier_loss == 1) com_hangup();
        }
    } else {
        door_newline();
        if (caller_info.ansi_on == 1) door_color(exit_colour);
        farewell_to_caller = 1;
        if (sysop_return == 1) exit_reason = exit_sysop_return;
        if (keyboard_timeout == 1) exit_reason = exit_keyboard_timeout;
        if (time_expired == 1) exit_reason = exit_time_expired;
    }

    const char *farewell = farewell_messages[exit_reason];
    if (farewell_to_caller == 0) {
        door_puts_local(farewell);
    } else {
        for (const char *p = farewell; *p; ++p) door_putc(uint8_t(*p));
    }

    // The shut-down's drain gives up once the call is ending; the farewell is let out in full.
    int16_t ending = call_ending;
    call_ending = 0;
    com_close();
    call_ending = ending;
}

void exit_reset() {
    exit_reason = exit_normal;
    for (uint16_t i = 0; i < FAREWELL_NORMAL_SIZE; ++i) farewell_normal[i] = 0;
    for (uint16_t i = 0; normal_farewell[i]; ++i) farewell_normal[i] = normal_farewell[i];
}
