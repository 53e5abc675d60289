// Prompts on the line editor, the answer words and the paged text-file display.

#include "door/io/prompts.h"

#include <cstring>

#include "door/caller/caller.h"
#include "door/io/input.h"
#include "door/io/output.h"
#include "door/lifecycle/flags.h"
#include "door/lifecycle/reset.h"
#include "door/lifecycle/time.h"
#include "door/local/screen.h"
#include "door/serial/serial.h"
#include "door/sysop/status.h"
#include "pc/pc.h"

namespace {

const char enter_prompt[] = " Press (Enter) to continue: ";
constexpr int16_t ENTER_PROMPT_LENGTH = sizeof enter_prompt - 1;
const char erase_ansi[] = " \x1b[2D";
const char erase_plain[] = " \b\b";

const char more_first[] = "More: ";
const char more_second[] = " (Enter) or (Y)es, (N)o, (NS)nonstop? ";
// What door_more erases besides the answer: its two prompt texts and the room they took.
constexpr int16_t MORE_ERASE = 61;

constexpr int16_t MORE_NONSTOP = 0;
constexpr int16_t MORE_CONTINUE = 1;
constexpr int16_t MORE_STOP = 2;

constexpr uint8_t CTRL_K = 11;
constexpr uint8_t TAB = 9;
constexpr uint8_t LF = 10;
constexpr uint8_t CTRL_Z = 26;
constexpr uint16_t FILE_BLOCK = 2000;
constexpr int16_t FILE_LINE_MAX = 254;
constexpr int16_t SCREEN_LINE = 81;
constexpr uint8_t DEFAULT_PAGE_LENGTH = 23;

// Where the word reader goes on in line_buffer after the previous word.
int16_t word_position = 0;

bool is_separator(char c) { return c == ' ' || c == ';'; }

void empty_line_buffer() {
    for (char &c : line_buffer) c = 0;
}

void input_line(bool upper) {
    door_input(line_buffer, LINE_BUFFER_SIZE - 1);
    if (!upper) return;
    for (char &c : line_buffer)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
}

// The asking prompts' answer: an extended local key that ended the line asks again, silently.
void read_answer(bool upper = true) {
    input_line(upper);
    while (extended_pending == 1 && call_ending == 0) {
        empty_line_buffer();
        input_line(upper);
    }
}

} // namespace

const char door_name_prompt[] = "Please enter first and last name (MAX 25) -> ";
char line_buffer[LINE_BUFFER_SIZE] = "";
char word_buffer[LINE_BUFFER_SIZE] = "";
uint8_t word_reader_flag = 0;

void door_press_enter() {
    int16_t attribute = scr_get_attr();
    // A change before the prompt is the door's to act on; one during the wait is seen here first.
    int16_t changed = screen_changed;
    screen_changed = 0;
    door_puts(enter_prompt);
    // Every other key is read and dropped; hot keys keep working inside the poll. A chat or a shell
    // leaves a screen without the prompt on it: the prompt is shown again below what they left.
    while (call_ending == 0) {
        wait_deadline(0);
        if (door_enter_pressed() == 1) break;
        if (screen_changed == 0) continue;
        screen_changed = 0;
        changed = 1;
        door_color(attribute);
        door_newline();
        door_newline();
        door_puts(enter_prompt);
    }
    // The door still draws its own screen again afterwards.
    screen_changed = changed;
    for (int16_t i = 0; i < ENTER_PROMPT_LENGTH; ++i) {
        if (caller_info.ansi_on == 1) door_send_ansi(erase_ansi);
        else door_puts(erase_plain);
    }
}

int16_t keep_answer_case = 0;

void door_input_line() { input_line(keep_answer_case == 0); }

void door_input_erase(int16_t count) {
    input_line(true);
    door_backspace(int16_t(std::strlen(line_buffer) + count));
}

void door_prompt(const char *first, const char *second) {
    int16_t attribute = scr_get_attr();
    door_color(14);
    door_puts(first);
    door_color(10);
    door_puts(second);
    door_color(attribute);
}

void door_ask(const char *first, const char *second) {
    door_prompt(first, second);
    read_answer(keep_answer_case == 0);
}

void door_ask_none(const char *text) {
    door_prompt(text, "(Enter=none)? ");
    read_answer(keep_answer_case == 0);
}

void door_ask_none_after(const char *first, const char *second) {
    door_prompt(first, second);
    door_puts("(Enter=none)? ");
    read_answer(keep_answer_case == 0);
}

void door_ask_yes_no(const char *text, int16_t default_yes) {
    door_prompt(text, default_yes != 0 ? "(Enter=yes) " : "(Enter=no) ");
    read_answer();
}

