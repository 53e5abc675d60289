// UART models: 8250, 16450 and 16550A at a base address and IRQ, with a Line as the far end.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>

#include "pc/devices.h"
#include "pc/line.h"
#include "pc/pic.h"

namespace pc {

class Machine;

enum class UartModel { U8250, U16450, U16550A };

// Register offsets from the base address.
constexpr uint16_t UART_RBR = 0, UART_THR = 0, UART_DLL = 0;
constexpr uint16_t UART_IER = 1, UART_DLM = 1;
constexpr uint16_t UART_IIR = 2, UART_FCR = 2;
constexpr uint16_t UART_LCR = 3, UART_MCR = 4, UART_LSR = 5, UART_MSR = 6, UART_SCR = 7;

constexpr uint8_t IER_ERBFI = 0x01, IER_ETBEI = 0x02, IER_ELSI = 0x04, IER_EDSSI = 0x08;
constexpr uint8_t IIR_NO_INT = 0x01, IIR_MSI = 0x00, IIR_THRI = 0x02, IIR_RDI = 0x04, IIR_RLSI = 0x06, IIR_CTI = 0x0C,
                  IIR_FIFO_ENABLED = 0xC0, IIR_ID_MASK = 0x0F;
constexpr uint8_t FCR_ENABLE = 0x01, FCR_CLEAR_RX = 0x02, FCR_CLEAR_TX = 0x04, FCR_DMA = 0x08, FCR_TRIGGER_MASK = 0xC0;
constexpr uint8_t LCR_DLAB = 0x80;
constexpr uint8_t MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT1 = 0x04, MCR_OUT2 = 0x08, MCR_LOOP = 0x10;
constexpr uint8_t LSR_DR = 0x01, LSR_OE = 0x02, LSR_PE = 0x04, LSR_FE = 0x08, LSR_BI = 0x10, LSR_THRE = 0x20,
                  LSR_TEMT = 0x40, LSR_FIFO_ERROR = 0x80;
constexpr uint8_t MSR_DCTS = 0x01, MSR_DDSR = 0x02, MSR_TERI = 0x04, MSR_DDCD = 0x08, MSR_CTS = 0x10, MSR_DSR = 0x20,
                  MSR_RI = 0x40, MSR_DCD = 0x80;

constexpr unsigned UART_CLOCK_BAUD = 115200; // divisor 1
constexpr uint8_t LSR_ERRORS = LSR_OE | LSR_PE | LSR_FE | LSR_BI;
constexpr uint8_t MSR_DELTAS = MSR_DCTS | MSR_DDSR | MSR_TERI | MSR_DDCD;
constexpr unsigned UART_FIFO_SIZE = 16;
constexpr uint8_t IER_MASK = 0x0F;
constexpr uint8_t MCR_MASK = 0x1F;

// The part of a UART model's state that its status registers (IIR, LSR, MSR) are read from. The port
// bus answers such a read from here, without a call into the model, while the model stands still: nothing
// of its own falls due, its line has nothing new for it and its modem inputs cannot have moved, so that
// the read finds what the model would find after catching up and changes nothing but the THRE
// interrupt that an IIR read clears (a read that resets error or delta bits goes to the model).
struct UartCore {
    UartCore(Pic &p, int i, unsigned src) : pic(p), irq(i), source(src) {}

    struct Fifo {
        uint8_t buf[UART_FIFO_SIZE] = {};
        unsigned head = 0; // oldest byte
        unsigned count = 0;

        void clear() { head = count = 0; }
        void push(uint8_t b) {
            buf[(head + count) % UART_FIFO_SIZE] = b;
            ++count;
        }
        uint8_t pop() {
            uint8_t b = buf[head];
            head = (head + 1) % UART_FIFO_SIZE;
            --count;
            return b;
        }
        uint8_t &newest() { return buf[(head + count + UART_FIFO_SIZE - 1) % UART_FIFO_SIZE]; }
    };

    Pic &pic;
    const int irq;
    const unsigned source;
    bool irq_level = false; // the interrupt output as the IRQ line has it

    // Registers.
    uint8_t ier = 0;
    uint8_t lcr = 0;
    uint8_t mcr = 0;
    uint8_t msr = 0;
    uint8_t lsr_errors = 0; // OE (PE, FE, BI never occur)
    bool fifo = false;      // FCR bit 0 (16550A)
    uint8_t fcr_bits = 0;   // trigger level and DMA mode bits last written with FIFOs on
    // Interrupt conditions that are events rather than levels.
    bool thri = false;     // THR became empty, not yet cleared by a THR write or an IIR read
    bool cti = false;      // character time-out
    bool tsr_full = false; // the transmitter's shift register holds a byte
    bool gathering = false; // the transmit FIFO holds bytes back for a burst (the model says when)
    Fifo rx, tx;           // non-FIFO mode uses one byte of each as RBR and THR
    Time now = 0;          // machine time the state stands at
    // Until when the model stands still (0: it may move at the next access), worked out again as every
    // call into the model returns.
    Time standing_until = 0;

