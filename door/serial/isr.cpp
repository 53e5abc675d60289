// The serial interrupt handler: it takes received bytes into the ring, with XON/XOFF and Ctrl-K
// handled on the way, and feeds the transmit queue to the THR while CTS allows.

#include "door/interrupts.h"
#include "door/lifecycle/flags.h"
#include "door/serial/serial.h"
#include "door/serial/uart_regs.h"

namespace {

void set_ier(uint8_t value) {
    com_port.ier_value = value;
    pc_out(port(UART_IER), value);
}

void transmit_case(uint8_t lsr) {
    if (!(lsr & LSR_THRE) || com_port.ier_value != IER_SENDING) {
        com_rx_service();
        return;
    }
    if (!(pc_in(port(UART_MSR)) & MSR_CTS)) {
        set_ier(IER_IDLE);
        com_rx_service();
        return;
    }
    com_tx_service();
    if (com_port.xoff_received == 1) set_ier(IER_IDLE);
    com_rx_service();
}

void dispatch(uint8_t iir, uint8_t lsr) {
    switch (iir & IIR_ID_BITS) {
    case IIR_RX_DATA: // also the FIFO's character time-out
        com_rx_service();
        break;
    case IIR_THR_EMPTY: transmit_case(lsr); break;
    case IIR_LINE_STATUS:
        // Line errors are cleared and otherwise ignored.
        if (pc_in(port(UART_LSR)) & LSR_ERRORS) pc_in(port(UART_MSR));
        break;
    case IIR_MODEM_STATUS:
        if (pc_in(port(UART_MSR)) & MSR_CTS) {
            com_start_transmitter();
            transmit_case(lsr);
        } else {
            set_ier(IER_IDLE);
            com_rx_service();
        }
        break;
    }
}

} // namespace

// IER 00h and back: with an empty THR the rewrite raises a transmitter-empty interrupt at once.
void com_start_transmitter() {
    com_port.ier_value = IER_SENDING;
    pc_out(port(UART_IER), IER_NONE);
    pc_out(port(UART_IER), IER_SENDING);
}

namespace {

// Whether queued bytes should be going out but nothing feeds the THR: the transmitter-empty interrupt is
// off, and no XOFF from the caller holds the output.
bool transmitter_stands() {
    return com_port.active && com_port.tx_count > 0 && com_port.ier_value != IER_SENDING && com_port.xoff_received == 0;
}

uint8_t msr_seen(uint8_t msr) {
    bool may_send = (msr & MSR_CTS) && ((msr & MSR_DCD) || com_port.carrier_watch == 0);
    // Looked at once as it is (the common case, a transmitter being fed, costs nothing more), and again
    // with interrupts off, which the handler may have changed meanwhile.
    if (!may_send || !transmitter_stands()) return msr;
    {
        interrupts_off held;
        if (transmitter_stands()) com_start_transmitter();
    }
    return msr;
}

} // namespace

uint8_t com_read_msr() { return msr_seen(pc_in(port(UART_MSR))); }

void com_keep_transmitting() {
    if (transmitter_stands()) com_read_msr();
}

void com_isr(pc_regs &) {
    uint8_t iir = pc_in(port(UART_IIR));
    if (!(iir & IIR_NO_INT)) {
        uint8_t lsr = pc_in(port(UART_LSR));
        do {
            dispatch(iir, lsr);
            lsr = pc_in(port(UART_LSR));
            iir = pc_in(port(UART_IIR));
        } while (!(iir & IIR_NO_INT));
    }
    pc_cli();
    pc_out(PIC_COMMAND, PIC_EOI);
    // The 8259 latches edges only: a condition still pending must raise the line afresh.
    pc_out(port(UART_IER), IER_NONE);
    pc_out(port(UART_IER), com_port.ier_value);
}

void com_rx_service() {
    if (!(pc_in(port(UART_LSR)) & LSR_DR)) return;
    uint8_t b = pc_in(port(UART_RBR));
    tick_reset_idle(); // every received byte is activity, whatever becomes of it

    if (b == CTRL_K) {
        com_abort_request = 1;
        if (com_output_aborted()) {
            set_ier(IER_IDLE);
            com_purge_output();
        }
        return;
    }
    if (b == XOFF) {
        com_port.xoff_received = 1;
        return;
    }
    if (com_port.xoff_received == 1) {
        // Any byte releases the hold and is consumed. Output that the hold stopped starts again now
        // rather than waiting for the next byte to be queued.
        com_port.xoff_received = 0;
        if (com_port.tx_count > 0) com_start_transmitter();
        return;
    }
    if (com_port.xoff_sent == 1) return;

    if (com_port.rx_count >= RX_RING_HOLDS) {
        com_port.rx_tail = uint16_t((com_port.rx_tail + 1) % RX_RING_SIZE);
        --com_port.rx_count;
    }
    com_port.rx_buf[com_port.rx_head] = b;
    com_port.rx_head = uint16_t((com_port.rx_head + 1) % RX_RING_SIZE);
    ++com_port.rx_count;
    if (com_port.rx_count >= RX_XOFF_MARK) {
        com_port.xoff_sent = 1;
        com_send_priority(XOFF);
    }
}

void com_tx_service() {
    if (com_port.xoff_received != 1 && com_port.tx_count != 0) {
        uint16_t written = 0;
        while (written < com_port.tx_burst && com_port.tx_count > 0) {
            // The query also raises DTR, RTS and OUT2 again and refreshes the line-state words.
            if (com_line_status() & 1) break;
            pc_out(port(UART_THR), com_port.tx_buf[com_port.tx_tail]);
            com_port.tx_tail = uint16_t((com_port.tx_tail + 1) % TX_QUEUE_SIZE);
            --com_port.tx_count;
            ++written;
        }
        com_port.tx_running = 1;
        if (written == com_port.tx_burst) return;
    }
    set_ier(IER_IDLE);
    com_port.tx_running = 0;
}
