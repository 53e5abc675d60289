// The machine core as a program sees it: the port bus, the interrupt flag, vectors, interrupt delivery
// through the 8259, the timer, time and the heap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kit/harness.h"
#include "pc/machine.h"

using namespace harness;

namespace {

std::vector<int> g_log;
pc_vector g_saved08;

void log_irq0(pc_regs &r) {
    g_log.push_back(0);
    g_saved08(r); // pass on to the BIOS, which sends the EOI
}

void flag_checking_handler(pc_regs &r) { r.ax = pc::Machine::current().interrupts_enabled() ? 1 : 0; }

pc::MachineConfig config_with_memory(size_t bytes) {
    pc::MachineConfig c;
    c.memory_limit = bytes;
    return c;
}

} // namespace

TEST(Machine, UnmappedPortsReadFF) {
    pc::Machine m;
    EXPECT_EQ(pc_in(0x300), 0xFF);
    pc_out(0x300, 0x12); // goes nowhere
    EXPECT_EQ(pc_in(0x300), 0xFF);
}

TEST(Machine, InterruptFlagSavedAndRestoredAcrossSoftwareInterrupts) {
    pc::Machine m;
    m.set_vector(0x60, flag_checking_handler);
    pc_regs r;
    pc_int(0x60, r);
    EXPECT_EQ(r.ax, 0) << "a handler is entered with IF clear";
    EXPECT_TRUE(m.interrupts_enabled()) << "the caller's IF comes back";
    pc_cli();
    uint16_t f = pc_save_flags();
    EXPECT_EQ(f & PC_IF, 0);
    pc_int(0x60, r);
    EXPECT_FALSE(m.interrupts_enabled());
    pc_sti();
    EXPECT_EQ(pc_save_flags() & PC_IF, PC_IF);
    pc_restore_flags(f);
    EXPECT_FALSE(m.interrupts_enabled());
    pc_sti();
}

TEST(Machine, TimerTicksAtEighteenPointTwoHertzThroughTheBios) {
    pc::Machine m;
    uint32_t before = m.keyboard.tick_count;
    pc_delay(10000);
    uint32_t ticks = m.keyboard.tick_count - before;
    EXPECT_GE(ticks, 181u);
    EXPECT_LE(ticks, 183u);
    EXPECT_EQ(m.pic.isr(), 0) << "the BIOS ends every tick's interrupt";
}

TEST(Machine, InterruptsWaitWhileTheFlagIsClear) {
    pc::Machine m;
    g_log.clear();
    g_saved08 = m.vector(0x08);
    m.set_vector(0x08, log_irq0);
    pc_cli();
    pc_delay(500); // many periods pass; one request stays latched
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(m.pic.irr() & 1, 1);
    pc_sti();
    EXPECT_EQ(g_log.size(), 1u) << "the latched tick is delivered at once, the missed ones are lost";
    pc_delay(100);
    EXPECT_GE(g_log.size(), 2u);
    m.set_vector(0x08, g_saved08);
}

int16_t third_tick(uint32_t) { return g_log.size() >= 3 ? 1 : 0; }
std::vector<uint32_t> g_asked;
int16_t never(uint32_t us) {
    g_asked.push_back(us);
    return 0;
}

// A wait that may end early is asked after each interrupt, and ends at the one that satisfies it; without
// that it lasts its whole time, asked once as it begins and once per interrupt.
TEST(Machine, AWaitEndsAtTheInterruptThatSatisfiesIt) {
    pc::Machine m;
    g_log.clear();
    g_saved08 = m.vector(0x08);
    m.set_vector(0x08, log_irq0);
    pc::Time t0 = m.now();
    EXPECT_TRUE(m.delay(ms(1000), third_tick));
    EXPECT_EQ(g_log.size(), 3u);
    EXPECT_LT(m.now() - t0, ms(3 * 55 + 1)) << "ended at the third tick";
    EXPECT_GE(m.now() - t0, ms(2 * 54));

    g_log.clear();
    g_asked.clear();
    t0 = m.now();
    EXPECT_FALSE(m.delay(ms(200), never));
    EXPECT_GE(m.now() - t0, ms(200));
    ASSERT_EQ(g_asked.size(), g_log.size() + 1);
    EXPECT_EQ(g_asked.front(), 0u);
    EXPECT_GT(g_asked.back(), 100000u) << "microseconds since the wait began";
    m.set_vector(0x08, g_saved08);
}

