// UART models: the 8250, the 16450 and the 16550A as a PC's COM port has them.
//
// Registers (offset from the base; DLAB is LCR bit 7):
//   0 read   RBR: the oldest received byte (FIFO mode: the head of the 16-byte receive FIFO). Reading
//            it with nothing received gives the byte read last. It clears a character time-out and
//            restarts the time-out timer.
//   0 write  THR: the byte to send (FIFO mode: into the 16-byte transmit FIFO). Writing clears a pending
//            THRE interrupt. A write to a full THR replaces the waiting byte; to a full FIFO it is lost.
//            A byte written to an idle transmitter waits one bit time in the THR (THRE clear) before
//            the shift register takes it, as the chip starts its start bit on the next bit boundary.
//   0/1 DLAB DLL/DLM: the divisor latch, 115200 / baud. Divisor 0 counts as 65536.
//   1        IER: the low four bits only; the high nibble reads 0. A write with ETBEI set while the THR
//            is empty raises a THRE interrupt, on every such write (not only when the bit goes 0 to 1),
//            so a driver's IER 00h / 0Bh rewrite after an EOI makes a fresh edge. A write with ETBEI
//            clear drops a pending THRE interrupt.
//   2 read   IIR: highest pending source among those enabled: 06h line status (OE with ELSI), 0Ch
//            character time-out (FIFO mode, ERBFI, data in the FIFO and nothing received or read for
//            four character times), 04h received data (ERBFI; non-FIFO: DR; FIFO: count at or above the
//            trigger level), 02h THR empty (ETBEI), 00h modem status (EDSSI and a delta bit), 01h none.
//            Bits 7:6 read 11b while the FIFOs are on (16550A), else 00b. Reading it while it reports
//            THRE clears the THRE interrupt.
//   2 write  FCR (16550A only; the 8250 and 16450 ignore the write): bit 0 switches the FIFOs, and a
//            change flushes both; with bit 0 set, bit 1 empties the receive FIFO, bit 2 the transmit
//            FIFO, bits 7:6 set the receive trigger level (1, 4, 8, 14). Emptying the transmit FIFO
//            raises a THRE interrupt (the first one after an FCR change comes at once). Bit 3 (DMA
//            mode) is kept but has no effect: there is no DMA.
//   3        LCR: all eight bits read back. Word length, parity enable and stop bits set the character
//            time; bit 7 is DLAB.
//   4        MCR: bits 0-4 (bits 5-7 read 0). DTR and RTS go to the line whenever they change. OUT2
//            gates the interrupt output onto the IRQ line, as the PC's buffer does. LOOP: the
//            transmitter feeds the receiver, the line's data and modem inputs are cut (bytes the far
//            end sends meanwhile are lost), MSR shows CTS=RTS, DSR=DTR, RI=OUT1, DCD=OUT2, and the line
//            sees DTR and RTS inactive. OUT2's pin is inactive too, so no interrupt reaches the 8259.
//   5        LSR: DR, OE, THRE, TEMT from the model's state; PE, FE, BI and bit 7 (error in the FIFO)
//            stay 0, as a clean line never makes them. Reading clears bits 1-4. Power-on value 60h.
//            Overrun: non-FIFO, a byte arriving while DR is set overwrites RBR; FIFO mode, a byte
//            arriving at a full FIFO is lost. Both set OE.
//   6        MSR: CTS, DSR, RI, DCD from the line (read when the model advances and on every MSR
//            read), delta bits dCTS, dDSR, TERI (RI 1 to 0) and dDCD set on each change. Reading clears
//            bits 0-3. A far end that has no room for more holds CTS low, as a modem with a full buffer.
//   7        SCR: a plain read/write byte on the 16450 and 16550A. The 8250 has none: writes are lost
//            and reads give FFh, as an empty spot on the ISA bus does.
//
// Timing: a byte moves from the THR (or the transmit FIFO) to the shift register when that is free; a
// byte written to an idle transmitter waits one bit time in the THR first, as the chip starts the
// start bit on its next bit boundary, so a second write in that time replaces it. A byte reaches the
// line one character time after it moved on ((start + data + parity + stop bits) at the
// divisor's speed). A line that is not paced takes bytes as fast as it accepts them. The transmitter
// never stalls: a byte whose time has come goes to the line whatever the line's room (its lack of room
// is CTS low, which the driver is to heed). The receiver takes at most one byte per character time from
// every line, telnet commands that yield no byte included, so a flood from a fast host line arrives as
// from a modem; on a paced line bytes that queued up while nobody looked arrive back to back at their
// slots, on a host line they wait at the host instead.
//
// Simplifications: no break, parity or framing errors are ever produced (set break, LCR bit 6, is
// stored only); the receiver runs at the transmitter's divisor; the 16550A's delayed first THRE
// interrupt after a single byte is not modelled; the power-on divisor is 12 (9600 baud).