int16_t door_more() {
    door_prompt(more_first, more_second);
    read_answer();
    door_backspace(int16_t(std::strlen(line_buffer) + MORE_ERASE));
    // Output aborted while the question waited ended the wait without an answer: that is a stop.
    if (com_output_aborted()) return MORE_STOP;
    if (line_buffer[0] == 'N' && line_buffer[1] == 'S') return MORE_NONSTOP;
    if (door_next_word() == 0) return MORE_CONTINUE;
    if (word_buffer[0] == 'N') return MORE_STOP;
    return com_abort_request ? MORE_STOP : MORE_CONTINUE;
}

int16_t door_next_word() {
    if (line_buffer[0] == 0) return 0;

    int16_t i = word_reader_flag == 0 ? 0 : word_position;
    while (i < LINE_BUFFER_SIZE && line_buffer[i] && is_separator(line_buffer[i])) ++i;
    if (i < LINE_BUFFER_SIZE && line_buffer[i]) {
        int16_t start = i;
        while (i < LINE_BUFFER_SIZE && line_buffer[i] && !is_separator(line_buffer[i])) ++i;
        if (i < LINE_BUFFER_SIZE && line_buffer[i]) line_buffer[i++] = 0;
        word_position = i;
        int16_t n = 0;
        for (int16_t j = start; j < LINE_BUFFER_SIZE && line_buffer[j]; ++j) word_buffer[n++] = line_buffer[j];
        word_buffer[n] = 0;
        word_reader_flag = 1;
        // The first word has been copied out; a non-NUL first byte says that words may remain.
        line_buffer[0] = 1;
        return 1;
    }
    word_buffer[0] = 0;
    word_reader_flag = 0;
    word_position = 0;
    line_buffer[0] = 0;
    return 0;
}

namespace {

struct file_display {
    char line[FILE_LINE_MAX + 1];
    int16_t length;
    int16_t column;
    int16_t lines;
    bool paging;
    bool stopped;
};

bool display_aborted() { return call_ending == 1 || com_output_aborted() == 1; }

// After each piece sent: the caller is not idle, time runs on, and a Ctrl-K typed at the local
// keyboard stops the display as the caller's would.
void after_piece() {
    tick_reset_idle();
    time_check();
    status_refresh_flag = 0;
    if (door_getkey_local() == CTRL_K) com_abort_request = 1;
}

void send_piece(file_display &d) {
    d.line[d.length] = 0;
    door_send_ansi(d.line);
    d.length = 0;
    after_piece();
    if (display_aborted()) d.stopped = true;
}

void count_line(file_display &d) {
    d.column = 0;
    ++d.lines;
    uint8_t page = caller_info.page_length != 0 ? caller_info.page_length : DEFAULT_PAGE_LENGTH;
    if (!d.paging || d.lines < page) return;
    d.lines = 0;
    switch (door_more()) {
    case MORE_NONSTOP: d.paging = false; break;
    case MORE_STOP: d.stopped = true; break;
    default: break;
    }
    if (display_aborted()) d.stopped = true;
}

void show_byte(file_display &d, uint8_t b) {
    if (b == TAB) b = ' ';
    if (b == CTRL_Z) b = 0;
    d.line[d.length++] = char(b);
    if (b == LF) {
        send_piece(d);
        if (!d.stopped) count_line(d);
        return;
    }
    if (++d.column > SCREEN_LINE) {
        count_line(d);
        if (d.stopped) return;
    }
    if (d.length == FILE_LINE_MAX) send_piece(d);
}

} // namespace

void door_show_file(const char *name) {
    uint16_t handle;
    // Opened for reading only: a screen installed read-only shows as well, and no node's deny-write
    // open of the file stands in the way.
    if (!drop_block_open(name, DOS_ACCESS_READ | DOS_SHARE_DENY_NONE, &handle)) {
        door_puts("\x07\r\n");
        door_puts("ERROR: Unable to open: ");
        door_puts(name);
        return;
    }
    int16_t attribute = scr_get_attr();

    file_display d{};
    d.paging = true;
    if (door_next_word() == 1 && word_buffer[0] == 'N' && word_buffer[1] == 'S') d.paging = false;
    door_abort_enable();

    uint8_t *block = work_buffer_get();
    while (block && !d.stopped && !display_aborted()) {
        uint16_t got = drop_block_read(handle, block, FILE_BLOCK);
        if (got == 0) break;
        for (uint16_t i = 0; i < got && !d.stopped; ++i) show_byte(d, block[i]);
    }
    if (!d.stopped && d.length > 0) send_piece(d);

    drop_block_close(handle);
    scr_set_attr(attribute);
    empty_line_buffer();
    door_abort_disable();
}

void prompts_reset() {
    empty_line_buffer();
    std::strcpy(line_buffer, door_name_prompt);
    for (char &c : word_buffer) c = 0;
    word_reader_flag = 0;
    word_position = 0;
    keep_answer_case = 0;
    door_log_file = nullptr;
}

namespace {

// The line buffer holds the name prompt before any code runs.
struct prompts_start {
    prompts_start() { prompts_reset(); }
} prompts_start_values;

} // namespace
