// The machine as a DOS program sees it: port I/O, the interrupt flag, interrupt calls with a register
// block, a heap, a busy millisecond delay and the few C-runtime services that are not interrupts.
// This header is the whole of what door/ may use of pc/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorasin/dos.h"

struct pc_regs;

// An interrupt vector holds a handler. Hardware interrupts call it with a scratch register block;
// software interrupts with the caller's. Passing a call on is calling the handler saved before.
using pc_vector = void (*)(pc_regs &r);

// CPU flags as they stand in the FLAGS register.
constexpr uint16_t PC_CF = 0x0001;
constexpr uint16_t PC_ZF = 0x0040;
constexpr uint16_t PC_IF = 0x0200;

struct pc_regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, es = 0;
    uint16_t flags = 0;
    void *ptr = nullptr;     // DS:DX where a service takes a buffer or a name
    pc_vector vec = nullptr; // DS:DX for DOS 25h, ES:BX from DOS 35h

    uint8_t ah() const { return uint8_t(ax >> 8); }
    uint8_t al() const { return uint8_t(ax); }
    uint8_t bh() const { return uint8_t(bx >> 8); }
    uint8_t bl() const { return uint8_t(bx); }
    uint8_t ch() const { return uint8_t(cx >> 8); }
    uint8_t cl() const { return uint8_t(cx); }
    uint8_t dh() const { return uint8_t(dx >> 8); }
    uint8_t dl() const { return uint8_t(dx); }
    void set_ah(uint8_t v) { ax = uint16_t((ax & 0x00FF) | (v << 8)); }
    void set_al(uint8_t v) { ax = uint16_t((ax & 0xFF00) | v); }
    void set_bh(uint8_t v) { bx = uint16_t((bx & 0x00FF) | (v << 8)); }
    void set_bl(uint8_t v) { bx = uint16_t((bx & 0xFF00) | v); }
    void set_ch(uint8_t v) { cx = uint16_t((cx & 0x00FF) | (v << 8)); }
    void set_cl(uint8_t v) { cx = uint16_t((cx & 0xFF00) | v); }
    void set_dh(uint8_t v) { dx = uint16_t((dx & 0x00FF) | (v << 8)); }
    void set_dl(uint8_t v) { dx = uint16_t((dx & 0xFF00) | v); }
    bool cf() const { return flags & PC_CF; }
    bool zf() const { return flags & PC_ZF; }
    void set_cf(bool on) { flags = uint16_t(on ? (flags | PC_CF) : (flags & ~PC_CF)); }
    void set_zf(bool on) { flags = uint16_t(on ? (flags | PC_ZF) : (flags & ~PC_ZF)); }
};

// Port I/O. Unmapped ports read FFh.
uint8_t pc_in(uint16_t port);
void pc_out(uint16_t port, uint8_t value);

// The interrupt flag.
void pc_cli();
void pc_sti();
uint16_t pc_save_flags();              // PUSHF: IF in bit 9
void pc_restore_flags(uint16_t flags); // POPF

// INT n with the register block. The handler runs with IF clear; IF is restored on return.
void pc_int(uint8_t n, pc_regs &r);

// A busy wait of ms milliseconds; interrupts go on being served while IF is set.
void pc_delay(unsigned ms);
// The same wait, ended early once done(us) answers nonzero: it is asked after each interrupt served
// during the wait (and as the wait begins), us being the microseconds since the wait began. The result
// is 1 when done ended the wait, 0 when the time ran out. On the virtual clock, where time passes only
// by the machine's own jumps, the wait always lasts ms.
int16_t pc_delay_until(unsigned ms, int16_t (*done)(uint32_t us));

// Timer ticks counted at once. A door waiting for a key sleeps, and the ticks that came due meanwhile
// are delivered when it wakes, back to back. Where a handler in vector 08h does nothing but count in
// most ticks it may come with a counter, which the machine offers such a run of ticks first:
// counter(n) does what the handler would have done in the first ticks of the n, as many as nothing but
// counting happens in (no port written, nothing the program would see at that moment), ending each
// with its end of interrupt, and answers how many it took (0 to n). The next tick is then delivered as
// an interrupt at its own time and the rest offered again. The counter runs as the handler would, with
// interrupts off and with no other device's event due before the last tick of the run. It stands for
// the handler only while the handler is in vector 08h; nullptr takes it away.
using pc_tick_counter = uint16_t (*)(uint16_t n);
void pc_set_tick_counter(pc_vector handler, pc_tick_counter counter);
// For a counter whose handler passes every tick on to the handler it found in the vector: counts n
// ticks as previous would, and answers how many it took (0 to n; 0 when previous has no counter). The
// BIOS's own handler has one, which takes every tick while nothing is chained on interrupt 1Ch.
uint16_t pc_chain_ticks(pc_vector previous, uint16_t n);

