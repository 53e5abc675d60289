// The wall of one-liners. Run by the BBS as `wall DROPFILE [PORT:ADDR:IRQ]`; the errorlevel is 0.
#include <vorasin/door.h>

#include <cstring>

#include "wall.h"

// Shown at the right end of the sysop's status line.
extern const char door_name[] = "The Wall v1.0";

namespace {

// The minutes the caller has left, as the status line counts them.
void say_time_left() {
    char text[8];
    *door_put_decimal(text, int16_t(time_minutes_left() + time_adjust)) = 0;
    door_color(11);
    door_puts("You have ");
    door_puts(text);
    door_puts(" minutes left.");
    door_newline();
}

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

// Adds "NAME: text" at the end of the wall. The file is held deny-all while it is read to its end and
// written, so that two nodes never write into the same place and no node reads half a line; while
// another node has it open (writing, or showing it to its caller) the caller is told to try again.
// 1 when the line was added.
int16_t add_line(const char *text) {
    uint16_t handle;
    if (!drop_block_open(WALL_FILE, DOS_ACCESS_READ_WRITE | DOS_SHARE_DENY_ALL, &handle) &&
        !drop_block_create(WALL_FILE, &handle))
        return 0;
    static uint8_t block[512];
    while (drop_block_read(handle, block, sizeof block) > 0) {
    }
    char line[sizeof caller_info.first_name + WALL_LINE_MAX + 8];
    std::strcpy(line, caller_info.first_name);
    std::strcat(line, ": ");
    std::strcat(line, text);
    std::strcat(line, "\r\n");
    int16_t written = drop_block_write(handle, line, uint16_t(std::strlen(line)));
    drop_block_close(handle);
    return written;
}

} // namespace

int wall_program(int argc, char **argv) {
    // The settings, before door_init.
    hangup_on_carrier_loss = 1;
    use_users_file = 0;
    std::strcpy(farewell_normal, "Back to the board. See you on the wall!\r\n");

    static char no_drop_file[1] = "";
    door_init(argc > 1 ? argv[1] : no_drop_file, argc > 2 ? argv[2] : nullptr, nullptr);

    door_cls();
    door_color(14);
    door_puts("THE WALL");
    door_color(7);
    door_puts(" - a line from every caller, on every node");
    door_newline();
    if (caller_info.ansi_on == 0) door_puts("(in plain text: your terminal takes no ANSI colour)\r\n");
    door_newline();
    door_color(10);
    door_puts("Hello, ");
    door_puts(caller_info.first_name);
    door_puts("! ");
    time_used_left_text();
    door_newline();
    door_newline();
    show_wall();

    while (call_ending == 0) {
        door_newline();
        door_ask_yes_no("Write on the wall? ", 0);
        door_newline();
        if (call_ending != 0 || line_buffer[0] != 'Y') break;
        door_color(10);
        door_puts("Your line: ");
        door_color(15);
        char text[WALL_LINE_MAX + 1];
        door_input(text, WALL_LINE_MAX);
        door_newline();
        if (call_ending != 0) break;
        if (text[0] == 0) continue;
        door_color(11);
        if (add_line(text))
            door_puts("It is on the wall.");
        else
            door_puts("The wall is in use on another node just now: try again in a moment.");
        door_newline();
        say_time_left();
    }

    door_exit();
    return 0;
}
