// The status line on rows 24 and 25: the caller page, the blank page, the sysop flag letter, paging with
// Alt-H, the toggles kept in the drop-file image and the local display switch.
//
// Drawing opens the window to the whole screen and sets the drawing flag, so that the writer goes on
// from row 24, column 80 at row 25, column 1; afterwards the window ends at row 23 again and the cursor
// and attribute of the door's output are put back.

#include <cstring>

#include "door/door.h"
#include "door/sysop/sysop.h"

int16_t status_refresh_flag = 0;
int16_t status_drawing = 0;
int16_t status_page = STATUS_CALLER_PAGE;
int16_t last_sysop_key = SYSOP_KEY_OTHER;
char status_row24[STATUS_ROW_SIZE];
char status_row25[STATUS_ROW_SIZE];

namespace {

constexpr int16_t FIRST_ROW = 24;
constexpr int16_t SECOND_ROW = 25;
constexpr int16_t COLUMNS = 80;
constexpr int16_t TIME_COLUMN = 69; // the time of day on row 24
constexpr int16_t FLAG_COLUMN = 74; // the sysop flag letter on row 24
constexpr int16_t HINT_COLUMN = 46; // "ALT-H=Help" on row 25
constexpr int16_t SECOND_ROW_LENGTH = 79;
constexpr int16_t CLOCK_HHMM = 5;

const char sysop_letters[] = "NX "; // by last_sysop_key
const char display_on_text[] = "<Screen Display On>";

bool pcboard_format() { return caller_info.drop_format == drop_pcboard || caller_info.drop_format == drop_pcboard_old; }

// A control byte from a drop file would move the cursor off the row: it is shown as a blank.
uint8_t shown(uint8_t c) { return c < 0x20 ? uint8_t(' ') : c; }

// A row's text as it is built: never longer than room, always NUL-terminated.
struct row_text {
    char *text;
    int16_t length;
    int16_t room;
};

void append_n(row_text &r, const char *s, int16_t n) {
    for (int16_t i = 0; i < n && s[i] && r.length < r.room; ++i) r.text[r.length++] = char(shown(uint8_t(s[i])));
    r.text[r.length] = 0;
}

void append(row_text &r, const char *s) { append_n(r, s, r.room); }

// Blanks up to length n, or the text cut to n.
void fit_to(row_text &r, int16_t n) {
    if (n > r.room) n = r.room;
    while (r.length < n) r.text[r.length++] = ' ';
    r.length = n < r.length ? n : r.length;
    r.text[r.length] = 0;
}

void append_number(row_text &r, uint16_t n) {
    char digits[6];
    int16_t i = sizeof digits - 1;
    digits[i] = 0;
    do {
        digits[--i] = char('0' + n % 10);
        n = uint16_t(n / 10);
    } while (n != 0 && i > 0);
    append(r, digits + i);
}

int16_t text_length(const char *s) { return int16_t(std::strlen(s)); }

bool plain_node_field() {
    return caller_info.drop_format == drop_generic || caller_info.drop_format == drop_pcboard_old;
}

// The node text as the field shows it: in the node's colours. After a DORINFOn.DEF whose own name
// gave no node (the format chosen by a folder's name), one of blanks only is shown as an empty one, so
// that no black cells stand before the bar; every other format shows its node text as it stands.
const char *node_shown() {
    if (caller_info.drop_format != drop_dorinfo) return caller_info.node_text;
    for (const char *p = caller_info.node_text; *p; ++p)
        if (*p != ' ') return caller_info.node_text;
    return "";
}

// Columns that the node field takes: the node text and one blank, or nothing for an empty text.
int16_t node_field_width() {
    int16_t n = text_length(node_shown());
    return n == 0 ? 0 : int16_t(n + 1);
}

void node_field() {
    scr_gotoxy(FIRST_ROW, 1);
    scr_set_attr(plain_node_field() ? STATUS_BAR_ATTRIBUTE : STATUS_NODE_ATTRIBUTE);
    status_puts(node_shown());
    if (node_shown()[0]) scr_putc(' ');
}

// Row 24, column 74. With Alt-N's or Alt-X's index the letter "N" or "X" is applied: it goes off when it
// is the one on the screen, on otherwise, and is stored in the image. With any other index the stored
// letter is shown.
void sysop_flag_step(int16_t index) {
    if (caller_info.display_on != 1 || !pcboard_format() || !caller_info.drop_image) return;
    scr_gotoxy(FIRST_ROW, FLAG_COLUMN);
    uint8_t letter;
    if (index == SYSOP_KEY_ALT_N || index == SYSOP_KEY_ALT_X) {
        uint8_t wanted = uint8_t(sysop_letters[index]);
        letter = scr_read_char() == wanted ? uint8_t(' ') : wanted;
        caller_info.drop_image[SYSOP_FLAG_OFFSET] = letter;
    } else {
        letter = caller_info.drop_image[SYSOP_FLAG_OFFSET];
    }
    int16_t attribute = scr_get_attr();
    if (letter != ' ') scr_set_attr(STATUS_ALERT_ATTRIBUTE);
    scr_put_attr_char(letter);
    scr_set_attr(attribute);
}

void build_first_row() {
    const caller_record &c = caller_info;
    int16_t field = node_field_width();
    row_text r{status_row24, 0, int16_t(COLUMNS - field)};
    status_row24[0] = 0;
    if (c.drop_format != drop_generic) {
        append(r, "(");
        append(r, c.connect_speed);
        append(r, c.error_corrected == 1 && c.local_mode == 0 ? "E) " : ") ");
    }
    append(r, c.user_number == 1 ? "SYSOP" : c.full_name);
    if (c.user.city[0]) {
        append(r, " - ");
        append(r, c.user.city);
    }
    // The time of day stands in columns 69 to 73 whatever the node field's width; with an empty node
    // text the caller's text takes the node field's columns as well, so the row still has 80.
    fit_to(r, int16_t(TIME_COLUMN - 1 - field));
    append_n(r, clock_text, CLOCK_HHMM);
    append(r, " ");
    append(r, c.logon_time);
    fit_to(r, r.room);
}

bool security_shown() {
    switch (caller_info.drop_format) {
    case drop_generic:
    case drop_pcboard_old: return false;
    case drop_pcboard: return use_users_file != 0;
    default: return true;
    }
}

void build_second_row() {
    const caller_record &c = caller_info;
    row_text r{status_row25, 0, SECOND_ROW_LENGTH};
    status_row25[0] = 0;
    append(r, start_date);
    if (security_shown()) {
        append(r, "  Sec=");
        if (c.drop_format == drop_callinfo || c.drop_format == drop_dorinfo || c.drop_format == drop_doorsys ||
            c.drop_format == drop_door32)
            append(r, c.security_text);
        else append_number(r, c.user.security);
    }
    fit_to(r, int16_t(r.length + 10));
    if (pcboard_format() || c.drop_format == drop_generic) {
        if (c.caller_alarm == 1) append(r, "(A)");
        if (c.page_bell == 1) append(r, "(B)");
        if (c.printer_on == 1) append(r, "(P)");
    }
    // With the sysop's time keys on, the minutes left as they stand.
    if (sysop_time_keys == 1) {
        int16_t left = int16_t(time_minutes_left() + time_adjust);
        append(r, left < 0 ? " Left=-" : " Left=");
        append_number(r, uint16_t(left < 0 ? -left : left));
    }
    if (r.length < HINT_COLUMN - 1) fit_to(r, HINT_COLUMN - 1);
    append(r, "ALT-H=Help");
    int16_t name_at = int16_t(SECOND_ROW_LENGTH - text_length(door_name));
    if (r.length < name_at) fit_to(r, name_at);
    append(r, door_name);
}

void caller_page() {
    build_first_row();
    build_second_row();
    scr_puts(status_row24);
    scr_gotoxy(SECOND_ROW, 1);
    scr_puts(status_row25);
    sysop_flag_step(last_sysop_key);
}

void blank_page() {
    scr_set_attr(STATUS_BAR_ATTRIBUTE);
    scr_gotoxy(FIRST_ROW, 1);
    scr_repeat(' ', COLUMNS);
    scr_gotoxy(SECOND_ROW, 1);
    scr_repeat(' ', COLUMNS - 1);
    scr_write_char(' '); // column 80: the cursor must not go on from there
}

bool status_keys_ignored() { return status_drawing == 1 || caller_info.display_on != 1; }

} // namespace