#include "pc/uart.h"

#include <algorithm>

#include "pc/machine.h"
#include "pc/uart_feed.h"

namespace pc {

namespace {

constexpr uint8_t LCR_WORD_LENGTH = 0x03;
constexpr uint8_t LCR_STOP_BITS = 0x04;
constexpr uint8_t LCR_PARITY_ENABLE = 0x08;
constexpr uint8_t MSR_INPUTS = MSR_CTS | MSR_DSR | MSR_RI | MSR_DCD;
constexpr unsigned TIMEOUT_CHARS = 4;
// How often the receiver looks again while the wire carries only bytes for the line itself.
constexpr Time LINE_BYTES_LOOK = 10 * NS_PER_MS;

} // namespace

struct Uart::State : UartCore {
    State(Machine &machine, UartModel mdl, uint16_t b, int i, unsigned src)
        : UartCore(machine.pic, i, src), m(machine), model(mdl), base(b) {
#ifndef NDEBUG
        standing_sound = &State::sound;
#endif
    }

    Machine &m;
    const UartModel model;
    const uint16_t base;
    NullLine nothing;
    Line *line = &nothing;
    // Whether the line has events of its own, a property of the kind of line, taken as it is attached.
    bool line_events = false;
    // The line's modem inputs and room as last asked. A line without events of its own changes them only
    // in the calls the UART makes into it and in the machine's rounds of host I/O, so it is asked again
    // only after one of those; a line with events of its own is asked at every look.
    bool inputs_stale = true;

    // The registers that only writes and the catch-up change (the rest are in UartCore).
    uint8_t scr = 0;
    uint16_t divisor = 12;
    // The character and bit times of the divisor and framing, worked out when either changes.
    Time char_ns = 0;
    Time bit_ns = 0;
    // The model's own next event (the transmitter, the receiver, the time-out), worked out after every
    // change of its state; the line's events are asked each time.
    Time own_due = NEVER;
    // The line had nothing for the idle receiver, and being one without events of its own it gets
    // nothing new before its host side runs again.
    bool line_quiet = false;
    uint8_t rbr_last = 0; // what RBR gives when nothing is waiting

    // Transmitter shift register.
    Time transfer_at = 0; // when a byte written to an idle transmitter can move on from the THR
    // Bursts: the transmit FIFO gathers what the program writes while the transmitter waits (below).
    bool bursts = false;
    uint8_t tsr = 0;
    Time tsr_done = 0;    // when its byte has left
    Time tsr_free_at = 0; // when it last became free

    // Receiver.
    bool rx_busy = false; // a byte landed and the next may not come before rx_slot
    Time rx_slot = 0;
    // A line without events of its own (a host line): its bytes' arrival stamps and the typing batches
    // (pc/uart_feed.h); the character taken from the line waits here until its time has come.
    HostFeed feed;
    bool held = false;
    int held_byte = 0;
    Time held_at = 0;
    // Batches only on the real clock, where they save the host's wake-ups; virtual time has none to save.
    bool typing() const { return feed.typing() && !m.virtual_clock(); }
    // The host brought something (bytes, room, a hang-up): the model looks at look_at.
    bool look_pending = false;
    Time look_at = 0;
    // The wire has carried bytes for the line itself (telnet commands) since the last byte for the port.
    // Those are taken slot after slot from where the last one ended, several at a look, so that a flood
    // of them costs the line's time without waking the machine for every byte.
    bool rx_line_bytes = false;
    Time rx_activity = 0; // last byte received or RBR read, for the time-out

    // The machine advanced the model without time passing and the line had nothing after all: a line
    // event it still names for this moment is not worth another look.
    Time stale_at = NEVER;
    bool pushed = false;
    bool pushed_dtr = false, pushed_rts = false;

    bool host_line() const { return !line_events && !loop(); }
    bool inputs_may_have_moved() const { return line_events || inputs_stale; }