// A key poll (INT 16h's status) that finds nothing sleeps until something happens: a key, a byte, a
// device's interrupt, and where the machine sleeps between timer ticks (the real clock) a second at
// most, so that a loop that watches the time between its looks sees it move. A wait loop that knows
// when it next has something to do may say so before it looks: after pc_idle_deadline(ms) the next
// key poll, if it finds nothing, sleeps until ms milliseconds from now at the latest instead of the
// second, sooner or later; after pc_idle_tick_deadline(n), until the nth timer tick after the last
// one delivered has been; after both, until the sooner. The key poll after that one sleeps as before.
// pc_idle_sleeps() is 1 where the machine sleeps between ticks; where it does not (every tick ends the
// wait, or the machine hurries to an end) a deadline changes nothing.
int16_t pc_idle_sleeps();
void pc_idle_deadline(uint32_t ms);
void pc_idle_tick_deadline(uint16_t n);

// The program's heap, limited as the machine is configured. pc_alloc gives nullptr when full.
void *pc_alloc(size_t size);
void pc_release(void *block);

// The program's environment (what getenv reads from the environment block), or nullptr.
const char *pc_getenv(const char *name);

// A line for the host's record of the run (its log, or standard error), without its line end; nothing
// when the host keeps none.
void pc_note(const char *text);

// A line of the program's own log, appended whole to the host file at path in the host's record format:
// the host's time, process, event and folder, then count key and value pairs (pairs[2k], pairs[2k+1];
// the values in the PC's character set). 1 when written; 0 when the host keeps no such log or the file
// could not take it.
int16_t pc_log_line(const char *path, const char *const *pairs, int16_t count);

// The C runtime's text-mode write: LF is stored as CR LF. Result: bytes of the caller's buffer taken,
// or -1 when DOS refused the write.
int pc_write_text(uint16_t handle, const void *data, uint16_t length);

// Interrupt numbers and services the door uses.
constexpr uint8_t INT_TIMER = 0x08;
constexpr uint8_t INT_VIDEO = 0x10;
constexpr uint8_t INT_KEYBOARD = 0x16;
constexpr uint8_t INT_USER_TICK = 0x1C;
constexpr uint8_t INT_DOS = 0x21;
constexpr uint8_t INT_CTRL_C = 0x23;

// INT 10h functions (AH).
constexpr uint8_t VIDEO_SET_CURSOR = 0x02;
constexpr uint8_t VIDEO_GET_CURSOR = 0x03;
constexpr uint8_t VIDEO_SCROLL_UP = 0x06;
constexpr uint8_t VIDEO_READ_CHAR_ATTR = 0x08;
constexpr uint8_t VIDEO_WRITE_CHAR_ATTR = 0x09;
constexpr uint8_t VIDEO_TELETYPE = 0x0E;
// AL bit 0: the cursor ends after the string (else it stays); BL the attribute, CX the length, DH/DL
// where it starts, ptr the characters. Bell, backspace, CR and LF act as the teletype's; the rest are
// drawn in BL, wrapping at the row's end and scrolling the page at its bottom.
constexpr uint8_t VIDEO_WRITE_STRING = 0x13;

// INT 16h functions (AH).
constexpr uint8_t KEYBOARD_READ = 0x00;
constexpr uint8_t KEYBOARD_STATUS = 0x01;

// INT 21h functions (AH).
constexpr uint8_t DOS_DISPLAY_CHAR = 0x02;
constexpr uint8_t DOS_SET_VECTOR = 0x25;
constexpr uint8_t DOS_GET_DATE = 0x2A;
constexpr uint8_t DOS_GET_TIME = 0x2C;
constexpr uint8_t DOS_GET_VECTOR = 0x35;
constexpr uint8_t DOS_CREATE = 0x3C;
constexpr uint8_t DOS_OPEN = 0x3D;
constexpr uint8_t DOS_CLOSE = 0x3E;
constexpr uint8_t DOS_READ = 0x3F;
constexpr uint8_t DOS_WRITE = 0x40;
constexpr uint8_t DOS_SEEK = 0x42;
constexpr uint8_t DOS_ATTRIBUTES = 0x43;
constexpr uint8_t DOS_EXEC = 0x4B; // AL 00h: DS:DX (ptr) the program, DS:SI the command tail
                                   // (length byte, text, CR) at ptr + (SI - DX); SI = DX: none
constexpr uint8_t DOS_EXIT = 0x4C;
constexpr uint8_t DOS_GET_EXTENDED_ERROR = 0x59; // AX the code of the last failure, BH class, BL action, CH locus
constexpr uint8_t DOS_CREATE_NEW = 0x5B;
constexpr uint8_t DOS_LOCK = 0x5C; // AL 00h lock, 01h unlock; BX handle, CX:DX start, SI:DI length

// DOS open modes (AL of 3Dh): vorasin/dos.h.

// DOS seek origins (AL of 42h).
constexpr uint8_t DOS_SEEK_SET = 0;
constexpr uint8_t DOS_SEEK_CUR = 1;
constexpr uint8_t DOS_SEEK_END = 2;

// DOS file attributes (CX of 43h 00h).
constexpr uint16_t DOS_ATTR_READ_ONLY = 0x01;
constexpr uint16_t DOS_ATTR_DIRECTORY = 0x10;

// DOS error codes (AX with carry set): vorasin/dos.h.

// The standard handles.
constexpr uint16_t DOS_STDIN = 0;
constexpr uint16_t DOS_STDOUT = 1;
constexpr uint16_t DOS_STDERR = 2;
