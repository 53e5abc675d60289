// The chat (F10): the sysop's keyboard and the caller's typing shown on both sides, each character
// echoed by the door itself, until the sysop presses ESC. It runs inside the keyboard poll that saw F10,
// so whatever the door was doing goes on afterwards.

#include "door/door.h"
#include "door/sysop/sysop.h"

namespace {

constexpr uint8_t ENTER = 13;
constexpr uint8_t LINE_FEED = 10;
constexpr int16_t ESC = 27;

// Enter from either side becomes CR LF; everything else goes as it came, control characters too.
void echo(int16_t key) {
    door_putc(uint8_t(key & 0xFF));
    if ((key & 0xFF) == ENTER) door_putc(LINE_FEED);
}

} // namespace

void sysop_chat() {
    door_cls();
    time_text(clock_text);
    door_puts_list("Press (ESC) to end chat mode. ", "Sysop chat active at ", clock_text, nullptr);
    door_putc('.');
    door_newline();

    // Carrier loss, the keyboard timeout, Ctrl-C and F8 end it through call_ending; the caller's ESC
    // is echoed like any other key.
    while (call_ending == 0) {
        int16_t remote = door_getkey_remote();
        if (remote != 0) echo(remote);
        int16_t local = door_getkey_local();
        if (local == 0 || (local & 0xFF) == 0) continue;
        if (local == ESC) break;
        echo(local);
    }

    time_text(clock_text);
    door_cls();
    door_puts_list("\r\nSysop chat ended at ", clock_text, nullptr);
    door_putc('.');
    // The door's screen is gone on both sides.
    screen_changed = 1;
}
