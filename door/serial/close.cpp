// The port shut-down at the end of the call: the queued output drains, the UART and the 8259 go back to
// their state at open, and every vector that com_open took is put back.

#include "door/caller/caller.h"
#include "door/lifecycle/flags.h"
#include "door/lifecycle/reset.h"
#include "door/serial/serial.h"
#include "door/serial/uart_regs.h"

namespace {

// Up to 16 bytes and the shift register's are still on their way when the queue is empty; switching the
// FIFOs off would throw them away, and with them the end of the farewell. A slow line (300 baud) sends
// 17 characters in under 0.6 s, so the wait is bounded well above that, and ends with the carrier.
constexpr unsigned TRANSMITTER_WAIT_MS = 2000;

void wait_transmitter_empty() {
    for (unsigned ms = 0; ms < TRANSMITTER_WAIT_MS; ++ms) {
        if (pc_in(port(UART_LSR)) & LSR_TEMT) return;
        // Modem commands sent after a carrier loss must still leave the FIFO before it is switched off.
        if (com_port.carrier_watch == 1 && !(com_read_msr() & MSR_DCD)) return;
        pc_delay(1);
    }
}

// A vector that com_open never took stays as it is.
void put_back(uint8_t n, pc_vector &saved) {
    if (!saved) return;
    set_vector(n, saved);
    saved = nullptr;
}

} // namespace

void com_close() {
    if (caller_info.local_mode != 1 && com_port.active) {
        if (com_port.tx_count != 0) {
            // Each pass of the drain then lasts as many 55 ms waits as bytes are left, at least 20 and up
            // to the pass of a drain at any other time: bytes that keep leaving, however slowly, go on
            // resetting it, and a caller who takes nothing at all (a full queue held by CTS or XOFF) holds
            // the end of the call for seconds, not minutes.
            uint16_t waits = com_port.tx_count < DRAIN_WAIT_START ? com_port.tx_count : DRAIN_WAIT_START;
            com_port.drain_wait = waits < DRAIN_WAIT_SHUT_DOWN_LEAST ? DRAIN_WAIT_SHUT_DOWN_LEAST : waits;
            com_port.carrier_watch = 1;
            tick_resume();
            com_drain();
        }
        wait_transmitter_empty();
        pc_cli();
        pc_out(port(UART_IER), IER_NONE);
        pc_in(port(UART_RBR));
        pc_out(port(UART_LCR), com_saved.lcr);
        // After a carrier loss RTS stays off; DTR and OUT2 stay on.
        pc_out(port(UART_MCR), carrier_lost == 1 ? uint8_t(com_saved.mcr & MCR_AFTER_CARRIER_LOSS) : com_saved.mcr);
        if (com_port.tx_burst != 1) {
            pc_out(port(UART_FCR), FCR_ON);
            pc_out(port(UART_FCR), FCR_OFF);
        }
        // Only the port's own IRQ bit returns to its state at open.
        uint8_t imr = pc_in(PIC_MASK);
        pc_out(PIC_MASK, uint8_t((imr & ~com_port.irq_mask) | (com_saved.imr & com_port.irq_mask)));
        put_back(com_port.vector, com_saved.com_vector);
        com_port.active = 0;
    }
    pc_cli();
    put_back(INT_TIMER, com_saved.timer_vector);
    pc_sti();
    put_back(INT_VIDEO, com_saved.video_vector);
    put_back(INT_DOS, com_saved.dos_vector);
    put_back(INT_CTRL_C, com_saved.break_vector);
    pc_sti();
}

void com_reset() {
    com_port = com_port_t{};
    com_configured = 0;
    com_abort_request = 0;
    com_abort_enable = 0;
    com_saved = com_saved_t{};
    tick_state = tick_state_t{};
}