TEST(Machine, VirtualTimeMovesOnlyWhenTheProgramWaits) {
    pc::MachineConfig c;
    c.start = {1999, 12, 31, 23, 59, 58, 0, 5};
    pc::Machine m(c);
    pc::Time t0 = m.now();
    pc_regs r;
    for (int i = 0; i < 100; ++i) pc_int(0x60, r); // software interrupts cost nothing
    EXPECT_EQ(m.now(), t0);
    pc_delay(3000);
    EXPECT_GE(m.now() - t0, seconds(3));
    pc::DateTime d = m.local_time();
    EXPECT_EQ(d.year, 2000);
    EXPECT_EQ(d.month, 1);
    EXPECT_EQ(d.day, 1);
    EXPECT_EQ(d.second, 1);
}

TEST(Machine, IdlePollJumpsToTheNextEvent) {
    pc::Machine m;
    pc::Time t0 = m.now();
    m.idle();
    EXPECT_GE(m.now(), pc::Timer::tick_time(1));
    EXPECT_LT(m.now(), pc::Timer::tick_time(1) + ms(1)) << "only the tick's handler ran after the jump";
    EXPECT_GT(m.now(), t0);
}

TEST(Machine, TimeLimitStopsAProgramThatWaitsTooLong) {
    pc::Machine m;
    m.set_time_limit(seconds(2));
    EXPECT_THROW(pc_delay(5000), pc::TimeLimitExceeded);
}

