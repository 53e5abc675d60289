// The lock program: the entry point, its library settings, the lock test and the refusal screen.

#include "app/lock.h"

#include "pc/pc.h"
#include "vorasin/door.h"

const char door_name[] = "Vorasin v1.0";
const char lock_create_error[] = "Error creating VORASIN.DAT - notify sysop!";
int16_t lock_create_failed = 0;
int16_t lock_created = 0;
int16_t lock_refused = 0;
uint16_t lock_create_error_code = 0;
void (*lock_on_refusal)() = nullptr;

namespace {

const char lock_file[] = "VORASIN.DAT";
const char lock_line[] = "This door has been locked using Vorasin v1.0";
// Written in text mode: the leading LF goes out as CR LF, so the file holds CR CR LF before the notice.
const char copyright_line[] = "\r\nCopyright (C) 2026 The Vorasin developers";
const char banner[] = " Vorasin - v1.0 - Copyright (C) 2026 The Vorasin developers";

constexpr uint8_t ERRORLEVEL_REFUSED = 1;

// Any entry of the name counts: a file, a read-only file or a directory.
bool lock_present() {
    pc_regs r;
    r.ax = uint16_t(DOS_ATTRIBUTES << 8);
    r.ptr = const_cast<char *>(lock_file);
    pc_int(INT_DOS, r);
    return !r.cf();
}

void refuse() {
    lock_refused = 1;
    if (lock_on_refusal) lock_on_refusal();
    door_cls();
    door_color(14);
    door_puts(banner);
    door_newline();
    door_newline();
    door_color(10);
    door_puts(" Sorry, ");
    door_color(14);
    door_puts(caller_info.first_name);
    door_color(10);
    door_puts(", this door is in use on another node,");
    door_newline();
    door_puts(" or has been locked for maintenance.");
    door_newline();
    door_newline();
    door_color(11);
    door_puts(" Please try again later!");
    door_newline();
    door_newline();
    door_color(12);
    door_press_enter();
}

} // namespace

void lock_check() {
    if (lock_present()) return refuse();

    // The test and the creation are one step: create-new fails when another node has made the file
    // since the test, and that node's caller holds the door.
    pc_regs r;
    r.set_ah(DOS_CREATE_NEW);
    r.cx = 0;
    r.ptr = const_cast<char *>(lock_file);
    pc_int(INT_DOS, r);
    if (r.cf()) {
        if (r.ax == DOS_ERR_FILE_EXISTS) return refuse();
        door_puts(lock_create_error);
        door_newline();
        lock_create_failed = 1;
        lock_create_error_code = r.ax;
        return;
    }
    lock_created = 1;
    uint16_t handle = r.ax;
    // Only the file's existence carries meaning; a short write still leaves the door locked.
    pc_write_text(handle, lock_line, sizeof lock_line - 1);
    pc_write_text(handle, copyright_line, sizeof copyright_line - 1);
    r = pc_regs{};
    r.set_ah(DOS_CLOSE);
    r.bx = handle;
    pc_int(INT_DOS, r);
}

int vorasin_program(int argc, char **argv) {
    // What this run does, from nothing: a program that runs the check again starts afresh.
    lock_created = 0;
    lock_refused = 0;
    lock_create_failed = 0;
    lock_create_error_code = 0;
    hangup_on_carrier_loss = 1;
    use_users_file = 0;
    farewell_normal[0] = ' ';
    farewell_normal[1] = 0;
    if (argc <= 0) return 0;

    // A missing argument counts as empty text.
    static char no_drop_path[1] = "";
    char *drop_path = argc > 1 && argv[1] ? argv[1] : no_drop_path;
    const char *option = argc > 2 && argv[2] ? argv[2] : "";
    door_init(drop_path, option, nullptr);
    door_color(11);
    lock_check();
    door_exit();
    // The program ends by returning its errorlevel: an end through DOS would unwind the whole program,
    // which costs a refused start more than the rest of its run.
    return lock_refused ? ERRORLEVEL_REFUSED : 0;
}