void status_puts(const char *text) {
    for (; *text; ++text) scr_putc(shown(uint8_t(*text)));
}

void status_draw() {
    int16_t row = scr_row();
    int16_t col = scr_col();
    int16_t attribute = scr_get_attr();

    status_drawing = 1;
    scr_window_full();
    if (status_page != STATUS_BLANK) {
        node_field();
        scr_set_attr(STATUS_BAR_ATTRIBUTE);
    }
    switch (status_page) {
    case STATUS_HELP_PAGE: status_help_page(); break;
    case STATUS_PORT_PAGE: status_port_page(); break;
    case STATUS_FLAG_ONLY:
        status_page = STATUS_CALLER_PAGE;
        sysop_flag_step(last_sysop_key);
        break;
    case STATUS_BLANK: blank_page(); break;
    default:
        status_page = STATUS_CALLER_PAGE;
        time_text(clock_text);
        caller_page();
        break;
    }
    scr_window_restore();

    scr_gotoxy(row, col);
    scr_set_attr(attribute);
}

void status_refresh() {
    if (!status_keys_ignored()) {
        status_page = STATUS_CALLER_PAGE;
        status_draw();
        status_drawing = 0;
    }
    status_refresh_flag = 0;
}

void status_clear() {
    if (status_keys_ignored()) return;
    int16_t page = status_page;
    status_page = STATUS_BLANK;
    status_draw();
    status_page = page;
    std::memset(status_row24, 0, sizeof status_row24);
    std::memset(status_row25, 0, sizeof status_row25);
    status_refresh_flag = 0;
    status_drawing = 0;
}