TEST(Machine, HeapRefusesBlocksBeyondItsLimit) {
    pc::Machine m(config_with_memory(4096));
    void *a = pc_alloc(3000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(pc_alloc(2000), nullptr);
    pc_release(a);
    void *b = pc_alloc(4096);
    EXPECT_NE(b, nullptr);
    pc_release(b);
    EXPECT_EQ(m.heap_used(), 0u);
}

// The 8259 on its own, through its ports, as a driver programs it.

TEST(Pic, LatchesRisingEdgesEvenWhileMasked) {
    pc::Pic pic;
    pic.reset();
    pic.io_write(pc::PIC_DATA, 0x10); // IRQ4 masked
    pic.set_level(4, 0, true);
    EXPECT_EQ(pic.irr(), 0x10);
    EXPECT_EQ(pic.pending(), -1);
    pic.io_write(pc::PIC_DATA, 0x00);
    EXPECT_EQ(pic.pending(), 4) << "unmasking delivers the latched request";
    EXPECT_EQ(pic.acknowledge(), 0x0C);
    EXPECT_EQ(pic.isr(), 0x10);
    EXPECT_EQ(pic.irr(), 0x00);
}

TEST(Pic, ALineThatStaysHighMakesNoSecondRequest) {
    pc::Pic pic;
    pic.reset();
    pic.set_level(4, 0, true);
    pic.acknowledge();
    pic.io_write(pc::PIC_COMMAND, pc::PIC_EOI);
    pic.set_level(4, 0, true); // still high: no edge
    EXPECT_EQ(pic.pending(), -1);
    pic.set_level(4, 0, false);
    pic.set_level(4, 0, true);
    EXPECT_EQ(pic.pending(), 4) << "a fresh edge after the line fell";
}

TEST(Pic, FixedPriorityAndNestingByPriority) {
    pc::Pic pic;
    pic.reset();
    pic.set_level(4, 0, true);
    pic.set_level(3, 0, true);
    EXPECT_EQ(pic.acknowledge(), 0x0B) << "IRQ3 outranks IRQ4";
    EXPECT_EQ(pic.pending(), -1) << "IRQ4 waits while IRQ3 is in service";
    pic.set_level(0, 0, true);
    EXPECT_EQ(pic.pending(), 0) << "the timer nests inside IRQ3";
    EXPECT_EQ(pic.acknowledge(), 0x08);
    pic.io_write(pc::PIC_COMMAND, pc::PIC_EOI); // ends IRQ0, the highest in service
    EXPECT_EQ(pic.isr(), 0x08);
    pic.io_write(pc::PIC_COMMAND, pc::PIC_EOI);
    EXPECT_EQ(pic.isr(), 0x00);
    EXPECT_EQ(pic.pending(), 4);
    pic.acknowledge();
    pic.io_write(pc::PIC_COMMAND, pc::PIC_EOI);
    pic.io_write(pc::PIC_COMMAND, pc::PIC_EOI); // with nothing in service: ignored
    EXPECT_EQ(pic.isr(), 0x00);
}

TEST(Pic, SharedLineIsHighWhileAnySourceIs) {
    pc::Pic pic;
    pic.reset();
    pic.set_level(4, 0, true);
    pic.acknowledge();
    pic.io_write(pc::PIC_COMMAND, pc::PIC_EOI);
    pic.set_level(4, 1, true); // COM3 on the same wire: no edge while COM1 holds it high
    EXPECT_EQ(pic.pending(), -1);
    pic.set_level(4, 0, false);
    EXPECT_TRUE(pic.line(4));
}

TEST(Pic, ImrReadsBackAndOcw3SelectsIsr) {
    pc::Machine m;
    pc_out(0x21, 0xA5);
    EXPECT_EQ(pc_in(0x21), 0xA5);
    m.pic.set_level(5, 0, true);
    pc_out(0x20, pc::PIC_OCW3_READ_IRR);
    EXPECT_EQ(pc_in(0x20) & 0x20, 0x20);
    pc_out(0x20, pc::PIC_OCW3_READ_ISR);
    EXPECT_EQ(pc_in(0x20), 0x00);
}

namespace {

// A console with a page held back for its redraw interval until `due`. It notes the machine's clock each
// time the machine asks when it would next wake for it: that is the moment the machine decides how long
// to sleep.
struct HeldPageConsole : pc::Console {
    const pc::Machine *machine = nullptr;
    pc::Time due = 0;
    bool held = true;
    pc::Time deciding_at = 0; // the clock as the machine last chose its sleep
    int shown_before_sleep = 0, shown_at_wake = 0;
    pc::Time shown_deciding_at = 0; // for a page shown before a sleep: when that sleep was chosen
    pc::Time woke_at = 0;           // for a page shown at a wake: the clock at that wake
    pc::Time next_event() override { return held ? due : pc::NEVER; }
    pc::Time next_wake() override {
        deciding_at = machine->now();
        return next_event();
    }
    void advance(pc::Time now) override {
        if (held && now >= due) {
            held = false;
            ++shown_at_wake;
            woke_at = now;
        }
    }
    bool show_held_page() override {
        if (!held) return false;
        held = false;
        ++shown_before_sleep;
        shown_deciding_at = deciding_at;
        return true;
    }
};

} // namespace

// On the real clock, a machine going to sleep with nothing due before the console's held page shows the
// page first rather than waking for it; while something else ends each sleep sooner, the page waits.
// The host decides when a sleep really ends: a run in which a sleep due to end before the page overran
// it says nothing about the rule and is run again.
TEST(Machine, AHeldPageGoesOutBeforeASleepThatOnlyItWouldEnd) {
    const pc::Time due = 150 * pc::NS_PER_MS;
    for (pc::Time idle_sleep : {400 * pc::NS_PER_MS, 20 * pc::NS_PER_MS}) {
        SCOPED_TRACE(testing::Message() << "idle sleep " << idle_sleep / pc::NS_PER_MS << " ms");
        bool judged = false;
        for (int attempt = 0; attempt < 5 && !judged; ++attempt) {
            pc::MachineConfig c;
            c.virtual_clock = false;
            c.idle_sleep = idle_sleep; // the sleep's end at the latest, as another device's event would be
            pc::Machine m(c);
            HeldPageConsole console;
            console.machine = &m;
            console.due = m.now() + due;
            m.set_console(&console);
            int sleeps = 0;
            while (console.held && sleeps < 100) {
                m.idle();
                ++sleeps;
            }
            m.set_console(nullptr);
            ASSERT_FALSE(console.held) << "the page was never shown in " << sleeps << " sleeps";
            if (console.shown_at_wake) {
                // Shown at a wake: right only if the sleep before it had been chosen to end before the
                // page was due, so that the host overran it.
                pc::Time chosen_end = console.deciding_at + idle_sleep;
                ASSERT_LT(chosen_end, console.due)
                    << "the page waited for a wake-up " << (console.woke_at - console.due) / 1000
                    << " us after it was due, from a sleep chosen to end " << (chosen_end - console.due) / 1000
                    << " us after it";
                continue; // the host was late: the rule was not put to the test
            }
            judged = true;
            // Shown before a sleep: only the one the page alone would have ended.
            EXPECT_GE(console.shown_deciding_at + idle_sleep, console.due)
                << "the page went out " << (console.due - console.shown_deciding_at) / 1000
                << " us before it was due, ahead of a sleep that would have ended "
                << (console.due - console.shown_deciding_at - idle_sleep) / 1000 << " us before it";
            if (idle_sleep > due) {
                EXPECT_EQ(sleeps, 1);
            }
        }
        EXPECT_TRUE(judged) << "every run's sleeps overran the page's time on this host";
    }
}

namespace {

// A device whose next event never moves on, however often it is served.
struct StuckDevice : pc::TimedDevice {
    pc::Time at = 0;
    long served = 0;
    pc::Time next_event() override { return at; }
    void advance(pc::Time) override { ++served; }
};

void serve_a_stuck_device_twice() {
    pc::Machine m;
    StuckDevice stuck;
    stuck.at = m.now();
    m.add_device(&stuck);
    m.interrupt_point();
    m.interrupt_point();
    m.remove_device(&stuck);
    // The looks stopped at their cap, and the machine went on.
    if (stuck.served < 2 * 100000 || stuck.served > 2 * 100000 + 2) std::abort();
}

} // namespace

// The cap on the events served in one look does not go unseen: once, on standard error, and in a debug
// build as an assertion at the place.
TEST(Machine, ALookThatStopsAtTheEventCapSaysSoOnce) {
#ifdef NDEBUG
    testing::internal::CaptureStderr();
    serve_a_stuck_device_twice();
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "vpc: serve_events: 100000 events due in one look, the rest left for the next one\n");
#else
    EXPECT_DEATH(serve_a_stuck_device_twice(), "events never ran out");
#endif
}

