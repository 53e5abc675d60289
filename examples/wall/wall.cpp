// The wall of one-liners. Run by the BBS as `wall DROPFILE [PORT:ADDR:IRQ]`; the errorlevel is 0.
#include <vorasin/door.h>

#include <cstdio>
#include <cstring>

#include "wall.h"

// Shown at the right end of the sysop's status line.
extern const char door_name[] = "The Wall v1.0";

namespace {

// The minutes the caller has left, as the status line counts them.
void say_time_left() { door_printf("`11You have %d minutes left.\r\n", time_minutes_left() + time_adjust); }

// The wall so far, paged, with the caller's More prompt.
void show_wall() {
    uint16_t handle;
    // Only to learn whether it is there: door_show_file would tell the caller of a missing file as an
    // error.
    if (!drop_block_open(WALL_FILE, DOS_ACCESS_READ | DOS_SHARE_DENY_NONE, &handle)) {
        door_color(7);
        door_puts("The wall is bare. Be the first to write on it!");
        door_newline();
        return;
    }
    drop_block_close(handle);
    door_color(7);
    door_show_file(WALL_FILE);
}

// Adds "NAME: text" at the end of the wall. The file is held deny-all while it is written at its end,
// so that two nodes never write into the same place and no node reads half a line; while another node
// has it open (writing, or showing it to its caller) the open fails with DOS_ERR_SHARING. 1 when the
// line was added; 0 with drop_block_error telling why not.
int16_t add_line(const char *text) {
    uint16_t handle;
    if (!drop_block_open(WALL_FILE, DOS_ACCESS_READ_WRITE | DOS_SHARE_DENY_ALL, &handle)) {
        if (drop_block_error != DOS_ERR_FILE_NOT_FOUND || !drop_block_create(WALL_FILE, &handle)) return 0;
    }
    int32_t size = drop_block_size(handle);
    if (size < 0 || !drop_block_seek(handle, uint32_t(size))) {
        drop_block_close(handle);
        return 0;
    }
    char line[sizeof caller_info.first_name + WALL_LINE_MAX + 8];
    std::strcpy(line, caller_info.first_name);
    std::strcat(line, ": ");
    std::strcat(line, text);
    std::strcat(line, "\r\n");
    int16_t written = drop_block_write(handle, line, uint16_t(std::strlen(line)));
    uint16_t reason = drop_block_error;
    drop_block_close(handle);
    drop_block_error = reason;
    return written;
}

// The door's screen: the title, the greeting and the wall. Drawn at the start and again whenever the
// caller's screen was changed behind the door's back (the sysop's chat or shell).
void draw_screen() {
    door_cls();
    door_printf("`14THE WALL`07 - a line from every caller, on every node\r\n");
    if (caller_info.ansi_on == 0) door_puts("(in plain text: your terminal takes no ANSI colour)\r\n");
    door_newline();
    door_printf("`10Hello, %s! ", caller_info.first_name);
    time_used_left_text();
    door_newline();
    door_newline();
    show_wall();
}

} // namespace

int wall_program(int argc, char **argv) {
    // The settings, before door_init.
    hangup_on_carrier_loss = 1;
    use_users_file = 0;
    std::strcpy(farewell_normal, "Back to the board. See you on the wall!\r\n");

    static char no_drop_file[1] = "";
    door_init(argc > 1 ? argv[1] : no_drop_file, argc > 2 ? argv[2] : nullptr, nullptr);

    draw_screen();
    while (call_ending == 0) {
        if (screen_changed != 0) {
            screen_changed = 0;
            draw_screen();
        }
        door_newline();
        // One key answers; a chat or a shell meanwhile ends the wait with 0, and the wall is drawn again.
        door_prompt("Write on the wall? ", "(y/N)? ");
        char answer = char(door_wait_key_of("YN\r", 1));
        if (call_ending != 0) break;
        if (answer == 0) continue;
        door_puts(answer == 'Y' ? "Yes\r\n" : "No\r\n");
        if (answer != 'Y') break;
        door_printf("`10Your line: `15");
        char text[WALL_LINE_MAX + 1];
        door_input(text, WALL_LINE_MAX);
        door_newline();
        if (call_ending != 0) break;
        if (text[0] == 0) continue;
        if (add_line(text)) {
            door_printf("`11It is on the wall.\r\n");
            door_log("wrote a line on the wall");
        } else if (drop_block_error == DOS_ERR_SHARING) {
            door_printf("`11The wall is in use on another node just now: try again in a moment.\r\n");
        } else {
            door_printf("`12The wall cannot be written (DOS error %02Xh): the sysop has been told.\r\n",
                        drop_block_error);
            char why[48];
            std::snprintf(why, sizeof why, "cannot write the wall: DOS error %02Xh", drop_block_error);
            door_log(why);
        }
        say_time_left();
    }

    door_exit();
    return 0;
}
