// The 8254 counters as functions of the input clock: each counter keeps the clock at which its count
// was loaded, and its OUT level and count at any later clock follow from the mode. Only OUT0 makes
// events (IRQ0's edges); everything else is computed when a port is read.
//
// Modes: 0 interrupt on terminal count (OUT low until the count has run down, then high), 1 hardware
// one-shot (gate-triggered, OUT low for the count), 2 rate generator (OUT low for one clock per
// period), 3 square wave (OUT high for the first half of the period, (N+1)/2 clocks for an odd N; the
// count runs down by two), 4 software strobe and 5 hardware strobe (OUT low for one clock when the
// count runs out). A count is loaded on the clock after it is written; in modes 2 and 3 a count written
// while the counter runs is loaded at the end of the current period. Counts 1 in modes 2 and 3 count
// as 2. Counters 0 and 1 have their gates tied high, counter 2's is port 61h bit 0 (modes 1, 2, 3 and
// 5 obey it; modes 0 and 4 count on while it is low).

#include "pc/timer.h"

#include <algorithm>

#include "pc/machine.h"

namespace pc {

namespace {

constexpr uint64_t NO_CHANGE = ~uint64_t(0);
constexpr uint32_t REFRESH_COUNT = 18;
constexpr uint32_t BEEP_COUNT = 1331; // 896 Hz, what the BIOS leaves in counter 2

uint16_t to_bcd(uint32_t v) {
    v %= 10000;
    return uint16_t((v / 1000) << 12 | (v / 100 % 10) << 8 | (v / 10 % 10) << 4 | (v % 10));
}

// Digits above 9 are taken at their face value.
uint32_t from_bcd(uint16_t v) {
    return ((v >> 12) & 15) * 1000u + ((v >> 8) & 15) * 100u + ((v >> 4) & 15) * 10u + (v & 15);
}

} // namespace

struct Timer::Counter {
    uint8_t mode = 0;
    uint8_t access = PIT_LOW_HIGH;
    bool bcd = false;
    bool gate = true;
    bool has_count = false; // a count was written since the control word
    bool running = false;   // the count is loaded (and, in modes 1 and 5, triggered)
    uint32_t n = 0;         // the count the counting element runs with: 1 to 65536 (10000 in BCD)
    uint64_t start = 0;     // the clock at which n was loaded
    bool null_count = false;
    // A count written while modes 2 and 3 run waits for the end of the period.
    bool change_pending = false;
    uint32_t next_n = 0;
    uint64_t change_at = 0;
    bool write_high = false; // low-then-high access: the next write is the high byte
    uint8_t low_byte = 0;
    bool read_high = false;
    bool count_latched = false;
    uint16_t latch = 0;
    bool status_latched = false;
    uint8_t status = 0;

    bool periodic() const { return mode == 2 || mode == 3; }
    bool gate_triggered() const { return mode == 1 || mode == 5; }
    static uint32_t high_clocks(uint32_t n) { return (n + 1) / 2; }
    uint32_t modulus() const { return bcd ? 10000 : 65536; }

    // The count and load clock in force at clock c: a pending change counts from its period's end.
    struct Run {
        uint64_t start;
        uint32_t n;
    };
    Run run_at(uint64_t c) const {
        if (change_pending && c >= change_at) return {change_at, next_n};
        return {start, n};
    }
    // Makes a pending change that has come due the counter's own (before a write changes it).
    void sync(uint64_t c) {
        Run r = run_at(c);
        start = r.start;
        n = r.n;
        if (change_pending && c >= change_at) change_pending = false;
    }

    void load(uint64_t c) {
        start = c + 1;
        running = true;
    }

    bool out(uint64_t c) const {
        Run r = run_at(c);
        if (!running || c < r.start) return mode != 0;
        uint64_t k = c - r.start;
        switch (mode) {
        case 0:
        case 1: return k >= r.n;
        case 2: return k % r.n != r.n - 1;
        case 3: return k % r.n < high_clocks(r.n);
        default: return k != r.n;
        }
    }

