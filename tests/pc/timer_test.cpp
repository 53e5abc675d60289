// The 8254 on ports 40h-43h and the speaker bits of port 61h, as a program reads and programs them.
#include <gtest/gtest.h>

#include <cstdint>

#include "kit/harness.h"
#include "pc/machine.h"

using namespace harness;

namespace {

constexpr uint8_t LATCH_COUNTER0 = 0x00;
constexpr uint8_t READ_BACK_STATUS0 = 0xE2; // read-back, status only, counter 0

uint16_t read_counter0() {
    uint8_t low = pc_in(pc::PIT_COUNTER0);
    return uint16_t(low | pc_in(pc::PIT_COUNTER0) << 8);
}

uint16_t latched_counter0() {
    pc_out(pc::PIT_CONTROL, LATCH_COUNTER0);
    return read_counter0();
}

bool out0() {
    pc_out(pc::PIT_CONTROL, READ_BACK_STATUS0);
    return pc_in(pc::PIT_COUNTER0) & pc::PIT_STATUS_OUT;
}

void program_counter0(uint8_t mode, uint16_t count) {
    pc_out(pc::PIT_CONTROL, uint8_t(pc::PIT_LOW_HIGH | mode << pc::PIT_MODE_SHIFT));
    pc_out(pc::PIT_COUNTER0, uint8_t(count));
    pc_out(pc::PIT_COUNTER0, uint8_t(count >> 8));
}

pc::Time g_first_tick = 0;
void note_first_tick(pc_regs &) {
    if (!g_first_tick) g_first_tick = pc::Machine::current().now();
}

// Input clocks in a span of machine time.
int64_t clocks(pc::Time span) { return int64_t(span * pc::PIT_HZ / pc::NS_PER_SECOND); }

} // namespace

TEST(Pit8254, ALatchedCountFreezesUntilReadAndRunsDownByTwoPerClockInMode3) {
    pc::Machine m;
    pc_out(pc::PIT_CONTROL, LATCH_COUNTER0);
    pc::Time latched_at = m.now();
    pc_delay(5);
    pc_out(pc::PIT_CONTROL, LATCH_COUNTER0); // ignored: the first latch has not been read
    uint16_t first = read_counter0();
    pc::Time second_at = m.now();
    uint16_t second = latched_counter0();
    // The BIOS's count 0 runs from 65536 down by two in each half period (no half ended yet).
    int64_t expected = 2 * clocks(second_at - latched_at);
    int64_t ran = int64_t(first ? first : 65536) - second;
    EXPECT_NEAR(double(ran), double(expected), 16.0) << "first " << first << ", second " << second;
    EXPECT_GT(first, 65536 - 2 * clocks(us(50))) << "the first count was taken when it was latched";
}

TEST(Pit8254, Out0IsHighForTheFirstHalfOfEachPeriodInMode3) {
    pc::Machine m;
    pc::Time period = pc::Timer::tick_time(1);
    pc_delay(unsigned(period / 4 / pc::NS_PER_MS));
    EXPECT_TRUE(out0());
    pc_delay(unsigned(period / 2 / pc::NS_PER_MS));
    EXPECT_FALSE(out0());
    pc_delay(unsigned(period / 2 / pc::NS_PER_MS));
    EXPECT_TRUE(out0());
    EXPECT_EQ(m.keyboard.tick_count, 1u) << "one rise, one interrupt";
}

TEST(Pit8254, ReprogrammingCounter0ChangesTheTickRate) {
    struct Case {
        const char *name;
        uint8_t mode;
        uint16_t count;
        uint32_t ticks_per_second;
    };
    const Case cases[] = {
        {"mode 3, count 0 (65536)", 3, 0, 18},
        {"mode 3, count 32768", 3, 32768, 36},
        {"mode 2, count 11932", 2, 11932, 100},
        {"mode 3, count 1193", 3, 1193, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pc::Machine m;
        pc_delay(3); // part-way into the BIOS's period
        program_counter0(c.mode, c.count);
        pc::Time programmed = m.now();
        g_first_tick = 0;
        m.set_vector(INT_USER_TICK, note_first_tick);
        uint32_t before = m.keyboard.tick_count;
        pc_delay(1000);
        EXPECT_NEAR(double(m.keyboard.tick_count - before), double(c.ticks_per_second), 1.0);
        // The new period starts at the clock after the count was written.
        pc::Time period = pc::Timer::clock_time(c.count ? c.count : 65536);
        EXPECT_NEAR(double(g_first_tick - programmed), double(period), double(us(5)));
    }
}

TEST(Pit8254, Mode0InterruptsOnceWhenTheCountRunsOut) {
    pc::Machine m;
    program_counter0(0, 1193 * 2); // 2 ms
    EXPECT_FALSE(out0()) << "OUT0 low while counting";
    pc_delay(1);
    EXPECT_EQ(m.keyboard.tick_count, 0u);
    pc_delay(2);
    EXPECT_TRUE(out0());
    EXPECT_EQ(m.keyboard.tick_count, 1u);
    pc_delay(500);
    EXPECT_EQ(m.keyboard.tick_count, 1u) << "no reload in mode 0";
    uint16_t a = latched_counter0();
    uint16_t b = latched_counter0();
    EXPECT_LT(b, a) << "the counter runs on below zero";
}

TEST(Pit8254, Counter2ThroughPort61hSoundsTheSpeakerAndShowsOut2) {
    pc::Machine m;
    ScriptedKeyboard console(m);
    pc_out(pc::PIT_CONTROL, 0xB6); // counter 2, low then high, mode 3
    pc_out(pc::PIT_COUNTER2, uint8_t(11932));
    pc_out(pc::PIT_COUNTER2, uint8_t(11932 >> 8)); // 100 Hz
    uint8_t b = pc_in(pc::PORT_B);
    EXPECT_EQ(console.bells, 0);
    pc_out(pc::PORT_B, uint8_t(b | pc::PORT_B_GATE2 | pc::PORT_B_SPEAKER));
    EXPECT_EQ(console.bells, 1);
    EXPECT_TRUE(pc_in(pc::PORT_B) & pc::PORT_B_OUT2);
    pc_delay(7);
    EXPECT_FALSE(pc_in(pc::PORT_B) & pc::PORT_B_OUT2) << "second half of the 10 ms period";
    pc_delay(5);
    EXPECT_TRUE(pc_in(pc::PORT_B) & pc::PORT_B_OUT2);
    pc_delay(3);
    pc_out(pc::PORT_B, b); // gate off: OUT2 goes high and stays
    pc_delay(3);
    EXPECT_TRUE(pc_in(pc::PORT_B) & pc::PORT_B_OUT2);
    EXPECT_EQ(console.bells, 1);
}
