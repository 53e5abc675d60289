// The receive ring and the transmit queue as the main flow sees them: queueing output, taking input,
// waiting for room and for the queue to drain.
//
// The interrupt handler moves the same counters, so the main flow changes them with interrupts
// disabled and restores the interrupt state it had.

#include "door/caller/caller.h"
#include "door/interrupts.h"
#include "door/io/input.h"
#include "door/lifecycle/flags.h"
#include "door/serial/serial.h"
#include "door/serial/uart_regs.h"

int16_t com_abort_request = 0;
int16_t com_abort_enable = 0;

namespace {

constexpr uint16_t TX_LAST = TX_QUEUE_SIZE - 1;
constexpr unsigned ROOM_POLL_MS = 200;
constexpr uint16_t ROOM_POLLS_WHEN_EMPTY = 200;
constexpr unsigned DRAIN_TICK_MS = 55;
// While the transmitter runs, the wait for the queue to run empty looks again after this pause.
constexpr unsigned RUNNING_LOOK_MS = 1;
// While the caller's XOFF holds the output, the wait for room looks again after this pause.
constexpr unsigned HOLD_LOOK_MS = 10;
// A byte's time at the fastest rate a PC's UART is set to (115200 baud, 10 bits), in microseconds, a
// tenth of them: a queue that runs empty sooner than its bytes take at that rate went out on a line
// faster than any port's (a host connection), not at a modem's pace.
constexpr uint32_t FASTEST_CHAR_TENTHS_US = 868;
// Only a queue of at least this many bytes tells a fast line from a modem's buffer taking a few.
constexpr uint16_t FAST_LINE_PROOF = 1024;

int16_t sending_allowed() { return !caller_info.local_mode && com_port.active; }

// Whether the queue refuses the next byte. It fills linearly: the store position wraps from its last
// place only once the send position is there too, that is once everything stored has been sent. Once
// wrapped, the store position comes round behind a send position still standing at the last place (a
// transmitter held by CTS): the queue is then full by its count, and a store there would overwrite the
// oldest bytes not yet sent.
bool queue_refuses() {
    return (com_port.tx_head == TX_LAST && com_port.tx_tail != TX_LAST) || com_port.tx_count >= TX_LAST;
}

void carrier_gone_while_waiting() {
    cts_low = 1;
    call_ending = 1;
    carrier_lost = 1;
}

// One look of a wait for the transmitter: a transmitter left standing with bytes queued is started, the
// pause passes, and the input is polled once, which keeps the sysop's hot keys alive (the key itself is
// not wanted here). False when the call is ending (F8, Ctrl-C, the carrier, the keyboard timeout).
bool look_again(unsigned pause_ms) {
    com_keep_transmitting();
    pc_delay(pause_ms);
    door_getkey();
    return call_ending == 0;
}

// The queue's count as the pause began.
uint16_t room_wait_count = 0;

int16_t queue_ran_empty(uint32_t us) {
    if (call_ending) return 1;
    if (com_port.tx_count != 0 || com_port.tx_running) return 0;
    if (com_port.line_fast) return 1;
    if (room_wait_count >= FAST_LINE_PROOF && uint64_t(us) * 10 < uint64_t(room_wait_count) * FASTEST_CHAR_TENTHS_US)
        com_port.line_fast = 1;
    return com_port.line_fast;
}

// The pause between looks for room: on a line that carries bytes faster than the port's rate it ends
// as soon as the transmitter has let the queue run empty; on a modem line it lasts its whole time.
bool pause_for_room() {
    com_keep_transmitting();
    room_wait_count = com_port.tx_count;
    pc_delay_until(ROOM_POLL_MS, queue_ran_empty);
    door_getkey();
    return call_ending == 0;
}

// Waits until the queue can take the byte it refused, polling at most polls times while the store
// position is stuck at the end. False ends the sending.
bool wait_for_room(int32_t polls) {
    bool stuck = true;
    while (stuck) {
        if (call_ending) return false;
        if (!queue_refuses() || com_output_aborted()) {
            stuck = false;
            break;
        }
        // Output held by the caller's XOFF makes no room until the caller lets go, however long it takes:
        // the wait goes on looking without counting down, and ends with the call (the keyboard timeout,
        // when the caller sends nothing at all).
        if (com_port.xoff_received) {
            if (!look_again(HOLD_LOOK_MS)) return false;
            continue;
        }
        if (!pause_for_room()) return false;
        if (--polls <= 0) break;
    }
    if (stuck && com_line_status() == 3) {
        carrier_gone_while_waiting();
        return false;
    }

    com_port.tx_overflows = 0;
    call_ending = 0;
    cts_low = 0;
    carrier_lost = 0;
    if (com_output_aborted()) return false;

    // The queue only fills linearly: wait until the transmitter has let it run empty. A transmitter held
    // by CTS stays marked running; the pause between looks keeps the wait from burning the CPU, and the
    // keyboard timeout ends it, as the sysop's keys do.
    for (;;) {
        if (keyboard_timeout) return false;
        if (com_line_status() == 3) {
            carrier_gone_while_waiting();
            return false;
        }
        if (!com_port.tx_running || com_abort_request) return true;
        if (!look_again(RUNNING_LOOK_MS)) return false;
    }
}

} // namespace

