// UART models: 8250, 16450 and 16550A at a base address and IRQ, with a Line as the far end.
#pragma once

#include <cstdint>
#include <memory>

#include "pc/devices.h"
#include "pc/line.h"

namespace pc {

class Machine;

enum class UartModel { U8250, U16450, U16550A };

// Register offsets from the base address.
constexpr uint16_t UART_RBR = 0, UART_THR = 0, UART_DLL = 0;
constexpr uint16_t UART_IER = 1, UART_DLM = 1;
constexpr uint16_t UART_IIR = 2, UART_FCR = 2;
constexpr uint16_t UART_LCR = 3, UART_MCR = 4, UART_LSR = 5, UART_MSR = 6, UART_SCR = 7;

constexpr uint8_t IER_ERBFI = 0x01, IER_ETBEI = 0x02, IER_ELSI = 0x04, IER_EDSSI = 0x08;
constexpr uint8_t IIR_NO_INT = 0x01, IIR_MSI = 0x00, IIR_THRI = 0x02, IIR_RDI = 0x04, IIR_RLSI = 0x06,
                  IIR_CTI = 0x0C, IIR_FIFO_ENABLED = 0xC0, IIR_ID_MASK = 0x0F;
constexpr uint8_t FCR_ENABLE = 0x01, FCR_CLEAR_RX = 0x02, FCR_CLEAR_TX = 0x04, FCR_DMA = 0x08,
                  FCR_TRIGGER_MASK = 0xC0;
constexpr uint8_t LCR_DLAB = 0x80;
constexpr uint8_t MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT1 = 0x04, MCR_OUT2 = 0x08, MCR_LOOP = 0x10;
constexpr uint8_t LSR_DR = 0x01, LSR_OE = 0x02, LSR_PE = 0x04, LSR_FE = 0x08, LSR_BI = 0x10,
                  LSR_THRE = 0x20, LSR_TEMT = 0x40, LSR_FIFO_ERROR = 0x80;
constexpr uint8_t MSR_DCTS = 0x01, MSR_DDSR = 0x02, MSR_TERI = 0x04, MSR_DDCD = 0x08, MSR_CTS = 0x10,
                  MSR_DSR = 0x20, MSR_RI = 0x40, MSR_DCD = 0x80;

constexpr unsigned UART_CLOCK_BAUD = 115200; // divisor 1

// The standard ports.
struct ComPort {
    uint16_t base;
    int irq;
};
constexpr ComPort COM_PORTS[4] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};

class Uart : public PortDevice, public TimedDevice {
public:
    // source: which wire of the IRQ line is this port's (ports sharing an IRQ are wired together).
    Uart(Machine &machine, UartModel model, uint16_t base, int irq, unsigned source);
    ~Uart() override;

    // The far end; nullptr plugs nothing in. The UART does not own the line.
    void attach(Line *line);
    // A port as a BBS leaves it: the given speed with 8 data bits, no parity, one stop bit, DTR and RTS on.
    void preset(unsigned baud);

    UartModel model() const;
    uint16_t base() const;
    int irq() const;
    // The interrupt output as it reaches the IRQ line (OUT2 gated).
    bool irq_out() const;
    // Time of one character on the wire with the current divisor and framing.
    Time char_time() const;

    uint8_t io_read(uint16_t port) override;
    void io_write(uint16_t port, uint8_t value) override;
    Time next_event() override;
    const Time *next_event_at() const override;
    void advance(Time now) override;
    // With a far end attached: its bytes and signals come when it says, not when the machine calls.
    bool driven_from_outside() const override;
    Time next_wake() override;
    void add_pollfds(std::vector<pollfd> &fds) override;
    void host_io() override;

    struct State;

private:
    std::unique_ptr<State> s_;
};

} // namespace pc