    void retime() {
        unsigned data = 5 + (lcr & LCR_WORD_LENGTH);
        unsigned half_bits = 2 * (1 + data + ((lcr & LCR_PARITY_ENABLE) ? 1 : 0));
        half_bits += (lcr & LCR_STOP_BITS) ? (data == 5 ? 3 : 4) : 2;
        Time div = divisor ? divisor : 65536;
        char_ns = Time(half_bits) * div * NS_PER_SECOND / (2 * Time(UART_CLOCK_BAUD));
        bit_ns = div * NS_PER_SECOND / UART_CLOCK_BAUD;
    }
    Time char_time() const { return char_ns; }

    // The character time of a byte on its way out: none on a line that moves bytes at host speed.
    Time tx_char_time() const { return (loop() || line->paced()) ? char_time() : 0; }
    // The move from THR to an idle shift register waits for the start of the next bit: one bit time,
    // during which THRE stays clear.
    Time tx_transfer_time() const {
        if (!loop() && !line->paced()) return 0;
        return bit_ns;
    }
    // When the THR's next byte moves on to the shift register.
    Time load_time() const { return std::max(tsr_free_at, transfer_at); }

    // On a line faster than the port a byte leaves as soon as it is written, so a driver that feeds the
    // FIFO a burst at each transmitter-empty interrupt would take an interrupt a byte: the FIFO never
    // holds more than one. With bursts on (the FIFO enabled, a host line not paced to the port's rate),
    // a byte written to an idle, empty transmitter waits in the FIFO for what follows, as it would on the
    // wire, for one character time at most. The FIFO's bytes then leave together, and earlier
    //   - when the FIFO is full;
    //   - when an interrupt handler returns and leaves the transmitter-empty interrupt enabled: the driver
    //     has written its burst and waits to write the next;
    //   - when the program waits (a delay, an idle key poll): nothing more is coming for a while;
    //   - when the main flow looks at the LSR: it waits for the transmitter itself.
    // Only the time at which bytes reach the line moves, never their order or number; a caller sees the
    // lumps a fast modem would give.
    bool gathers() const { return bursts && fifo && !loop() && !line->paced(); }
    // The gathered bytes leave now; false when there were none.
    bool end_gathering() {
        if (!gathering) return false;
        gathering = false;
        if (tsr_full || tx.count == 0 || transfer_at <= now) return false;
        transfer_at = now;
        run_transmitter(now);
        return true;
    }

    void push_modem_control() {
        bool dtr = !loop() && (mcr & MCR_DTR);
        bool rts = !loop() && (mcr & MCR_RTS);
        if (pushed && dtr == pushed_dtr && rts == pushed_rts) return;
        pushed = true;
        pushed_dtr = dtr;
        pushed_rts = rts;
        line->set_modem_control(dtr, rts);
        inputs_stale = true;
    }

    // True when the inputs moved (and MSR changed with them).
    bool poll_modem() {
        uint8_t in;
        if (loop()) {
            in = uint8_t(((mcr & MCR_RTS) ? MSR_CTS : 0) | ((mcr & MCR_DTR) ? MSR_DSR : 0) |
                         ((mcr & MCR_OUT1) ? MSR_RI : 0) | ((mcr & MCR_OUT2) ? MSR_DCD : 0));
        } else {
            if (!inputs_may_have_moved()) return false;
            inputs_stale = false;
            in = line->modem_status() & MSR_INPUTS;
            if (!line->can_send()) in &= uint8_t(~MSR_CTS);
        }
        uint8_t old = msr & MSR_INPUTS;
        if (in == old) return false; // the common case: no input moved, no delta to add
        uint8_t changed = in ^ old;
        uint8_t deltas = msr & MSR_DELTAS;
        if (changed & MSR_CTS) deltas |= MSR_DCTS;
        if (changed & MSR_DSR) deltas |= MSR_DDSR;
        if (changed & MSR_DCD) deltas |= MSR_DDCD;
        if ((old & MSR_RI) && !(in & MSR_RI)) deltas |= MSR_TERI;
        msr = uint8_t(in | deltas);
        return true;
    }

    // The line's host side runs: what it takes in is stamped with the machine's time.
    void feed_line() {
        size_t before = line->waiting();
        line->host_io();
        size_t after = line->waiting();
        inputs_stale = true;
        line_quiet = false;
        if (after > before) feed.stamp(after - before, m.now());
    }
    // A byte has come in through the receiver's shift register at time t.
    void land(uint8_t b, Time t) {
        if (rx.count >= capacity()) {
            lsr_errors |= LSR_OE;
            if (!fifo) rx.newest() = b;
        } else {
            rx.push(b);
        }
        if (!cti) rx_activity = t;
    }

