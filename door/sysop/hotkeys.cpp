// The sysop's hot keys, offered every extended key that the local keyboard gives. They work wherever
// the door polls the keyboard; a chat or a shell runs to its end inside the poll that saw its key.

#include "door/door.h"
#include "door/sysop/sysop.h"

namespace {

bool toggles_kept() {
    // These drop files have no room for the sysop's toggles: their keys reach the door instead.
    return caller_info.drop_format != drop_callinfo && caller_info.drop_format != drop_doorsys &&
           caller_info.drop_format != drop_door32;
}

// The minutes a time key gives (or takes), or 0 for another key.
int16_t time_key_minutes(int16_t key) {
    switch (key) {
    case KEY_ARROW_UP: return 1;
    case KEY_ARROW_DOWN: return -1;
    case KEY_PAGE_UP: return 10;
    case KEY_PAGE_DOWN: return -10;
    default: return 0;
    }
}

} // namespace

int16_t sysop_time_keys = 0;

int16_t sysop_hotkey(int16_t key) {
    caller_record &c = caller_info;
    // These four leave the last sysop key index as it was.
    switch (key) {
    case KEY_F5: sysop_shell(); return 1;
    case KEY_F8:
        sysop_return = 1;
        call_ending = 1;
        return 1;
    case KEY_F9: sysop_toggle_display(); return 1;
    case KEY_F10: sysop_chat(); return 1;
    default: break;
    }

    last_sysop_key = SYSOP_KEY_OTHER;
    if (sysop_time_keys == 1) {
        if (int16_t minutes = time_key_minutes(key)) {
            time_give_minutes(minutes);
            time_check();
            status_refresh();
            return 1;
        }
    }
    if (key == KEY_ALT_H) {
        status_next_page();
        return 1;
    }
    if (!toggles_kept()) return 0;
    switch (key) {
    case KEY_ALT_X: status_sysop_flag(SYSOP_KEY_ALT_X); return 1;
    case KEY_ALT_N: status_sysop_flag(SYSOP_KEY_ALT_N); return 1;
    case KEY_F3:
        c.printer_on = status_toggle(c.printer_on, TOGGLE_PRINTER);
        status_refresh();
        return 1;
    case KEY_F7:
        c.caller_alarm = status_toggle(c.caller_alarm, TOGGLE_CALLER_ALARM);
        status_refresh();
        return 1;
    case KEY_F4:
        c.page_bell = status_toggle(c.page_bell, TOGGLE_PAGE_BELL);
        status_refresh();
        return 1;
    default: return 0;
    }
}
