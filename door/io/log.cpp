// The door's own log: door_log.

#include <cstring>

#include "door/caller/caller.h"
#include "door/io/output.h"
#include "pc/pc.h"
#include "vorasin/door/call.h"

const char *door_log_file = nullptr;

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// The caller's password, wherever it stands in the line in any case, becomes stars: a door that logs
// what a caller typed never writes the secret.
void mask_password(char *line) {
    const char *secret = caller_info.password;
    while (*secret == ' ') ++secret;
    size_t n = std::strlen(secret);
    while (n > 0 && secret[n - 1] == ' ') --n;
    if (n < DOOR_LOG_SECRET_MIN) return;
    for (char *p = line; *p; ++p) {
        size_t i = 0;
        while (i < n && p[i] && lower(p[i]) == lower(secret[i])) ++i;
        if (i == n) std::memset(p, '*', n);
    }
}

} // namespace

int16_t door_log(const char *text) {
    const char *path =
        door_log_file != nullptr && door_log_file[0] != 0 ? door_log_file : pc_getenv("VORASIN_DOOR_LOG");
    if (path == nullptr || path[0] == 0) return 0;
    static char line[DOOR_LOG_MAX + 1];
    std::strncpy(line, text != nullptr ? text : "", DOOR_LOG_MAX);
    line[DOOR_LOG_MAX] = 0;
    mask_password(line);
    char node[sizeof caller_info.node_text];
    const char *n = caller_info.node_text;
    while (*n == ' ') ++n;
    std::strcpy(node, n);
    for (size_t len = std::strlen(node); len > 0 && node[len - 1] == ' '; --len) node[len - 1] = 0;
    const char *pairs[] = {"door", door_name, "node", node, "caller", caller_info.full_name, "text", line};
    return pc_log_line(path, pairs, 4);
}
