// The drop-file format that a path's name chooses, in one place for the readers and for the host, which
// looks at a DOOR32.SYS's handle before the machine starts.
#pragma once

#include <cstring>

#include "vorasin/door/caller.h"

// For an upper-cased path: the first of these names found anywhere in it, else the DOOR.SYS layout.
static inline drop_format_t drop_format_of_upper_case(const char *path) {
    if (std::strstr(path, "PCBOARD.SYS")) return drop_pcboard;
    if (std::strstr(path, "CALLINFO.BBS")) return drop_callinfo;
    if (std::strstr(path, "DORINFO")) return drop_dorinfo;
    if (std::strstr(path, "GENERIC.SYS")) return drop_generic;
    // After the four older names, so that a path that names one of them still reads as before.
    if (std::strstr(path, "DOOR32.SYS")) return drop_door32;
    return drop_doorsys;
}

// The format that drop_read_by_name would choose for path, without reading anything: the name's
// letters in any case (ASCII only, as DOS upper-cases names). A longer path is searched by its last
// 255 characters, where the file's own name is.
static inline drop_format_t drop_format_by_name(const char *path) {
    if (!path) return drop_doorsys;
    char upper[256];
    size_t n = std::strlen(path);
    const char *from = n < sizeof upper ? path : path + n - (sizeof upper - 1);
    size_t i = 0;
    for (; from[i] && i < sizeof upper - 1; ++i)
        upper[i] = from[i] >= 'a' && from[i] <= 'z' ? char(from[i] - 'a' + 'A') : from[i];
    upper[i] = '\0';
    return drop_format_of_upper_case(upper);
}