namespace {

// A device that raises IRQ5 once at a set time, an event an idle machine does not wake for.
struct Pulse : pc::TimedDevice {
    pc::Machine *m = nullptr;
    pc::Time at = pc::NEVER;
    pc::Time next_event() override { return at; }
    pc::Time next_wake() override { return pc::NEVER; }
    void advance(pc::Time now) override {
        if (now < at) return;
        at = pc::NEVER;
        m->pic.set_level(5, 0, true);
    }
};

// A program's tick handler that counts the ticks it is given, as interrupts or through its counter.
uint32_t g_ticks = 0;
uint32_t g_ticks_at_pulse = 0, g_bios_ticks_at_pulse = 0;
pc::Time g_pulse_served_at = 0;
long g_user_ticks = 0;

void counting_tick(pc_regs &r) {
    ++g_ticks;
    pc::bios_int08(r);
}

uint16_t count_tick_run(uint16_t n) {
    uint16_t k = pc_chain_ticks(pc::bios_int08, n);
    g_ticks += k;
    return k;
}

void user_tick(pc_regs &) { ++g_user_ticks; }

void on_pulse(pc_regs &) {
    pc::Machine &m = pc::Machine::current();
    g_ticks_at_pulse = g_ticks;
    g_bios_ticks_at_pulse = m.keyboard.tick_count;
    g_pulse_served_at = m.now();
    m.pic.lower(5, 0);
    m.out(pc::PIC_COMMAND, pc::PIC_EOI);
}

uint32_t rises_by(pc::Time t) {
    uint32_t n = 0;
    while (pc::Timer::tick_time(n + 1) <= t) ++n;
    return n;
}

} // namespace