    // The first clock after c at which OUT changes, or NO_CHANGE.
    uint64_t next_change(uint64_t c) const {
        if (!running) return NO_CHANGE;
        Run r = run_at(c);
        uint64_t candidates[2] = {NO_CHANGE, NO_CHANGE};
        switch (mode) {
        case 0: candidates[0] = r.start + r.n; break;
        case 1:
            candidates[0] = r.start;
            candidates[1] = r.start + r.n;
            break;
        case 2:
        case 3: {
            // A pending change begins at a rising edge, which the old count makes as well.
            uint64_t fall = mode == 2 ? r.n - 1 : high_clocks(r.n);
            if (c < r.start) return r.start + fall;
            uint64_t p = (c - r.start) % r.n;
            return p < fall ? c + (fall - p) : c + (r.n - p);
        }
        default:
            candidates[0] = r.start + r.n;
            candidates[1] = r.start + r.n + 1;
            break;
        }
        for (uint64_t t : candidates)
            if (t != NO_CHANGE && t > c) return t;
        return NO_CHANGE;
    }

    // The first clock after c at which OUT rises, or NO_CHANGE.
    uint64_t next_rise(uint64_t c) const {
        for (int i = 0; i < 2 && c != NO_CHANGE; ++i) {
            c = next_change(c);
            if (c != NO_CHANGE && out(c)) return c;
        }
        return NO_CHANGE;
    }

    // The counting element's value at clock c, as the counter's port gives it.
    uint16_t value(uint64_t c) const {
        Run r = run_at(c);
        uint32_t v = r.n;
        if (running && c >= r.start) {
            uint64_t k = c - r.start;
            if (mode == 2) {
                v = uint32_t(r.n - k % r.n);
            } else if (mode == 3) {
                uint32_t p = uint32_t(k % r.n);
                uint32_t half = high_clocks(r.n);
                uint32_t top = r.n & ~1u; // an odd count runs from N-1
                v = p < half ? top - 2 * p : top - 2 * (p - half);
            } else {
                v = uint32_t((r.n + modulus() - k % modulus()) % modulus());
            }
        }
        return bcd ? to_bcd(v) : uint16_t(v);
    }

    void write_control(uint8_t v) {
        access = v & PIT_ACCESS_MASK;
        mode = (v & PIT_MODE_MASK) >> PIT_MODE_SHIFT;
        if (mode >= 6) mode = uint8_t(mode - 4); // 110 and 111 are modes 2 and 3
        bcd = v & PIT_BCD;
        has_count = running = change_pending = false;
        write_high = read_high = count_latched = status_latched = false;
        null_count = true;
    }

    void latch_count(uint64_t c) {
        if (count_latched) return; // a latched count stays until it has been read
        latch = value(c);
        count_latched = true;
    }

    void latch_status(uint64_t c) {
        if (status_latched) return;
        bool null = null_count && (!running || c < start || change_pending);
        null_count = null;
        status = uint8_t((out(c) ? PIT_STATUS_OUT : 0) | (null ? PIT_STATUS_NULL_COUNT : 0) | access |
                         (mode << PIT_MODE_SHIFT) | (bcd ? PIT_BCD : 0));
        status_latched = true;
    }

    void write_count(uint8_t v, uint64_t c) {
        sync(c);
        uint16_t raw;
        if (access == PIT_LOW) {
            raw = v;
        } else if (access == PIT_HIGH) {
            raw = uint16_t(v << 8);
        } else if (!write_high) {
            low_byte = v;
            write_high = true;
            return;
        } else {
            raw = uint16_t(low_byte | v << 8);
            write_high = false;
        }
        uint32_t count = bcd ? from_bcd(raw) : raw;
        if (count == 0) count = modulus();
        if (periodic()) count = std::max(count, 2u);
        has_count = true;
        null_count = true;
        if (periodic() && running) {
            if (!change_pending) change_at = start + ((c - start) / n + 1) * n;
            change_pending = true;
            next_n = count;
            return;
        }
        n = count;
        if (gate_triggered() || (periodic() && !gate)) {
            running = false; // waits for the gate
            return;
        }
        load(c);
    }

