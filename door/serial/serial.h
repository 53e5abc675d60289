// The serial driver: the port record, the interrupt-driven queues, the modem lines, the tick monitor and
// the interrupt hooks.
#pragma once

#include <cstdint>

constexpr uint16_t RX_RING_SIZE = 64;
constexpr uint16_t TX_QUEUE_SIZE = 4096;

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
    uint16_t carrier_watch;
    uint16_t dsr_on, dtr_on, dcd_on;
    uint16_t drain_wait;
    uint16_t drain_passes;
};

extern com_port_t com_port;

// Port configuration and start-up.
bool com_parse_port_option(const char *first, const char *second);
void com_open(int16_t port_number);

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

// Modem lines.
void com_hangup();

// Tick monitor.
void tick_reset_idle();

// Shut-down: drain, restore the UART, the 8259 and every vector.
void com_close();

// Start values of the driver's state, for a fresh call (and between tests).
void com_reset();