void status_next_page() {
    if (status_keys_ignored()) return;
    status_clear();
    ++status_page;
    status_draw();
    status_drawing = 0;
}

void status_sysop_flag(int16_t index) {
    last_sysop_key = index;
    if (status_keys_ignored()) return;
    status_page = STATUS_FLAG_ONLY;
    status_draw();
    status_drawing = 0;
}

int16_t status_toggle(int16_t flag, int16_t offset) {
    const char *text = flag != 0 ? " 0" : "-1";
    // Every caller's offset lies in the toggles at the start of the image, which every image has.
    if (caller_info.drop_image && offset >= 0 && offset + 1 < SYSOP_FLAG_OFFSET) {
        caller_info.drop_image[offset] = uint8_t(text[0]);
        caller_info.drop_image[offset + 1] = uint8_t(text[1]);
    }
    return flag != 0 ? 0 : 1;
}

void sysop_toggle_display() {
    caller_info.display_on = status_toggle(caller_info.display_on, TOGGLE_DISPLAY);
    if (caller_info.display_on == 0) {
        // Nothing more is drawn locally until the display comes back.
        scr_clear();
        return;
    }
    scr_gotoxy(1, 1);
    scr_puts(display_on_text);
    status_clear();
    status_refresh();
    // The local page missed what the door drew meanwhile: the door draws its screen again.
    screen_changed = 1;
}

void sysop_reset() {
    status_refresh_flag = 0;
    status_drawing = 0;
    status_page = STATUS_CALLER_PAGE;
    last_sysop_key = SYSOP_KEY_OTHER;
    sysop_time_keys = 0;
    std::memset(status_row24, 0, sizeof status_row24);
    std::memset(status_row25, 0, sizeof status_row25);
}
