// Door input: one key from either side without waiting, the caller's two-byte keys, the key wait and
// the line editor.

#include "door/io/input.h"

#include "door/io/output.h"
#include "door/io/prompts.h"
#include "door/lifecycle/flags.h"
#include "door/lifecycle/reset.h"
#include "door/lifecycle/time.h"
#include "door/local/screen.h"
#include "door/serial/serial.h"
#include "door/sysop/sysop.h"

int16_t key_source = KEY_SOURCE_NONE;
int16_t nul_pending = 0;

namespace {

constexpr uint8_t ENTER = 13;
constexpr uint8_t BACKSPACE = 8;
constexpr uint8_t SECOND_HALF_IGNORED = 14;
const char bell[] = "\x07";

} // namespace

int16_t door_getkey() {
    key_source = KEY_SOURCE_NONE;
    if (kbd_poll() != 0) {
        key_source = KEY_SOURCE_LOCAL;
        return kbd_last_key();
    }
    // No local key, or a hot key that was handled: a waiting caller key still comes through.
    return door_getkey_remote();
}

int16_t door_getkey_local() {
    if (kbd_poll() != 0) {
        key_source = KEY_SOURCE_LOCAL;
        return kbd_last_key();
    }
    return 0;
}

int16_t door_getkey_remote() {
    if (com_rx_count() == 0) return 0;
    key_source = KEY_SOURCE_REMOTE;
    int16_t b = com_getc();
    if (nul_pending == 0) {
        if (b == 0) {
            nul_pending = 1;
            return 0;
        }
        return b;
    }
    if (b == SECOND_HALF_IGNORED) return 0;
    // Every other two-byte key from the caller acts as Enter; its code stays in extended_key.
    extended_key = int16_t(uint16_t(b) << 8);
    nul_pending = 0;
    return ENTER;
}

int16_t door_key_is(int16_t code) { return door_getkey() == code ? 1 : 0; }

int16_t door_enter_pressed() { return door_key_is(ENTER); }

void wait_deadline(int16_t clock) {
    if (pc_idle_sleeps() == 0) return;
    uint16_t ticks = tick_deadline();
    if (ticks != 0) pc_idle_tick_deadline(ticks);
    if (clock == 1) pc_idle_deadline(time_ms_to_minute());
}

int16_t door_wait_key() {
    status_refresh_flag = 0;
    for (;;) {
        wait_deadline(1);
        int16_t k = door_getkey();
        time_check();
        if (status_refresh_flag) status_refresh();
        if (call_ending == 1) return 1;
        if (k != 0) return k;
    }
}

void door_input(char *buffer, int16_t max) {
    word_reader_flag = 0;
    if (max < 0) max = 0;
    for (int16_t i = 0; i <= max; ++i) buffer[i] = 0;
    int16_t count = 0;
    status_refresh_flag = 0;

    // The wait's deadline is named after a look that found nothing: a look right after a key seldom
    // waits.
    int16_t looked_in_vain = 1;
    // Output aborted by the caller's Ctrl-K ends the line too: the prompt it answers was purged, and
    // the caller never saw it.
    while (call_ending == 0 && com_output_aborted() == 0) {
        if (looked_in_vain == 1) wait_deadline(1);
        int16_t k = door_getkey();
        looked_in_vain = k == 0 ? 1 : 0;
        // An extended local key that no hot key took ends the line like Enter.
        if (key_source == KEY_SOURCE_LOCAL && extended_pending == 1) {
            key_source = KEY_SOURCE_NONE;
            k = ENTER;
        }
        if (k == ENTER) break;
        time_check();
        if (status_refresh_flag) status_refresh();

        uint8_t c = uint8_t(k & 0xFF);
        if (c == 0) continue;
        if (c == BACKSPACE) {
            if (count > 0) {
                door_backspace(1);
                buffer[--count] = 0;
            }
            continue;
        }
        if (c < 32 || c > 127) continue;
        ++count;
        if (count > max) {
            count = max;
            door_puts(bell);
        } else {
            buffer[count - 1] = char(c);
            char echo[2] = {char(c), 0};
            door_puts(echo);
        }
    }
}

void input_reset() {
    key_source = KEY_SOURCE_NONE;
    nul_pending = 0;
}
