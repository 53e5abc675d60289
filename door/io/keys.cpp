// Single-key answers: the wait for one key of a set, the one-key yes/no and the hot-key menu.

#include <cstring>

#include "door/caller/caller.h"
#include "door/io/input.h"
#include "door/io/output.h"
#include "door/lifecycle/flags.h"
#include "door/lifecycle/time.h"
#include "door/local/screen.h"
#include "door/serial/serial.h"
#include "door/sysop/status.h"
#include "door/sysop/sysop.h"

namespace {

constexpr int16_t ENTER = 13;
constexpr int16_t ESC = 27;
// How long the bytes after a caller's ESC may take to count as one key's sequence: two timer ticks.
constexpr uint16_t SEQUENCE_TICKS = 2;

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// The entry of keys that k is, or 0.
char match(const char *keys, int16_t k, int16_t any_case) {
    if (k <= 0 || k > 255) return 0;
    char c = char(k);
    for (const char *p = keys; *p; ++p)
        if (*p == c || (any_case != 0 && upper(*p) == upper(c))) return *p;
    return 0;
}

// Where a caller's escape sequence is: none, the ESC just came, inside ESC [ or ESC O.
enum escape_state_t : int16_t { ESCAPE_NONE, ESCAPE_STARTED, ESCAPE_SEQUENCE };

constexpr int16_t SCREEN_CHANGED = -1;

// The wait of door_wait_key_of; with watch_screen, SCREEN_CHANGED as soon as screen_changed goes to 1.
int16_t wait_key_of(const char *keys, int16_t any_case, bool watch_screen) {
    if (keys == nullptr) keys = "";
    status_refresh_flag = 0;
    int16_t escape = ESCAPE_NONE;
    uint16_t escape_tick = 0;
    for (;;) {
        int16_t was_pending = nul_pending;
        int16_t k = door_getkey();
        time_check();
        if (status_refresh_flag) status_refresh();
        if (call_ending == 1) return 0;
        if (watch_screen && screen_changed == 1) return SCREEN_CHANGED;
        if (k == 0) {
            // A lone ESC from the caller, with nothing after it in time, is the Escape key.
            if (escape == ESCAPE_STARTED && uint16_t(tick_state.tick_count - escape_tick) >= SEQUENCE_TICKS) {
                escape = ESCAPE_NONE;
                if (char c = match(keys, ESC, any_case)) return c;
            }
            continue;
        }
        if (key_source == KEY_SOURCE_LOCAL) {
            // A local extended key (scan code * 256) is no character.
            if (extended_pending == 1 || (k & 0xFF) == 0) continue;
        } else if (key_source == KEY_SOURCE_REMOTE) {
            // The caller's two-byte keys (NUL and a code) read as Enter with the code aside: no character.
            if (was_pending == 1 && nul_pending == 0 && k == ENTER) continue;
            if (escape == ESCAPE_STARTED) {
                escape = (k == '[' || k == 'O') ? ESCAPE_SEQUENCE : ESCAPE_NONE; // ESC x is Alt-x
                continue;
            }
            if (escape == ESCAPE_SEQUENCE) {
                if (k >= 0x40 && k <= 0x7E) escape = ESCAPE_NONE; // the final byte
                continue;
            }
            if (k == ESC) {
                escape = ESCAPE_STARTED;
                escape_tick = tick_state.tick_count;
                continue;
            }
        }
        if (char c = match(keys, k, any_case)) return c;
    }
}

// A change of the screen during a helper's wait: its prompt is shown again below what the chat or the
// shell left, and the flag stays set for the door.
int16_t wait_showing(const char *keys, void (*show)(const void *), const void *what) {
    int16_t changed = screen_changed;
    screen_changed = 0;
    show(what);
    int16_t c;
    while ((c = wait_key_of(keys, 1, true)) == SCREEN_CHANGED) {
        screen_changed = 0;
        changed = 1;
        door_newline();
        door_newline();
        show(what);
    }
    screen_changed = int16_t(screen_changed | changed);
    return c;
}

struct yes_no_prompt {
    const char *text;
    int16_t default_yes;
};

void show_yes_no(const void *what) {
    const yes_no_prompt *p = static_cast<const yes_no_prompt *>(what);
    door_prompt(p->text, p->default_yes != 0 ? "(Y/n)? " : "(y/N)? ");
}

struct menu_prompt {
    const char *title;
    const door_menu_item *items;
    int16_t count;
};

void show_menu(const void *what) {
    const menu_prompt *p = static_cast<const menu_prompt *>(what);
    int16_t attribute = scr_get_attr();
    if (p->title != nullptr && p->title[0] != 0) {
        door_color(14);
        door_puts(p->title);
        door_newline();
    }
    for (int16_t i = 0; i < p->count; ++i) {
        if (p->items[i].key == 0) continue;
        char key_text[6] = {' ', ' ', '(', p->items[i].key, ')', 0};
        door_color(11);
        door_puts(key_text);
        door_color(10);
        door_puts(" ");
        door_puts(p->items[i].text != nullptr ? p->items[i].text : "");
        door_newline();
    }
    door_color(14);
    door_puts("Your choice? ");
    door_color(attribute);
}

} // namespace

int16_t door_wait_key_of(const char *keys, int16_t any_case) {
    // A change of the screen that the door has not seen yet ends the wait, for the door to draw again.
    if (screen_changed == 1) return wait_key_of(keys, any_case, false);
    int16_t c = wait_key_of(keys, any_case, true);
    return c == SCREEN_CHANGED ? 0 : c;
}

int16_t door_ask_yes_no_key(const char *text, int16_t default_yes) {
    yes_no_prompt prompt{text, default_yes};
    char c = char(wait_showing("YN\r", show_yes_no, &prompt));
    if (c == 0) return 0;
    int16_t yes = c == 'Y' || (c == '\r' && default_yes != 0);
    door_puts(yes ? "Yes" : "No");
    return yes;
}

int16_t door_menu(const char *title, const door_menu_item *items, int16_t count) {
    char keys[DOOR_MENU_MAX + 1];
    int16_t n = 0;
    if (count > DOOR_MENU_MAX) count = DOOR_MENU_MAX;
    for (int16_t i = 0; i < count; ++i)
        if (items[i].key != 0) keys[n++] = items[i].key;
    keys[n] = 0;
    menu_prompt prompt{title, items, count};
    char c = char(wait_showing(keys, show_menu, &prompt));
    if (c == 0) return 0;
    char echo[2] = {c, 0};
    door_puts(echo);
    door_newline();
    return c;
}
