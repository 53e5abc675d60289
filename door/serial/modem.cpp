// The modem lines and the THR outside the queue: DTR, the carrier, the line-status query that the
// transmitter asks before every byte, direct writes for modem commands and bells, and the hang-up.

#include "door/caller/caller.h"
#include "door/interrupts.h"
#include "door/lifecycle/flags.h"
#include "door/local/screen.h"
#include "door/serial/serial.h"
#include "door/serial/uart_regs.h"

namespace {

constexpr uint16_t RAW_DRAIN_WAIT = 5;
// Long enough for one character at 300 baud.
constexpr uint16_t RAW_THR_WAIT_MS = 100;
const char hangup_command[] = "ATH1\r";

} // namespace

void com_drop_dtr() {
    // OUT1 and loopback keep their values; with OUT2 clear no interrupt reaches the 8259.
    uint8_t mcr = uint8_t(pc_in(port(UART_MCR)) & MCR_DROP);
    pc_out(port(UART_MCR), mcr);
    com_port.dtr_on = mcr & MCR_DTR;
}

void com_raise_dtr() {
    com_uart_setup();
    com_port.dtr_on = 1;
}

int16_t com_carrier() { return int16_t(com_read_msr() & MSR_DCD); }

int16_t com_line_status() {
    pc_out(port(UART_MCR), MCR_ON);
    com_port.dtr_on = 1;
    uint8_t msr = com_read_msr();
    com_port.dsr_on = (msr & MSR_DSR) ? 1 : 0;
    bool cts = msr & MSR_CTS;
    bool dcd = msr & MSR_DCD;
    com_port.dcd_on = dcd ? 1 : 0;
    cts_low = cts ? 0 : 1;
    // Bit 0: do not send now. Bit 1: the carrier is gone.
    if (!cts) return dcd ? 1 : 3;
    if (dcd) return 0;
    return com_port.carrier_watch ? 3 : 0;
}

void com_write_thr(uint8_t b) {
    interrupts_off held;
    pc_out(port(UART_THR), b);
}

bool com_wait_lsr(uint8_t bits, uint32_t reads) {
    for (uint32_t i = 0; i < reads; ++i)
        if ((pc_in(port(UART_LSR)) & bits) == bits) return true;
    return false;
}

// Runs inside the timer interrupt for the idle bell: at most one character time, whatever the line does.
void com_wait_thr_empty() {
    for (uint32_t i = 0; i < LSR_READS_PER_CHAR; ++i) {
        if (pc_in(port(UART_LSR)) & LSR_THRE) return;
        if (keyboard_timeout == 1) return;
    }
}

void com_direct_putc(uint8_t c) {
    scr_teletype(c);
    // Without a port chosen there is nothing to send to: the call counts as local here.
    if (caller_info.local_mode == 1 || !com_configured) return;
    if (com_port.tx_running == 1) return; // the queue owns the THR
    if (!com_carrier()) {
        call_ending = 1;
        return;
    }
    if (keyboard_timeout == 1) {
        call_ending = 1;
        return;
    }
    com_wait_thr_empty();
    com_write_thr(c);
}

void com_send_raw(const char *s) {
    {
        interrupts_off held;
        com_port.tx_count = 0;
        com_port.tx_head = 0;
        com_port.tx_tail = 0;
    }
    // Modem commands go out with the carrier gone, so the missing carrier must not stop them.
    com_port.carrier_watch = 0;
    com_port.drain_wait = RAW_DRAIN_WAIT;
    for (; s && *s; ++s) {
        // With the call ending the drain returns at once; a UART without a FIFO would then keep only the
        // last byte of the command, so each byte waits for the THR to empty (a character time at most).
        for (uint16_t ms = 0; ms < RAW_THR_WAIT_MS && !(pc_in(port(UART_LSR)) & LSR_THRE); ++ms) pc_delay(1);
        com_write_thr(uint8_t(*s));
        com_drain();
    }
}

void com_hangup() {
    if (!com_port.active) return;
    com_drop_dtr();
    delay_seconds(2);
    com_raise_dtr();
    delay_seconds(1);
    com_send_raw(hangup_command);
}

void delay_seconds(uint16_t n) { pc_delay(unsigned(n) * 1000u); }
