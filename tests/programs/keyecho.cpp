// Shows what the local keyboard gives the BIOS: a coloured banner through DOS, then each key's AX in hex
// until Esc, which ends the program with errorlevel 3.
#include <cstdio>

#include "host/run.h"
#include "pc/pc.h"

namespace {

constexpr uint16_t KEY_ESC = 0x011B;
constexpr uint8_t ERRORLEVEL_ON_ESC = 3;

void print(const char *text) {
    for (const char *p = text; *p; ++p) {
        pc_regs r;
        r.set_ah(DOS_DISPLAY_CHAR);
        r.set_dl(uint8_t(*p));
        pc_int(INT_DOS, r);
    }
}

int keyecho(int, char **) {
    // Bright yellow on blue between two CP437 horizontal bars, then the normal attribute.
    print("\x1b[1;33;44m\xC4\xC4 keyecho \xC4\xC4\x1b[0m\r\n");
    for (;;) {
        pc_regs r;
        r.set_ah(KEYBOARD_READ);
        pc_int(INT_KEYBOARD, r);
        char line[16];
        std::snprintf(line, sizeof line, "key %04X\r\n", unsigned(r.ax));
        print(line);
        if (r.ax == KEY_ESC) break;
    }
    pc_regs r;
    r.ax = uint16_t(DOS_EXIT << 8 | ERRORLEVEL_ON_ESC);
    pc_int(INT_DOS, r);
    return 0;
}

} // namespace

int main(int argc, char **argv) { return host::run_program(argc, argv, keyecho); }
