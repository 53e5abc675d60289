// The serial driver: the port record, the interrupt-driven queues, the modem lines, the tick monitor and
// the interrupt hooks.
#pragma once

#include <cstdint>

#include "pc/pc.h"

constexpr uint16_t RX_RING_SIZE = 64;
constexpr uint16_t TX_QUEUE_SIZE = 4096;

// The waits of 55 ms that one pass of the drain allows for a byte to leave, at the start.
constexpr uint16_t DRAIN_WAIT_START = 100;
// The fewest waits a pass of the shut-down's drain allows, however few bytes are left (1.1 s): a caller
// whose line frees room in bursts gets its last bytes, where a 55 ms wait for each would give them up. A
// TCP peer acknowledges late, a relay reads ten times a second, and a pseudo-terminal's buffer takes
// more only once its reader has emptied it, which for a caller reading 6 KB a second is every 0.6 s.
constexpr uint16_t DRAIN_WAIT_SHUT_DOWN_LEAST = 20;

// The port record. Its start values are the ones written here, every other field 0: com_reset puts it
// back by assigning com_port_t{}.
struct com_port_t {
    uint16_t base;
    uint8_t vector;
    uint8_t irq_mask;
    uint8_t ier_value;
    uint16_t tx_burst;
    uint8_t active;
    uint16_t tx_running;
    uint8_t xoff_sent;
    uint8_t xoff_received;
    uint16_t tx_overflows;
    uint8_t rx_buf[RX_RING_SIZE];
    uint16_t rx_head, rx_tail, rx_count;
    uint8_t tx_buf[TX_QUEUE_SIZE];
    uint16_t tx_head, tx_tail, tx_count;
    uint16_t port_override;
    uint16_t carrier_watch = 1;
    uint16_t dsr_on, dtr_on, dcd_on;
    uint16_t drain_wait = DRAIN_WAIT_START;
    uint16_t drain_passes;
    // 1 once the line has carried a queue away faster than any port's rate (a host connection): the wait
    // for room then ends as soon as the queue has run empty.
    uint16_t line_fast;
};

extern com_port_t com_port;

// 1 once com_open has chosen a port (from the PORT option or the standard table); with none chosen and
// the call not local, the carrier watch and the idle bell treat the call as local.
extern int16_t com_configured;

// The caller's output-abort key (Ctrl-K): the request, and the enable that a paged display sets.
// Output counts as aborted only while both are 1.
extern int16_t com_abort_request;
extern int16_t com_abort_enable;

// What com_open found and took, put back by com_close. The handlers continue at the saved vectors.
// All 0 (no vector taken) at the start.
struct com_saved_t {
    uint8_t lcr;
    uint8_t mcr;
    uint8_t imr;
    pc_vector com_vector;
    pc_vector timer_vector;
    pc_vector video_vector;
    pc_vector dos_vector;
    pc_vector break_vector;
    // 1 while the video hook is the handler at vector 10h, nobody's installed over it (the DOS hook
    // watches every change of that vector).
    int16_t video_hook_on_top;
};
extern com_saved_t com_saved;

// Port configuration and start-up.
bool com_parse_port_option(const char *first, const char *second);
void com_open(int16_t port_number);
void com_select_port(uint8_t port_number);
void com_uart_setup();
void com_detect_fifo();

// Queues.
void com_putc(uint8_t c);
void com_puts(const char *s);
int16_t com_getc();
int16_t com_rx_count();
int16_t com_tx_count();
int16_t com_tx_free();
void com_purge_input();
void com_purge_output();
int16_t com_output_aborted();
void com_drain();
void door_abort_enable();
void door_abort_disable();
void com_enqueue(uint8_t b);
void com_send_priority(uint8_t b);

// The serial interrupt handler and the two halves of its work.
void com_isr(pc_regs &r);
void com_rx_service();
void com_tx_service();
void com_start_transmitter();
// Reads the MSR for a look outside the handler's modem-status and transmit cases. Reading the MSR clears
// its delta bits, and with them a modem-status interrupt not yet taken (one waiting behind the timer's):
// a look that finds CTS set while bytes wait for a transmitter that nothing holds (no XOFF, the carrier
// there or not watched) starts it, as that interrupt would have.
uint8_t com_read_msr();
// A transmitter standing still with bytes queued and nothing holding it is started: the MSR is read
// (as above) only in that case, so a port that is sending or has nothing to send costs nothing.
void com_keep_transmitting();

// Modem lines.
void com_drop_dtr();
void com_raise_dtr();
int16_t com_carrier();
int16_t com_line_status();
void com_write_thr(uint8_t b);
void com_wait_thr_empty();
void com_direct_putc(uint8_t c);
void com_send_raw(const char *s);
void com_hangup();
void delay_seconds(uint16_t n);

// Tick monitor. The first carrier sample falls on the tenth tick, the following ones every ninth.
constexpr uint8_t CARRIER_FIRST_SAMPLE = 10;
// The monitor's state, with its start values; com_reset assigns tick_state_t{}.
struct tick_state_t {
    uint16_t tick_count = 0;
    uint8_t carrier_countdown = CARRIER_FIRST_SAMPLE;
    uint16_t carrier_misses = 0;
    uint8_t idle_seconds = 0;
    uint8_t idle_minutes = 0;
    int16_t monitor_busy = 0;
};
extern tick_state_t tick_state;
void tick_monitor(pc_regs &r);
// tick_monitor's counter (pc_set_tick_counter): n ticks at once, as many as it only counts in.
uint16_t tick_count_run(uint16_t n);
// Ticks until the monitor next does something a waiting loop acts on (the end of an idle minute; with
// DCD low, the sample that declares the carrier lost), or 0 while it watches nothing.
uint16_t tick_deadline();
void tick_reset_idle();
void tick_suspend();
void tick_resume();

// Interrupt hooks: console output kept inside the text window, Ctrl-C turned into the end of the call.
void video_hook(pc_regs &r);
void dos_hook(pc_regs &r);
void break_hook(pc_regs &r);
pc_vector get_vector(uint8_t n);
void set_vector(uint8_t n, pc_vector handler);

// Shut-down: drain, restore the UART, the 8259 and every vector.
void com_close();