    // Whether the transmitter has something to do by time t: a byte to load or one that has left.
    bool transmitter_due(Time t) const { return tsr_full ? tsr_done <= t : tx.count != 0 && load_time() <= t; }

    // The transmitter up to time t. What its sends did to a host line's signals and room is asked at once,
    // as nothing else can move them before the next round of host I/O: the next access finds the model
    // standing still. The caller decides the interrupt output afterwards.
    void run_transmitter(Time t) {
        send_due(t);
        if (inputs_stale && !line_events) poll_modem();
    }
    void send_due(Time t) {
        for (;;) {
            if (!tsr_full) {
                if (tx.count == 0 || load_time() > t) return;
                tsr = tx.pop();
                tsr_full = true;
                gathering = false;
                tsr_done = load_time() + tx_char_time();
                if (tx.count == 0) thri = true;
            }
            if (tsr_done > t) return;
            if (loop()) {
                land(tsr, tsr_done);
            } else {
                line->send(tsr);
                inputs_stale = true;
                // A host line whose buffer has filled gets one chance to pass it on before it holds CTS low.
                if (!line->can_send()) feed_line();
            }
            tsr_free_at = tsr_done;
            tsr_full = false;
        }
    }

    void run_receiver(Time t) {
        if (loop()) {
            // The input pin is cut off: what the far end sends meanwhile is lost.
            while (line->receive(t) >= 0) {}
            inputs_stale = true;
            rx_busy = false;
            return;
        }
        if (line_quiet) return;
        for (;;) {
            if (rx_busy && rx_slot > t) return;
            // On a paced wire, and after bytes for the line itself, the next byte follows in the next slot;
            // an idle receiver, or a host line whose bytes wait at the host, takes one now.
            Time at = (rx_busy && (line->paced() || rx_line_bytes)) ? rx_slot : t;
            int b = line->receive(at);
            if (b == -1 && at < t) {
                at = t;
                b = line->receive(t);
            }
            inputs_stale = true; // a line may answer what it received (a telnet negotiation)
            if (b == -1) {
                rx_busy = false;
                rx_line_bytes = false;
                line_quiet = !line_events;
                return;
            }
            rx_line_bytes = b == LINE_BUSY;
            if (b >= 0) land(uint8_t(b), at);
            rx_busy = true;
            rx_slot = at + char_time();
        }
    }

    // The receiver on a host line: the next character is taken from the line once the last has ended,
    // and lands when both its slot and its stamp have come.
    void run_host_receiver(Time t) {
        for (;;) {
            if (rx_busy && rx_slot > t) return;
            if (!held) {
                if (line_quiet) {
                    rx_busy = false;
                    return;
                }
                size_t before = line->waiting();
                int b = line->receive(t);
                inputs_stale = true; // a line may answer what it received (a telnet negotiation)
                if (b == -1) {
                    rx_busy = false;
                    rx_line_bytes = false;
                    line_quiet = true;
                    feed.found_empty(t, rx_slot, char_time(), typing());
                    return;
                }
                size_t after = line->waiting();
                Time arrival = feed.arrival_of(before > after ? before - after : 0);
                held = true;
                held_byte = b;
                // An idle receiver takes an unstamped byte (a line that keeps no count) at once.
                held_at = (rx_busy || arrival) ? std::max(rx_slot, arrival) : t;
                if (!m.virtual_clock()) held_at = HostFeed::backlog_capped(held_at, m.clock().now(), char_time());
                feed.taken(held_at, arrival, rx_slot, char_time());
            }
            if (held_at > t) return;
            held = false;
            rx_line_bytes = held_byte == LINE_BUSY;
            if (held_byte >= 0) land(uint8_t(held_byte), held_at);
            rx_busy = true;
            rx_slot = held_at + char_time();
        }
    }

    void run_timeout(Time t) {
        if (!fifo || rx.count == 0) {
            cti = false;
            return;
        }
        if (!cti && t >= rx_activity + TIMEOUT_CHARS * char_time()) cti = true;
    }

