// A door that shows its caller COUNT numbered lines of 64 bytes each (62 characters, CR and LF) and then
// ends the call in order: "showlines DROPFILE COUNT". Every line says its own number, so the caller can
// tell that every byte came, in order.
#include <cstdio>
#include <cstdlib>

#include "door/door.h"
#include "host/run.h"

const char door_name[] = "showlines";

namespace {

int showlines(int argc, char **argv) {
    if (argc < 3) return 2;
    long count = std::strtol(argv[2], nullptr, 10);
    door_init(argv[1], nullptr, nullptr);
    char line[80];
    for (long i = 0; i < count && !call_ending; ++i) {
        // 62 characters: the number, then letters to fill.
        int n = std::snprintf(line, sizeof line, "%06ld ", i);
        for (; n < 62; ++n) line[n] = char('a' + (i + n) % 26);
        line[62] = '\r';
        line[63] = '\n';
        line[64] = 0;
        door_puts(line);
    }
    door_exit();
    return 0;
}

} // namespace

int main(int argc, char **argv) { return host::run_program(argc, argv, showlines); }
