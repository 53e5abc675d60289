// The caller record, its start values, and the start-up choice of drop-file format by name.
#include "door/caller/caller.h"

#include <cstring>

#include "door/lifecycle/reset.h"

caller_record caller_info;

uint8_t *users_raw = nullptr;
uint16_t users_handle = 0;
int16_t users_changed = 0;

char *drop_lines = nullptr;
char *drop_cursor = nullptr;
char *drop_text_end = nullptr;
uint8_t drop_line_count = 0;
char drop_warning[160];

void caller_reset() {
    std::memset(&caller_info, 0, sizeof caller_info);
    std::strcpy(caller_info.node_text, "  ");
    caller_info.page_length = 23;
    caller_info.drop_format = drop_none;
    users_raw = nullptr;
    users_handle = 0;
    users_changed = 0;
    drop_lines = nullptr;
    drop_cursor = nullptr;
    drop_text_end = nullptr;
    drop_line_count = 0;
    drop_warning[0] = '\0';
    drop_opened_read_only = 0;
    door32_comm_type = DOOR32_LOCAL;
    door32_handle = -1;
}

namespace {

// A start value that needs no call: the record is set up before any code runs.
struct caller_start {
    caller_start() { caller_reset(); }
} caller_start_values;

} // namespace

// DORINFO1.DEF is node 1 (DORINFOA.DEF node A, as several BBSs name nodes past 9): the character after
// the name's DORINFO, in the file's own name, not in a folder's above it. DORINFO.DEF gives a full stop.
void drop_dorinfo_node(const char *path) {
    const char *name = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':') name = p + 1;
    for (const char *p = name; *p; ++p) {
        static const char word[] = "DORINFO";
        size_t i = 0;
        while (word[i] && p[i] && (p[i] == word[i] || p[i] == word[i] - 'A' + 'a')) ++i;
        if (word[i]) continue;
        caller_info.node_text[0] = char(p[i] >= 'a' && p[i] <= 'z' ? p[i] - 'a' + 'A' : p[i]);
        return;
    }
}

int16_t drop_read_by_name(const char *path) {
    if (!path) path = "";
    drop_format_t format = drop_format_by_name(path);
    switch (format) {
    case drop_pcboard: return drop_read_pcboard(path, PCBOARD_IMAGE_SIZE);
    case drop_dorinfo: drop_dorinfo_node(path); break;
    default: break;
    }
    return drop_read_text(path, format);
}