    void schedule() {
        Time t = NEVER;
        if (tsr_full) t = std::min(t, tsr_done);
        if (!tsr_full && tx.count) t = std::min(t, load_time());
        // After bytes for the line itself the receiver looks again only now and then, and catches up.
        if (held && !loop()) t = std::min(t, held_at);
        else if (rx_busy && !loop())
            t = std::min(t, rx_line_bytes ? std::max(rx_slot, now + LINE_BYTES_LOOK) : rx_slot);
        if (look_pending) t = std::min(t, look_at);
        if (fifo && rx.count && !cti) t = std::min(t, rx_activity + TIMEOUT_CHARS * char_ns);
        own_due = t;
    }

    // Whether the next access before own_due finds nothing to catch up (the common case in advance()):
    // the port bus then answers the status reads itself. Worked out as every call into the model returns.
    // The model stands still until own_due exactly when
    //   - the line is quiet: it had nothing for the idle receiver, and (having no events of its own)
    //     gets nothing new before its host side runs again (line_quiet);
    //   - no byte taken from the line waits for its time (held);
    //   - the port is not in loop mode, where the transmitter feeds the receiver;
    //   - the modem inputs cannot have moved: the line has no events of its own and has not been called
    //     since it was last asked (inputs_may_have_moved()).
    // Every change of one of these, or of own_due, is followed by stand() before the model returns.
    void stand() { standing_until = (line_quiet && !held && !loop() && !inputs_may_have_moved()) ? own_due : 0; }
#ifndef NDEBUG
    // What stand() promised still holds at time t, and the model's own events agree that nothing is due.
    static bool sound(const UartCore &core, Time t) {
        const State &s = static_cast<const State &>(core);
        bool timeout_due = s.fifo && s.rx.count && !s.cti && t >= s.rx_activity + TIMEOUT_CHARS * s.char_ns;
        return s.line_quiet && !s.held && !s.loop() && !s.inputs_may_have_moved() && t < s.own_due &&
               !s.transmitter_due(t) && !timeout_due && !(s.look_pending && t >= s.look_at);
    }
#endif

    // True when the state may have moved (its next event is then to be worked out again).
    bool advance(Time t) {
        if (t < now) t = now;
        now = t;
        // Nothing is due before own_due (the transmitter, the receiver's slot, the time-out), a quiet line
        // has nothing for the idle receiver and the modem inputs have not moved: the common case of a
        // register access, which leaves the state as it stands (stand() worked it out as the last call
        // into the model returned, and nothing moves in between).
        if (t < standing_until) return false;
        catch_up(t);
        return true;
    }

    [[gnu::noinline]] void catch_up(Time t) {
        // The interrupt output was decided after every change of state: unless something moves here,
        // it stands as it is.
        bool moved = poll_modem();
        if (transmitter_due(t)) {
            run_transmitter(t);
            moved = true;
        }
        if (t >= look_at) look_pending = false;
        if (host_line()) {
            if (!line_quiet || held) {
                run_host_receiver(t);
                moved = true;
            }
        } else if (loop() || !line_quiet) {
            run_receiver(t);
            moved = true;
        }
        bool timed_out = cti;
        run_timeout(t);
        if (moved || cti != timed_out) update();
    }

    uint8_t read_rbr() {
        if (rx.count) rbr_last = rx.pop();
        cti = false;
        rx_activity = now;
        return rbr_last;
    }

    void write_thr(uint8_t v) {
        thri = false;
        if (!tsr_full && tx.count == 0) {
            tsr_free_at = std::max(tsr_free_at, now);
            transfer_at = now + tx_transfer_time();
            if (gathers()) {
                gathering = true;
                transfer_at = now + char_time();
            }
        }
        if (tx.count < capacity()) tx.push(v);
        else if (!fifo) tx.newest() = v;
        if (gathering && tx.count == capacity()) transfer_at = now;
        run_transmitter(now);
    }

    void write_fcr(uint8_t v) {
        if (model != UartModel::U16550A) return;
        bool enable = v & FCR_ENABLE;
        if (enable != fifo) {
            fifo = enable;
            rx.clear();
            tx.clear();
            gathering = false;
            cti = false;
            thri = true;
        }
        if (!enable) return; // the other bits take effect only with bit 0 set
        if (v & FCR_CLEAR_RX) {
            rx.clear();
            cti = false;
        }
        if (v & FCR_CLEAR_TX) {
            tx.clear();
            gathering = false;
            thri = true;
        }
        fcr_bits = v & (FCR_TRIGGER_MASK | FCR_DMA);
        rx_activity = now;
    }

