// The text drop files: one read of the file, the text cut into lines in place, and the line readers
// that the format readers use. Every reader stays inside the text it was given: a line the file lacks
// reads as empty, and the cursor never moves past the end of the text.
#include <cstring>

#include "door/caller/caller.h"
#include "door/caller/drop_lines.h"
#include "door/lifecycle/time.h"
#include "door/local/screen.h"
#include "pc/pc.h"

namespace {

constexpr uint8_t CTRL_Z = 26;
constexpr char CR = 13;
constexpr char LF = 10;

bool at_line_end(const char *p) { return p >= drop_text_end || *p == '\0'; }

// The start of the line after the one p is in, or the end of the text.
char *next_line(char *p) {
    while (!at_line_end(p)) ++p;
    if (p < drop_text_end) ++p;
    return p;
}

int16_t line_length(const char *p) {
    int16_t n = 0;
    while (!at_line_end(p + n)) ++n;
    return n;
}

void copy_text(char *destination, const char *text, int16_t n) {
    int16_t i = 0;
    for (; i < n && text[i]; ++i) destination[i] = text[i];
    destination[i] = '\0';
}

// Any name but the four others is read in the DOOR.SYS layout, whatever the file is; one whose first
// line names no port (a CHAIN.TXT, a DOOR32.SYS under another name) is read all the same, with a word
// to the sysop.
void doorsys_first_line_check(const char *path) {
    const char *line = drop_cursor;
    int16_t n = line_length(line);
    bool port = n >= 4 && line[0] == 'C' && line[1] == 'O' && line[2] == 'M' && line[3] >= '0' && line[3] <= '9' &&
                (n == 4 || (n == 5 && line[4] == ':'));
    if (port) return;
    // The line as it stands, cut short, with anything unprintable as a question mark.
    char shown[33];
    int16_t k = 0;
    for (; k < n && k < 32; ++k) shown[k] = uint8_t(line[k]) < 0x20 || uint8_t(line[k]) == 0x7F ? '?' : line[k];
    shown[k] = '\0';
    char *out = drop_warning;
    const char *parts[] = {"DOOR.SYS layout: line 1 of ",
                           path,
                           " is \"",
                           shown,
                           n > 32 ? "...\"" : "\"",
                           ", not COMn: (the file is read as a DOOR.SYS all the same)"};
    char *end = drop_warning + sizeof drop_warning - 1;
    for (const char *part : parts)
        for (; *part && out < end; ++part) *out++ = *part;
    *out = '\0';
}

} // namespace

void drop_error(int16_t kind, const char *path) {
    if (!path) path = "";
    scr_puts("\a\r\n");
    if (kind == DROP_NO_MEMORY) {
        scr_puts("Unable to allocate memory\n");
        return;
    }
    pc_release(caller_info.drop_image);
    caller_info.drop_image = nullptr;
    caller_info.drop_image_length = 0;
    scr_puts(kind == DROP_OPEN_FAILED   ? "ERROR: Unable to open: "
             : kind == DROP_READ_FAILED ? "Error reading: "
                                        : "ERROR: Not a DOOR32.SYS: ");
    scr_puts(path);
    if (kind == DROP_OPEN_FAILED) {
        scr_puts(path[0] ? " (" : "(");
        scr_puts(path[0] ? drop_open_reason() : "no drop file named");
        scr_puts(")");
    }
}

// The lines as drop_split_text cuts them (door/caller/drop_lines.h).
void drop_split_lines(char *buffer, uint16_t n) {
    drop_text_end = drop_split_text(buffer, n, &drop_line_count);
    drop_cursor = buffer;
}

void drop_line(char *destination, int16_t n) {
    int16_t i = 0;
    while (i < n && !at_line_end(drop_cursor + i)) {
        destination[i] = drop_cursor[i];
        ++i;
    }
    destination[i] = '\0';
    drop_cursor = next_line(drop_cursor);
}

void drop_line_skip() { drop_cursor = next_line(drop_cursor); }

int16_t drop_number(const char *text) {
    const char *p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    uint16_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = uint16_t(value * 10 + (*p - '0'));
    if (negative) value = uint16_t(0u - value);
    return int16_t(value);
}

int16_t drop_line_number(int16_t n) {
    char text[16];
    if (n > 15) n = 15;
    drop_line(text, n);
    return drop_number(text);
}

int16_t drop_line_char() {
    int16_t c = at_line_end(drop_cursor) ? 0 : int16_t(uint8_t(*drop_cursor));
    drop_line_skip();
    return c;
}

// Y and y have odd codes, N and n even ones. A longer line ("Yes") is read by its first character.
int16_t drop_line_flag() { return drop_line_char() & 1; }