    uint8_t read(uint64_t c) {
        if (status_latched) {
            status_latched = false;
            return status;
        }
        uint16_t v = count_latched ? latch : value(c);
        bool high = access == PIT_HIGH;
        if (access == PIT_LOW_HIGH) {
            high = read_high;
            read_high = !read_high;
        }
        if (access != PIT_LOW_HIGH || high) count_latched = false; // the last byte of a latch
        return uint8_t(high ? v >> 8 : v);
    }

    void set_gate(bool g, uint64_t c) {
        sync(c);
        if (g == gate) return;
        gate = g;
        if (!has_count) return;
        if (g && (gate_triggered() || periodic())) {
            if (change_pending) n = next_n;
            change_pending = false;
            load(c);
        } else if (!g && periodic()) {
            running = false; // OUT high, counting stopped until the gate rises again
        }
    }
};

Timer::Timer(Machine &machine) : m_(machine), counters_(std::make_unique<Counter[]>(3)) { reset(); }

Timer::~Timer() = default;

void Timer::reset() {
    // Counter 0: mode 3, count 0; counter 1: mode 2, low byte only, count 18; counter 2: mode 3, the
    // beep's count, its gate off. All three as if loaded at clock 0.
    const uint8_t modes[3] = {3, 2, 3};
    const uint8_t access[3] = {PIT_LOW_HIGH, PIT_LOW, PIT_LOW_HIGH};
    const uint32_t counts[3] = {PIT_DIVISOR, REFRESH_COUNT, BEEP_COUNT};
    for (int i = 0; i < 3; ++i) {
        Counter &k = counters_[i];
        k = Counter{};
        k.write_control(uint8_t(access[i] | modes[i] << PIT_MODE_SHIFT));
        k.n = counts[i];
        k.has_count = true;
        k.null_count = false;
        k.start = 0;
        k.running = i != 2;
        k.gate = i != 2;
    }
    port_b_ = 0;
    // OUT0 is high from clock 0, but the 8259 is taken to have seen that edge before the program ran:
    // the first request is the rise that ends the first period.
    out0_ = false;
    served_ = 0;
    rises_ = 0;
}

Time Timer::clock_time(uint64_t c) {
    unsigned __int128 ns = (unsigned __int128)c * NS_PER_SECOND;
    return Time((ns + PIT_HZ - 1) / PIT_HZ);
}

uint64_t Timer::clock_at(Time t) { return uint64_t((unsigned __int128)t * PIT_HZ / NS_PER_SECOND); }

Time Timer::tick_time(uint64_t n) { return clock_time(n * PIT_DIVISOR); }

Time Timer::next_event() {
    uint64_t c = counters_[0].next_change(served_);
    return c == NO_CHANGE ? NEVER : clock_time(c);
}

Time Timer::next_wake() {
    uint64_t c = counters_[0].next_rise(served_);
    return c == NO_CHANGE ? NEVER : clock_time(c);
}

void Timer::follow_out0(uint64_t c) {
    bool level = counters_[0].out(c);
    if (level == out0_) return;
    out0_ = level;
    if (level) ++rises_;
    m_.pic.set_level(0, 0, level);
}

void Timer::advance(Time now) {
    uint64_t c = clock_at(now);
    // Each edge at its own clock: a pulse the machine looks at late still rises and falls.
    for (;;) {
        uint64_t next = counters_[0].next_change(served_);
        if (next == NO_CHANGE || next > c) break;
        served_ = next;
        follow_out0(next);
    }
    if (c > served_) served_ = c;
}

bool Timer::steady_through(uint64_t end) const {
    const Counter &k = counters_[0];
    return k.periodic() && k.running && k.gate && !(k.change_pending && k.change_at <= end);
}

uint64_t Timer::rises_through(uint64_t c) const {
    const Counter &k = counters_[0];
    return c < k.start ? 0 : (c - k.start) / k.n;
}

Timer::TickRun Timer::ticks_by(Time by, uint64_t most) const {
    TickRun run;
    const uint64_t end = clock_at(by);
    if (end <= served_) return run;
    if (steady_through(end)) {
        uint64_t done = rises_through(served_);
        run.ticks = std::min(rises_through(end) - done, most);
        if (run.ticks) run.last_rise = clock_time(counters_[0].start + (done + run.ticks) * counters_[0].n);
        return run;
    }
    uint64_t c = served_, last = 0;
    bool level = out0_;
    while (run.ticks < most) {
        uint64_t next = counters_[0].next_change(c);
        if (next == NO_CHANGE || next > end) break;
        c = next;
        bool l = counters_[0].out(c);
        if (l == level) continue;
        level = l;
        if (level) {
            ++run.ticks;
            last = c;
        }
    }
    if (run.ticks) run.last_rise = clock_time(last);
    return run;
}

Time Timer::nth_rise(uint64_t n) const {
    const Counter &k = counters_[0];
    if (n == 0) return NEVER;
    uint64_t at = k.start + (rises_through(served_) + n) * k.n;
    if (steady_through(at)) return clock_time(at);
    uint64_t c = served_;
    bool level = out0_;
    for (;;) {
        uint64_t next = counters_[0].next_change(c);
        if (next == NO_CHANGE) return NEVER;
        c = next;
        bool l = counters_[0].out(c);
        if (l == level) continue;
        level = l;
        if (level && --n == 0) return clock_time(c);
    }
}

void Timer::pass_ticks(uint64_t n) {
    if (n == 0) return;
    const Counter &k = counters_[0];
    uint64_t target = k.start + (rises_through(served_) + n) * k.n;
    if (steady_through(target)) {
        // Every edge up to the nth rise at once: the falls between took nothing back (no request was
        // latched) and the line stands high after the last rise, as it would one edge at a time.
        served_ = target;
        out0_ = true;
        rises_ += n;
        m_.pic.raise_taken(0, 0);
        return;
    }
    while (n) {
        uint64_t next = counters_[0].next_change(served_);
        if (next == NO_CHANGE) break;
        served_ = next;
        bool level = counters_[0].out(next);
        if (level == out0_) continue;
        out0_ = level;
        if (level) {
            ++rises_;
            m_.pic.raise_taken(0, 0);
            --n;
        } else {
            m_.pic.set_level(0, 0, false);
        }
    }
}

uint8_t Timer::io_read(uint16_t port) {
    advance(m_.now());
    uint64_t c = served_;
    if (port == PORT_B) {
        uint8_t v = port_b_ & PORT_B_WRITABLE;
        Counter &refresh = counters_[1];
        if (refresh.periodic() && refresh.running && c >= refresh.start && ((c - refresh.start) / refresh.n) & 1)
            v |= PORT_B_REFRESH;
        if (counters_[2].out(c)) v |= PORT_B_OUT2;
        return v;
    }
    if (port == PIT_CONTROL) return 0xFF; // the control word cannot be read
    return counters_[port - PIT_COUNTER0].read(c);
}

void Timer::io_write(uint16_t port, uint8_t value) {
    advance(m_.now());
    uint64_t c = served_;
    if (port == PORT_B) {
        bool was_sounding = (port_b_ & (PORT_B_GATE2 | PORT_B_SPEAKER)) == (PORT_B_GATE2 | PORT_B_SPEAKER);
        port_b_ = value;
        counters_[2].set_gate(value & PORT_B_GATE2, c);
        bool sounding = (value & (PORT_B_GATE2 | PORT_B_SPEAKER)) == (PORT_B_GATE2 | PORT_B_SPEAKER);
        // The speaker sounds when its tone starts: the console gives it as the terminal's bell.
        if (sounding && !was_sounding && counters_[2].mode == 3 && counters_[2].running)
            if (Console *console = m_.console()) console->bell();
        return;
    }
    if (port == PIT_CONTROL) {
        if ((value & PIT_READ_BACK) == PIT_READ_BACK) {
            for (int i = 0; i < 3; ++i) {
                if (!(value & (2u << i))) continue;
                if (!(value & PIT_RB_NO_COUNT)) counters_[i].latch_count(c);
                if (!(value & PIT_RB_NO_STATUS)) counters_[i].latch_status(c);
            }
            return;
        }
        Counter &k = counters_[value >> PIT_SELECT_SHIFT];
        if ((value & PIT_ACCESS_MASK) == PIT_LATCH) k.latch_count(c);
        else k.write_control(value);
    } else {
        counters_[port - PIT_COUNTER0].write_count(value, c);
    }
    follow_out0(c);
}

} // namespace pc