// On the real clock, after a sleep: the ticks that passed are counted at once by the handler's counter
// and the BIOS's, as many as interrupts would have been; another device's interrupt that fell in the
// sleep comes at its own time and finds the ticks before it counted and none after it. A hook on
// INT 1Ch, which sees every tick, has them delivered one by one; a reprogrammed counter 0 is counted
// at its own rate.
TEST(Machine, TicksAfterASleepAreCountedAtOnceAroundAnotherDevicesInterrupt) {
    struct Case {
        const char *name;
        bool user_hook;
        uint8_t mode;   // counter 0's mode, 3 as the BIOS leaves it
        uint16_t count; // 0: 65536
    };
    const Case cases[] = {
        {"counted at once", false, 3, 0},
        {"with a hook on INT 1Ch", true, 3, 0},
        {"counter 0 in mode 2 at 119 Hz", false, 2, 10000},
        {"counter 0 in mode 3 with an odd count", false, 3, 20001},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        pc::MachineConfig c;
        c.virtual_clock = false;
        c.idle_sleep = 400 * pc::NS_PER_MS;
        pc::Machine m(c);
        Pulse pulse;
        pulse.m = &m;
        m.add_device(&pulse);
        g_ticks = g_ticks_at_pulse = g_bios_ticks_at_pulse = 0;
        g_user_ticks = 0;
        g_pulse_served_at = 0;
        m.set_vector(pc::PIC_VECTOR_BASE, counting_tick);
        pc_set_tick_counter(counting_tick, count_tick_run);
        if (k.user_hook) m.set_vector(INT_USER_TICK, user_tick);
        m.set_vector(pc::PIC_VECTOR_BASE + 5, on_pulse);
        m.out(pc::PIC_DATA, uint8_t(m.in(pc::PIC_DATA) & ~0x20));
        if (k.mode != 3 || k.count != 0) {
            m.out(pc::PIT_CONTROL, uint8_t(pc::PIT_LOW_HIGH | k.mode << pc::PIT_MODE_SHIFT));
            m.out(pc::PIT_COUNTER0, uint8_t(k.count));
            m.out(pc::PIT_COUNTER0, uint8_t(k.count >> 8));
        }
        m.sti();
        const uint64_t rises_before = m.timer.ticks();
        const uint32_t before = m.keyboard.tick_count;
        g_ticks = before;
        pulse.at = m.now() + 200 * pc::NS_PER_MS;
        const pc::Time pulse_at = pulse.at, slept_from = m.now();
        m.idle();
        const pc::Time woke = m.now();
        m.remove_device(&pulse);

        ASSERT_NE(g_pulse_served_at, 0) << "the pulse's interrupt never came";
        EXPECT_EQ(g_pulse_served_at, pulse_at);
        if (k.count == 0) {
            EXPECT_EQ(g_ticks_at_pulse, rises_by(pulse_at));
            EXPECT_EQ(g_bios_ticks_at_pulse, rises_by(pulse_at));
            EXPECT_EQ(m.keyboard.tick_count, rises_by(woke));
        } else {
            // At the program's rate, a rise every count clocks: the pulse finds those before it.
            double rate = double(pc::PIT_HZ) / k.count;
            double at_pulse = double(g_ticks_at_pulse - before), by_pulse = double(pulse_at - slept_from) * rate / 1e9;
            EXPECT_NEAR(at_pulse, by_pulse, 1.0);
        }
        EXPECT_EQ(g_ticks, m.keyboard.tick_count);
        EXPECT_EQ(uint64_t(m.keyboard.tick_count - before), m.timer.ticks() - rises_before);
        EXPECT_GE(m.keyboard.tick_count, before + 7);
        if (k.user_hook) {
            EXPECT_EQ(uint32_t(g_user_ticks), m.keyboard.tick_count - before);
            EXPECT_EQ(m.ticks_counted(), 0u);
        } else {
            // All but the ticks split off by the pulse, or due as the sleep ended.
            EXPECT_GE(m.ticks_counted() + 2, uint64_t(m.keyboard.tick_count - before));
        }
    }
}