    bool loop() const { return mcr & MCR_LOOP; }
    bool dlab() const { return lcr & LCR_DLAB; }
    unsigned capacity() const { return fifo ? UART_FIFO_SIZE : 1; }
    bool thr_empty() const { return tx.count == 0; }
    unsigned trigger_level() const {
        static constexpr unsigned levels[4] = {1, 4, 8, 14};
        return levels[(fcr_bits & FCR_TRIGGER_MASK) >> 6];
    }
    uint8_t lsr() const {
        uint8_t v = lsr_errors;
        if (rx.count) v |= LSR_DR;
        if (thr_empty()) v |= LSR_THRE;
        if (thr_empty() && !tsr_full) v |= LSR_TEMT;
        return v;
    }
    // The time-out (cti) is only ever set with the FIFOs on and bytes in the receive FIFO, and is
    // cleared as the last of them goes.
    uint8_t pending() const {
        const uint8_t e = ier;
        if ((e & IER_ELSI) && (lsr_errors & LSR_ERRORS)) return IIR_RLSI;
        if ((e & IER_ERBFI) && rx.count) {
            if (cti) return IIR_CTI;
            if (!fifo || rx.count >= trigger_level()) return IIR_RDI;
        }
        if ((e & IER_ETBEI) && thri) return IIR_THRI;
        if ((e & IER_EDSSI) && (msr & MSR_DELTAS)) return IIR_MSI;
        return IIR_NO_INT;
    }

    // The one place that decides the interrupt output and drives the IRQ line.
    void update() {
        bool level = (mcr & MCR_OUT2) && !loop() && pending() != IIR_NO_INT;
        // The 8259 sees this port's wire only when it changes: it starts low, as the PIC's lines do.
        if (level == irq_level) return;
        irq_level = level;
        pic.set_level(irq, source, irq_level);
    }

    void write_ier(uint8_t v) {
        ier = v & IER_MASK;
        if (!(ier & IER_ETBEI)) thri = false;
        else if (thr_empty()) thri = true;
    }

    // The answers of the status registers, each with what reading it clears: the one place they are
    // worked out, for the port bus's quick path (read_standing) and for the model (Uart::io_read) alike.
    // changed is set when the read may move the interrupt output (decide it again with update()); the IIR
    // read decides it itself.
    // IIR: the highest pending source; reading it while it names THRE clears that interrupt. The output
    // is decided here at once, without asking every source again: THRE was the highest one pending, so
    // only a modem status change below it can keep the output up, and otherwise it falls.
    uint8_t read_iir([[maybe_unused]] bool &changed) {
        uint8_t id = pending();
        if (id == IIR_THRI) {
            thri = false;
            bool modem = (ier & IER_EDSSI) && (msr & MSR_DELTAS);
            if (irq_level && !((mcr & MCR_OUT2) && !loop() && modem)) {
                irq_level = false;
                pic.lower(irq, source);
            }
        }
        return uint8_t(id | (fifo ? IIR_FIFO_ENABLED : 0));
    }
    // LSR: reading it clears the error bits.
    uint8_t read_lsr(bool &changed) {
        uint8_t v = lsr();
        if (lsr_errors) {
            changed = true;
            lsr_errors = 0;
        }
        return v;
    }
    // MSR (its inputs brought up to date by the caller): reading it clears the delta bits.
    uint8_t read_msr(bool &changed) {
        uint8_t v = msr;
        if (msr & MSR_DELTAS) {
            changed = true;
            msr &= uint8_t(~MSR_DELTAS);
        }
        return v;
    }
    // A status read by register offset; false for the other registers.
    bool read_status(unsigned offset, uint8_t &v, bool &changed) {
        switch (offset) {
        case UART_IIR: v = read_iir(changed); return true;
        case UART_LSR: v = read_lsr(changed); return true;
        case UART_MSR: v = read_msr(changed); return true;
        default: return false;
        }
    }

#ifndef NDEBUG
    // Debug builds: the model's check that standing still is sound at time t (nothing due, nothing new
    // from the line, the modem inputs unable to move), asked at every access the port bus answers itself.
    bool (*standing_sound)(const UartCore &, Time) = nullptr;
#endif

    // A read at time t of the register at offset (port & 7) (the base is a multiple of 8) that can be
    // answered here: true, with its value. False sends the read to the model. While the model stands
    // still a status read moves nothing but what it clears, and that only the interrupt output.
    bool read_standing(uint16_t port, Time t, uint8_t &v) {
        if (t >= standing_until) return false;
        assert(!standing_sound || standing_sound(*this, t));
        bool changed = false;
        switch (port & 7) {
        case UART_IIR: v = read_iir(changed); break;
        case UART_LSR:
            // A look at the LSR may end a burst's gathering: the model decides.
            if (gathering) return false;
            v = read_lsr(changed);
            break;
        case UART_MSR: v = read_msr(changed); break;
        default: return false;
        }
        if (changed) update();
        if (t > now) now = t;
        return true;
    }

    // A write at time t to the register at offset (port & 7) that can be done here: true when done.
    // While the model stands still an IER write moves only the interrupt output (the model's next event
    // does not depend on IER), and an MCR write of the value it holds moves nothing: the line already has
    // those DTR and RTS, and its modem inputs have not moved. Everything else goes to the model.
    bool write_standing(uint16_t port, Time t, uint8_t v) {
        if (t >= standing_until) return false;
        assert(!standing_sound || standing_sound(*this, t));
        switch (port & 7) {
        case UART_IER:
            if (dlab()) return false;
            write_ier(v);
            update();
            break;
        case UART_MCR:
            if ((v & MCR_MASK) != mcr) return false;
            break;
        default: return false;
        }
        if (t > now) now = t;
        return true;
    }
};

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

    // The model's status registers, for the port bus.
    UartCore *core() { return core_; }

    // Transmit bursts on a line faster than the port (see the model): on or off.
    void set_bursts(bool on);
    // What the transmit FIFO gathered leaves now: the program waits, or (handler_returned) an interrupt
    // handler returned, which ends the gathering only with the transmitter-empty interrupt enabled.
    void end_burst(bool handler_returned);
    bool gathering() const { return core_->gathering; }

    struct State;

private:
    std::unique_ptr<State> s_;
    UartCore *core_;
};

} // namespace pc