// A line too short to hold MM/DD/YY leaves the date as it was.
void drop_line_date(char *destination) {
    int16_t n = line_length(drop_cursor);
    if (n >= 8) {
        const char *date = drop_cursor + n - 8;
        destination[0] = date[6];
        destination[1] = date[7];
        destination[2] = date[0];
        destination[3] = date[1];
        destination[4] = date[3];
        destination[5] = date[4];
    }
    drop_line_skip();
}

// COMn or COMn: (with or without the colon in every format); the fourth character is the port. A
// line that holds no digit there names no port, which is a call without a modem.
void drop_line_port(drop_format_t format) {
    char c = line_length(drop_cursor) >= 4 ? drop_cursor[3] : '0';
    if (c < '0' || c > '9') c = '0';
    caller_info.port_text[0] = c;
    caller_info.port_text[1] = '\0';
    caller_info.port_number = int16_t(c - '0');
    drop_line_skip();
    if (format == drop_callinfo) return;
    if (caller_info.port_number == 0) {
        std::strcpy(caller_info.connect_speed, "Local");
        if (format != drop_generic) drop_line_skip();
    } else if (format != drop_generic) {
        drop_line(caller_info.connect_speed, 5);
    }
}

// The two lines read as one, with a blank between them; the cursor moves past both.
void drop_join_lines(char *destination, int16_t n) {
    int16_t i = 0;
    while (i < n && !at_line_end(drop_cursor + i)) {
        destination[i] = drop_cursor[i];
        ++i;
    }
    drop_cursor = next_line(drop_cursor);
    if (i < n) destination[i++] = ' ';
    for (int16_t j = 0; i < n && !at_line_end(drop_cursor + j); ++j) destination[i++] = drop_cursor[j];
    destination[i] = '\0';
    drop_cursor = next_line(drop_cursor);
}

void drop_split_name(const char *text) {
    copy_text(caller_info.full_name, text, 25);
    int16_t i = 0;
    while (i < 14 && caller_info.full_name[i] && caller_info.full_name[i] != ' ') {
        caller_info.first_name[i] = caller_info.full_name[i];
        ++i;
    }
    caller_info.first_name[i] = '\0';
}

void drop_line_name() {
    char name[26];
    drop_line(name, 25);
    drop_split_name(name);
}

int16_t drop_line_heap(char **destination) {
    int16_t n = line_length(drop_cursor);
    char *copy = static_cast<char *>(pc_alloc(size_t(n) + 1));
    if (!copy) {
        drop_error(DROP_NO_MEMORY, nullptr);
        return 1;
    }
    std::memcpy(copy, drop_cursor, size_t(n));
    copy[n] = '\0';
    *destination = copy;
    drop_line_skip();
    return 0;
}

int16_t drop_read_text(const char *path, drop_format_t format) {
    if (!path) path = "";
    caller_info.drop_image = static_cast<uint8_t *>(pc_alloc(TEXT_IMAGE_SIZE));
    if (!caller_info.drop_image) {
        drop_error(DROP_NO_MEMORY, path);
        return 1;
    }
    uint16_t handle;
    if (!drop_open(path, DOS_SHARE_DENY_NONE, &handle)) {
        drop_error(DROP_OPEN_FAILED, path);
        return 1;
    }
    caller_info.drop_handle = handle;
    uint16_t n = drop_block_read(handle, caller_info.drop_image, TEXT_IMAGE_SIZE);
    if (n == 0) {
        drop_close();
        drop_error(DROP_READ_FAILED, path);
        return 1;
    }
    caller_info.drop_image_length = int16_t(n);
    char *lines = static_cast<char *>(pc_alloc(size_t(n) + 1));
    if (!lines) {
        drop_close();
        drop_error(DROP_NO_MEMORY, path);
        return 1;
    }
    drop_block_seek(handle, 0);
    std::memcpy(lines, caller_info.drop_image, n);
    lines[n] = char(CTRL_Z);
    drop_lines = lines;
    drop_split_lines(lines, n);

    caller_info.display_on = 1;
    int16_t failed = 0;
    switch (format) {
    case drop_callinfo: failed = drop_read_callinfo(); break;
    case drop_dorinfo: failed = drop_read_dorinfo(); break;
    case drop_generic: failed = drop_read_generic(); break;
    case drop_door32: failed = drop_read_door32(path); break;
    default:
        doorsys_first_line_check(path);
        failed = drop_read_doorsys();
        format = drop_doorsys;
        break;
    }
    if (failed) {
        drop_close();
        return 1;
    }

    // Whatever the file said, the caller's log-on for the door's time keeping is the door's own start.
    time_text(start_time);
    copy_text(caller_info.logon_time, start_time, 5);
    caller_info.drop_format = format;
    return 0;
}