void door_abort_enable() { com_abort_enable = 1; }

void door_abort_disable() {
    com_abort_enable = 0;
    com_abort_request = 0;
}

int16_t com_output_aborted() { return (com_abort_enable == 1 && com_abort_request == 1) ? 1 : 0; }

int16_t com_rx_count() { return int16_t(com_port.rx_count); }

int16_t com_tx_count() { return int16_t(com_port.tx_count); }

int16_t com_tx_free() {
    if (!com_port.active) return 0;
    uint16_t count;
    {
        interrupts_off held;
        count = com_port.tx_count;
    }
    // A priority byte may take the one place the queue keeps free.
    return count >= TX_LAST ? 0 : int16_t(TX_LAST - count);
}

void com_purge_input() {
    interrupts_off held;
    com_port.rx_head = 0;
    com_port.rx_tail = 0;
    com_port.rx_count = 0;
}

void com_purge_output() {
    interrupts_off held;
    com_port.tx_count = 0;
    com_port.tx_head = 0;
    com_port.tx_tail = 0;
    com_port.tx_running = 0;
}

int16_t com_getc() {
    uint16_t count;
    {
        interrupts_off held;
        count = com_port.rx_count;
    }
    if (count == 0) return 0;

    uint8_t b;
    {
        interrupts_off held;
        b = com_port.rx_buf[com_port.rx_tail];
        com_port.rx_tail = uint16_t((com_port.rx_tail + 1) % RX_RING_SIZE);
        --com_port.rx_count;
    }

    if (com_port.xoff_sent == 1 && com_port.rx_count <= RX_XON_MARK) {
        com_port.xoff_sent = 0;
        interrupts_off held;
        com_send_priority(XON);
    }
    return b;
}

void com_enqueue(uint8_t b) {
    if (queue_refuses()) {
        ++com_port.tx_overflows;
        return;
    }
    {
        interrupts_off held;
        com_port.tx_buf[com_port.tx_head] = b;
        com_port.tx_head = uint16_t((com_port.tx_head + 1) % TX_QUEUE_SIZE);
        ++com_port.tx_count;
    }

    // Start the transmitter: with an empty THR the IER rewrite raises a transmitter-empty interrupt.
    if (com_port.dtr_on == 1 || !(pc_in(port(UART_IER)) & IER_ETBEI)) com_start_transmitter();
}

void com_send_priority(uint8_t b) {
    if (com_port.tx_count >= TX_QUEUE_SIZE) {
        // Every place is taken, the last by a flow-control byte not yet sent: this one replaces it (an
        // XON after an XOFF that never went out, or the same byte again).
        com_port.tx_buf[com_port.tx_tail] = b;
    } else {
        com_port.tx_tail = uint16_t((com_port.tx_tail + TX_QUEUE_SIZE - 1) % TX_QUEUE_SIZE);
        com_port.tx_buf[com_port.tx_tail] = b;
        ++com_port.tx_count;
    }
    if (com_port.tx_running == 0) {
        com_port.tx_running = 1;
        com_tx_service();
        // Interrupts are off: the wait is bounded by the burst just written, whatever the line does.
        com_wait_lsr(LSR_THRE, uint32_t(com_port.tx_burst + 1) * LSR_READS_PER_CHAR);
        com_port.tx_running = 0;
    }
}

void com_putc(uint8_t c) {
    if (!sending_allowed()) return;
    if (com_tx_free() == 0) return;
    com_enqueue(c);
}

