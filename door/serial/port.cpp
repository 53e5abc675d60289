// Port configuration and UART start-up: the PORT option, the choice of address and IRQ, the UART's
// set-up with FIFO detection, and com_open, which installs every handler of the library.
//
// The driver never touches the divisor latch or the framing: the port keeps the speed and the line
// settings that the BBS left.

#include "door/caller/caller.h"
#include "door/lifecycle/flags.h"
#include "door/local/screen.h"
#include "door/serial/serial.h"
#include "door/serial/uart_regs.h"

com_port_t com_port;
int16_t com_configured = 0;
com_saved_t com_saved;

namespace {

struct default_port {
    uint16_t base;
    uint8_t irq;
};

const default_port default_ports[4] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};

constexpr int OPTION_WORK = 16;  // the first 15 characters of an argument and the NUL
constexpr int ADDRESS_FIELD = 5; // just behind "PORT:"
constexpr int ADDRESS_DIGITS = 4;
constexpr int IRQ_DIGITS = 2;

// IRQ 0 and 1 belong to the timer and the keyboard: the serial handler would take their vectors.
constexpr int FIRST_SERIAL_IRQ = 2;
constexpr int LAST_SERIAL_IRQ = 7;

const char usage_error[] = "Error in \"PORT\" usage: PORT:03F8:4\n";

void set_irq(int irq) {
    com_port.vector = uint8_t(irq + 8);
    com_port.irq_mask = uint8_t(1u << irq);
}

// Copies at most the first 15 characters of s, upper-cased, into work (the rest zero-filled) and
// tells whether the copy contains "PORT".
bool copy_option(const char *s, char *work) {
    for (int i = 0; i < OPTION_WORK; ++i) work[i] = 0;
    if (!s) return false;
    for (int i = 0; i < OPTION_WORK - 1 && s[i]; ++i) {
        char c = s[i];
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        work[i] = c;
    }
    for (int i = 0; i + 3 < OPTION_WORK; ++i)
        if (work[i] == 'P' && work[i + 1] == 'O' && work[i + 2] == 'R' && work[i + 3] == 'T') return true;
    return false;
}

// A character of the work buffer; positions past its end read as the NUL that ends every field.
char at(const char *work, int i) { return i < OPTION_WORK ? work[i] : 0; }

bool usage_failure() {
    caller_info.local_mode = 1;
    scr_puts(usage_error);
    return false;
}

} // namespace

bool com_parse_port_option(const char *first, const char *second) {
    char work[OPTION_WORK];
    if (!copy_option(first, work) && !copy_option(second, work)) return true;

    int colons = 0;
    for (int i = 0; i < OPTION_WORK; ++i) {
        if (work[i] == ':') {
            work[i] = 0;
            ++colons;
        }
    }
    if (colons != 2) return usage_failure();

    // The address is taken by position, whatever stands before "PORT"; any character counts as a
    // digit, from its code.
    int i = ADDRESS_FIELD;
    uint16_t address = 0;
    for (int n = 0; at(work, i) && n < ADDRESS_DIGITS; ++n, ++i) {
        uint8_t c = uint8_t(work[i]);
        int digit = c <= '9' ? c - 0x30 : c - 0x37;
        address = uint16_t(address * 16 + digit);
    }
    while (at(work, i)) ++i;
    com_port.base = address;

    ++i; // the IRQ field follows the address field's end
    int irq = 0;
    for (int n = 0; n < IRQ_DIGITS && at(work, i) >= '0' && at(work, i) <= '9'; ++n, ++i)
        irq = irq * 10 + (work[i] - '0');
    if (irq < FIRST_SERIAL_IRQ || irq > LAST_SERIAL_IRQ) return usage_failure();
    set_irq(irq);

    com_port.port_override = 1;
    caller_info.local_mode = 0;
    return true;
}

void com_detect_fifo() {
    pc_out(port(UART_FCR), FCR_ON_TRIGGER_14);
    // Bit 7 reads 1 only on a UART whose FIFO works; the 8250 and 16450 ignore the FCR write.
    uint8_t iir = pc_in(port(UART_IIR));
    com_port.tx_burst = (iir & IIR_FIFO_WORKING) ? 15 : 1;
}

void com_uart_setup() {
    uint16_t base = com_port.base;
    pc_out(uint16_t(base + UART_IER), IER_NONE);
    // Clear whatever the UART holds pending from before.
    pc_in(uint16_t(base + UART_RBR));
    pc_in(uint16_t(base + UART_MSR));
    pc_in(uint16_t(base + UART_LSR));
    com_detect_fifo();
    com_port.ier_value = IER_IDLE;
    pc_out(uint16_t(base + UART_IER), IER_IDLE);
    // OUT2 last: only then can the UART's interrupts reach the 8259.
    pc_out(uint16_t(base + UART_MCR), MCR_ON);
}

void com_select_port(uint8_t port_number) {
    if (!com_port.port_override) {
        if (port_number < 1 || port_number > 4) {
            com_port.active = 0;
            return;
        }
        const default_port &p = default_ports[port_number - 1];
        com_port.base = p.base;
        set_irq(p.irq);
    }
    com_configured = 1;
    com_raise_dtr();
    if (pc_in(port(UART_MSR)) & MSR_DCD) {
        com_port.active = 1;
    } else {
        call_ending = 1;
        carrier_lost = 1;
        com_port.active = 0;
        com_drop_dtr();
    }
}

void com_open(int16_t port_number) {
    com_port.active = 0;
    if (!caller_info.local_mode) {
        com_select_port(uint8_t(port_number & 0xFF));
        if (com_port.active) {
            // The handler is in place before the IRQ is unmasked.
            com_saved.com_vector = get_vector(com_port.vector);
            set_vector(com_port.vector, com_isr);
            com_saved.lcr = pc_in(port(UART_LCR));
            com_saved.mcr = pc_in(port(UART_MCR));
            com_saved.imr = pc_in(PIC_MASK);
            com_uart_setup();
            pc_out(PIC_MASK, uint8_t(pc_in(PIC_MASK) & ~com_port.irq_mask));
            pc_out(PIC_COMMAND, PIC_EOI);
        }
    }

    com_port.xoff_sent = 0;
    com_port.xoff_received = 0;
    com_port.tx_overflows = 0;
    com_abort_request = 0;
    com_port.carrier_watch = 1;

    // The monitor and the hooks are installed in local calls too; com_close always removes them.
    com_saved.timer_vector = get_vector(INT_TIMER);
    set_vector(INT_TIMER, tick_monitor);
    pc_set_tick_counter(tick_monitor, tick_count_run);
    com_saved.video_vector = get_vector(INT_VIDEO);
    set_vector(INT_VIDEO, video_hook);
    com_saved.video_hook_on_top = 1;
    com_saved.dos_vector = get_vector(INT_DOS);
    set_vector(INT_DOS, dos_hook);
    com_saved.break_vector = get_vector(INT_CTRL_C);
    set_vector(INT_CTRL_C, break_hook);
}