    // True when the interrupt output may have changed with it: OUT2, loop mode or the modem inputs.
    bool write_mcr(uint8_t v) {
        uint8_t changed = uint8_t((v & MCR_MASK) ^ mcr);
        // Into or out of loop mode the inputs switch between the MCR's outputs and the line.
        if (changed & MCR_LOOP) inputs_stale = true;
        mcr = v & MCR_MASK;
        push_modem_control();
        bool moved = poll_modem();
        return moved || (changed & (MCR_OUT2 | MCR_LOOP));
    }
};

Uart::Uart(Machine &machine, UartModel model, uint16_t base, int irq, unsigned source)
    : s_(std::make_unique<State>(machine, model, base, irq, source)), core_(s_.get()) {
    s_->retime();
    s_->push_modem_control();
    s_->poll_modem();
}

Uart::~Uart() = default;

void Uart::end_burst(bool handler_returned) {
    State &s = *s_;
    if (!s.gathering) return;
    // A handler that turned the transmitter-empty interrupt off has no more to write: the FIFO goes on
    // gathering what the program writes next.
    if (handler_returned && !(s.ier & IER_ETBEI)) return;
    s.advance(s.m.now());
    if (!s.end_gathering()) return;
    s.update();
    s.schedule();
    s.stand();
    s.m.refresh_device(this);
}

void Uart::attach(Line *line) {
    State &s = *s_;
    s.line = line ? line : &s.nothing;
    s.line_events = s.line->has_own_events();
    s.inputs_stale = true;
    s.pushed = false;
    s.push_modem_control();
    s.rx_busy = false;
    s.rx_line_bytes = false;
    s.line_quiet = false;
    s.held = false;
    s.feed.reset();
    s.look_pending = false;
    s.poll_modem();
    s.update();
    s.schedule();
    s.stand();
    s.m.reschedule();
}

void Uart::preset(unsigned baud) {
    State &s = *s_;
    if (baud) s.divisor = uint16_t(std::clamp(UART_CLOCK_BAUD / baud, 1u, 65535u));
    s.lcr = 0x03; // 8 data bits, no parity, one stop bit
    s.ier = 0;
    s.thri = false;
    if (s.fifo) {
        s.fifo = false;
        s.rx.clear();
        s.tx.clear();
        s.cti = false;
    }
    s.fcr_bits = 0;
    s.write_mcr(MCR_DTR | MCR_RTS);
    s.update();
    s.retime();
    s.schedule();
    s.stand();
    s.m.reschedule();
}

void Uart::set_bursts(bool on) {
    s_->bursts = on;
    if (!on) end_burst(false);
}

UartModel Uart::model() const { return s_->model; }
uint16_t Uart::base() const { return s_->base; }
int Uart::irq() const { return s_->irq; }
bool Uart::irq_out() const { return s_->irq_level; }
Time Uart::char_time() const { return s_->char_time(); }

uint8_t Uart::io_read(uint16_t port) {
    State &s = *s_;
    // Most reads change nothing that the interrupt output or the next event depends on, which then stand
    // as they are.
    bool timing = s.advance(s.m.now());
    uint8_t v = 0xFF;
    bool changed = false;
    switch ((port - s.base) & 7) {
    case UART_RBR:
        changed = !s.dlab();
        timing |= changed;
        v = s.dlab() ? uint8_t(s.divisor) : s.read_rbr();
        break;
    case UART_IER: v = s.dlab() ? uint8_t(s.divisor >> 8) : s.ier; break;
    case UART_LSR:
        // The main flow looking at the LSR waits for the transmitter: what the FIFO gathered leaves now.
        // (A handler's look after it wrote its burst does not count: the handler's return decides.)
        if (s.gathering && s.m.interrupt_depth() == 0 && s.end_gathering()) {
            changed = true;
            timing = true;
        }
        s.read_status(UART_LSR, v, changed);
        break;
    case UART_IIR: s.read_status(UART_IIR, v, changed); break;
    case UART_MSR:
        // The inputs as the line has them now; a change of them is a change of the output too.
        changed = s.poll_modem();
        s.read_status(UART_MSR, v, changed);
        break;
    case UART_LCR: v = s.lcr; break;
    case UART_MCR: v = s.mcr; break;
    case UART_SCR: v = s.model == UartModel::U8250 ? 0xFF : s.scr; break;
    }
    if (changed) s.update();
    if (timing) s.schedule();
    s.stand();
    return v;
}

void Uart::io_write(uint16_t port, uint8_t value) {
    State &s = *s_;
    bool timing = s.advance(s.m.now());
    // What the write may change: the interrupt output, and the next event (the divisor and framing, the
    // transmitter, the FIFOs, loop mode).
    bool changed = true;
    switch ((port - s.base) & 7) {
    case UART_THR:
        if (s.dlab()) {
            s.divisor = uint16_t((s.divisor & 0xFF00) | value);
            s.retime();
            changed = false;
        } else {
            s.write_thr(value);
        }
        timing = true;
        break;
    case UART_IER:
        if (s.dlab()) {
            s.divisor = uint16_t((s.divisor & 0x00FF) | (value << 8));
            s.retime();
            changed = false;
            timing = true;
        } else {
            s.write_ier(value);
        }
        break;
    case UART_FCR:
        s.write_fcr(value);
        timing = true;
        break;
    case UART_LCR:
        s.lcr = value;
        s.retime();
        changed = false;
        timing = true;
        break;
    case UART_MCR: {
        bool was_loop = s.loop();
        changed = s.write_mcr(value);
        timing |= s.loop() != was_loop;
        break;
    }
    case UART_LSR:
    case UART_MSR: changed = false; break; // status registers: writes have no effect
    case UART_SCR:
        if (s.model != UartModel::U8250) s.scr = value;
        changed = false;
        break;
    }
    if (changed) s.update();
    if (timing) s.schedule();
    s.stand();
}

Time Uart::next_event() {
    State &s = *s_;
    Time t = s.own_due;
    if (!s.line_events) return t;
    Time line_event = s.line->next_event(s.now);
    if (line_event > s.now) {
        t = std::min(t, line_event);
    } else if (line_event != NEVER && !s.rx_busy && !s.loop() && s.stale_at != s.now) {
        // Something came due at the line since the idle receiver last asked (a byte put there at this
        // very moment): take it now. Asked once without result, the moment is not named again, so a
        // line that keeps naming the past cannot keep the machine spinning.
        t = std::min(t, s.now);
    }
    return t;
}

// Without events of the line's own, the next event is the model's own, kept up to date after every change.
const Time *Uart::next_event_at() const { return s_->line_events ? nullptr : &s_->own_due; }

void Uart::advance(Time now) {
    State &s = *s_;
    bool same_moment = now <= s.now;
    s.advance(now);
    if (same_moment && !s.rx_busy) s.stale_at = s.now;
    s.schedule();
    s.stand();
}

bool Uart::driven_from_outside() const { return s_->line_events; }

Time Uart::next_wake() {
    State &s = *s_;
    if (!s.host_line() || !s.typing()) return next_event();
    // While a caller types without pause the receiver's landings, interrupts and time-out are served
    // in order at their times when the machine wakes, a batch at a time: at the end of a pause in which
    // the host's input gathers, or when the bytes taken in run out.
    Time batch = s.feed.batch_at(s.held ? s.held_at : s.rx_slot, s.line->waiting(), s.char_time());
    // The receiver's own events wait for the batch (a host line's transmitter takes no time); the look
    // is never put in the past, where it would find nothing read.
    return std::max(batch, s.m.now() + 1);
}

void Uart::add_pollfds(std::vector<pollfd> &fds) {
    State &s = *s_;
    size_t first = fds.size();
    s.line->add_pollfds(fds);
    if (!s.host_line() || !s.typing()) return;
    // Meanwhile the host's input is not waited for: it is read as the batch's time comes.
    for (size_t i = first; i < fds.size(); ++i) fds[i].events = short(fds[i].events & ~POLLIN);
}

void Uart::host_io() {
    State &s = *s_;
    s.feed_line();
    // Room the host made on the line, or a hang-up, shows in the MSR at once (and interrupts); another
    // device's host I/O later in the same round may change the line as well, so the inputs are asked
    // again at the next look.
    if (s.poll_modem()) s.update();
    s.inputs_stale = true;
    // Bytes the host brought in are taken up now, in order with the model's other events as the
    // machine serves them; it is told, as this may come from outside its own rounds of host I/O.
    s.look_pending = true;
    s.look_at = s.m.now();
    s.schedule();
    s.stand();
    s.m.refresh_device(this);
}

} // namespace pc
