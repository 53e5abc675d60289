// The drop files' line rule, in one place for the readers and for the host, which reads a DOOR32.SYS's
// first two lines before the machine starts: both take a file's lines, and those two lines, alike.
#pragma once

#include <cstdint>

// A CR LF pair, or an LF alone as BBSs on Unix-like systems write it, ends a line. A CR that no LF
// follows is an ordinary character of its line, except as the file's very last byte, where it is the
// end of the last line. A Ctrl-Z ends the text. The n bytes at buffer are cut into lines in place,
// each ended by a NUL; the end of the text is returned, and count gets the number of line ends found
// (at most 255).
static inline char *drop_split_text(char *buffer, uint16_t n, uint8_t *count) {
    char *out = buffer;
    *count = 0;
    for (uint16_t i = 0; i < n; ++i) {
        char c = buffer[i];
        if (uint8_t(c) == 26) break;
        if (c == '\r' && i + 1 == n) break;
        if (c == '\r' && buffer[i + 1] == '\n') ++i, c = '\n';
        if (c == '\n') {
            *out++ = '\0';
            if (*count < 255) ++*count;
            continue;
        }
        *out++ = c;
    }
    *out = '\0'; // the buffer has room for it: the text only ever shrinks
    return out;
}

// The line at *cursor of a text split so, whole, as digits only (blanks after them allowed), at most
// max_digits of them, into value; *cursor moves on to the next line whatever the line holds.
static inline bool drop_digits_line(char **cursor, const char *end, int16_t max_digits, int32_t *value) {
    char *line = *cursor;
    int16_t n = 0;
    while (line + n < end && line[n] != '\0' && n <= 32) ++n;
    bool whole = !(line + n < end && line[n] != '\0');
    char *next = line;
    while (next < end && *next != '\0') ++next;
    if (next < end) ++next;
    *cursor = next;
    while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\t')) --n;
    if (!whole || n == 0 || n > max_digits) return false;
    int32_t v = 0;
    for (int16_t i = 0; i < n; ++i) {
        if (line[i] < '0' || line[i] > '9') return false;
        v = v * 10 + (line[i] - '0');
    }
    *value = v;
    return true;
}

// A DOOR32.SYS's lines 1 and 2 from *cursor: the comm type (one digit, 0 local, 1 serial, 2 telnet)
// and the handle of the caller's connection (up to nine digits).
static inline bool door32_head(char **cursor, const char *end, int32_t *type, int32_t *handle) {
    return drop_digits_line(cursor, end, 1, type) && *type <= 2 && drop_digits_line(cursor, end, 9, handle);
}