void com_puts(const char *s) {
    if (sending_allowed() && s) {
        bool go_on = true;
        if (com_tx_free() == 0) go_on = wait_for_room(com_port.tx_count);
        while (go_on) {
            if (com_output_aborted() || *s == 0) break;
            // A refusal is this byte's own: a count left over from an earlier refusal must not make a
            // byte that was taken count as refused, or it would be sent twice.
            uint16_t before = com_port.tx_overflows;
            com_enqueue(uint8_t(*s));
            if (com_port.tx_overflows == before) {
                ++s;
                continue;
            }
            uint16_t pending = uint16_t(com_tx_count());
            go_on = wait_for_room(pending ? pending : ROOM_POLLS_WHEN_EMPTY);
        }
        // The call was ended in a wait for room while the caller held the queue (its XOFF, or its modem's
        // CTS): what is queued is given up, so that the farewell still finds room and goes out as soon as
        // the caller lets go, or is given up itself within the drain's bound of its few bytes. (After a
        // carrier loss or the keyboard timeout the queue is left as it is.)
        bool sent_back = call_ending && !carrier_lost && !keyboard_timeout;
        if (!go_on && sent_back && (com_port.xoff_received || (com_line_status() & 1))) com_purge_output();
    }
    com_abort_request = com_output_aborted();
}

namespace {

enum drain_end { DRAIN_DONE, DRAIN_MOVED, DRAIN_GAVE_UP };

// One pass of the drain: up to drain_wait waits of 55 ms for a byte to leave the queue. seen takes the
// count when one did.
enum pass_end { PASS_CALL_ENDING, PASS_EMPTY, PASS_MOVED, PASS_STUCK };

// A wait of the drain on a line proved faster than any port's rate ends once the queue is empty: the
// transmitter carries a queue away in far less than a wait there.
int16_t drained_on_fast_line(uint32_t) {
    return com_port.line_fast && (com_port.tx_count == 0 || call_ending);
}

pass_end drain_pass(uint16_t &seen) {
    ++com_port.drain_passes;
    uint16_t at_start = com_port.tx_count;
    for (uint16_t i = 0; i < com_port.drain_wait; ++i) {
        pc_delay_until(DRAIN_TICK_MS, drained_on_fast_line);
        door_getkey();
        if (call_ending == 1) return PASS_CALL_ENDING;
        if (com_port.tx_count == 0) return PASS_EMPTY;
        if (com_port.tx_count < at_start) {
            seen = com_port.tx_count;
            com_port.drain_passes = 0;
            return PASS_MOVED;
        }
    }
    return PASS_STUCK;
}

// Passes until the queue is empty and the THR with it, a byte leaves, or a whole pass goes by without
// one. at_thr: the queue was found empty, and the THR is looked at first.
drain_end drain_passes_until_empty(uint16_t &seen, bool at_thr) {
    for (;;) {
        if (at_thr && (pc_in(port(UART_LSR)) & LSR_THRE)) return DRAIN_DONE;
        at_thr = true;
        door_getkey();
        if (com_port.tx_count == 0) continue;
        switch (drain_pass(seen)) {
        case PASS_CALL_ENDING: return DRAIN_DONE;
        case PASS_EMPTY: continue;
        case PASS_MOVED: return DRAIN_MOVED;
        case PASS_STUCK: return DRAIN_GAVE_UP;
        }
    }
}

} // namespace

// Waits until the queue and the THR are empty. Progress is a byte leaving the queue: the drain goes on
// for as long as bytes leave, however slowly, and gives up (cts_low 1) after a whole pass of drain_wait
// waits of 55 ms in which not one did.
void com_drain() {
    drain_end end = DRAIN_DONE;
    com_port.drain_passes = 0;
    // The queue's count when a byte was last seen leaving; above any count at the start, so that a
    // transmitter found running with CTS set counts as working.
    uint16_t seen = TX_QUEUE_SIZE;
    // After a byte left during a pass, the carrier is not looked at again before the next poll.
    bool look_at_carrier = true;
    for (;;) {
        if (look_at_carrier && com_port.carrier_watch == 1 && carrier_lost == 1) break;
        door_getkey();
        if (call_ending == 1) break;
        // A running transmitter that sent a byte since the last look needs no pass.
        if (com_port.tx_running) {
            if (com_port.tx_count == 0) {
                end = drain_passes_until_empty(seen, true);
            } else if ((com_read_msr() & MSR_CTS) && com_port.tx_count < seen) {
                seen = com_port.tx_count;
                com_port.drain_passes = 0;
                look_at_carrier = true;
                continue;
            } else {
                end = drain_passes_until_empty(seen, false);
            }
        } else {
            end = drain_passes_until_empty(seen, false);
        }
        if (end != DRAIN_MOVED) break;
        look_at_carrier = false;
    }
    cts_low = end == DRAIN_GAVE_UP ? 1 : 0;
}
