// Formatted output with colour codes: door_printf.
//
// The format is taken apart here, one conversion at a time, so that a colour code is read only from the
// format itself: text that an argument brings (a caller's line, a name) is sent as it is, whatever
// backquotes it holds.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "door/io/output.h"

namespace {

constexpr char COLOUR_MARK = '`';

// The text gathered so far, sent before each colour change and at the end.
struct printf_output {
    char text[DOOR_PRINTF_MAX + 1];
    int16_t length; // in text, not yet sent
    int16_t total;  // characters given to door_puts in all
    bool full;      // the line's length was reached: the rest is dropped
};

void flush(printf_output &o) {
    if (o.length == 0) return;
    o.text[o.length] = 0;
    door_puts(o.text);
    o.total = int16_t(o.total + o.length);
    o.length = 0;
}

void append(printf_output &o, const char *text, size_t n) {
    for (size_t i = 0; i < n && !o.full; ++i) {
        o.text[o.length++] = text[i];
        if (o.total + o.length >= DOOR_PRINTF_MAX) o.full = true;
    }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

int16_t door_printf(const char *format, ...) {
    if (format == nullptr) return 0;
    printf_output o{};
    va_list args;
    va_start(args, format);
    const char *p = format;
    while (*p) {
        if (*p == COLOUR_MARK) {
            // `NN: colour NN of the colour table; `` a backquote; anything else is sent as it stands.
            if (p[1] == COLOUR_MARK) {
                append(o, p, 1);
                p += 2;
            } else if (is_digit(p[1]) && is_digit(p[2]) && (p[1] - '0') * 10 + (p[2] - '0') < COLOUR_COUNT) {
                flush(o);
                if (!o.full) door_color(int16_t((p[1] - '0') * 10 + (p[2] - '0')));
                p += 3;
            } else {
                append(o, p++, 1);
            }
            continue;
        }
        if (*p != '%') {
            const char *end = p;
            while (*end && *end != '%' && *end != COLOUR_MARK) ++end;
            append(o, p, size_t(end - p));
            p = end;
            continue;
        }
        // One conversion: % flags width .precision length conversion, with * taken from the arguments.
        char spec[32];
        size_t n = 0;
        spec[n++] = *p++;
        int stars[2];
        int star_count = 0;
        while (*p && std::strchr("-+ #0'", *p) && n < 20) spec[n++] = *p++;
        for (int part = 0; part < 2; ++part) {
            if (part == 1) {
                if (*p != '.') break;
                spec[n++] = *p++;
            }
            if (*p == '*') {
                stars[star_count++] = va_arg(args, int);
                spec[n++] = *p++;
            } else {
                while (is_digit(*p) && n < 26) spec[n++] = *p++;
            }
        }
        char length[3] = {0, 0, 0};
        if (*p == 'h' || *p == 'l') {
            length[0] = *p;
            spec[n++] = *p++;
            if (*p == length[0]) length[1] = spec[n++] = *p++;
        } else if (*p == 'z' || *p == 'j' || *p == 't' || *p == 'L') {
            length[0] = spec[n++] = *p++;
        }
        char conversion = *p;
        if (conversion == 0) break;
        ++p;
        spec[n++] = conversion;
        spec[n] = 0;

        char piece[DOOR_PRINTF_MAX + 1];
        int written = 0;
        auto put = [&](auto value) {
            if (star_count == 2) written = std::snprintf(piece, sizeof piece, spec, stars[0], stars[1], value);
            else if (star_count == 1) written = std::snprintf(piece, sizeof piece, spec, stars[0], value);
            else written = std::snprintf(piece, sizeof piece, spec, value);
        };
        bool wide = length[0] == 'l' || length[0] == 'z' || length[0] == 'j' || length[0] == 't';
        bool very_wide = length[1] == 'l';
        switch (conversion) {
        case '%': append(o, "%", 1); continue;
        case 'd':
        case 'i':
            if (very_wide) put(va_arg(args, long long));
            else if (wide) put(va_arg(args, long));
            else put(va_arg(args, int));
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            if (very_wide) put(va_arg(args, unsigned long long));
            else if (wide) put(va_arg(args, unsigned long));
            else put(va_arg(args, unsigned));
            break;
        case 'c': put(va_arg(args, int)); break;
        case 's': {
            const char *s = va_arg(args, const char *);
            put(s != nullptr ? s : "(null)");
            break;
        }
        case 'p': put(va_arg(args, void *)); break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
            if (length[0] == 'L') put(va_arg(args, long double));
            else put(va_arg(args, double));
            break;
        default:
            // Not a conversion (nor %n, which is never taken): the text as it stands.
            append(o, spec, n);
            continue;
        }
        if (written > 0) append(o, piece, std::strlen(piece));
    }
    va_end(args);
    flush(o);
    return o.total;
}
