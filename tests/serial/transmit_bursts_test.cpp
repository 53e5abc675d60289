// A 16550A on a line faster than the port, with its transmit FIFO taking bursts: the driver's output
// leaves a burst an interrupt, in order and whole, and never later than a character time after it was
// written, or at once when the door waits.

#include <algorithm>

#include "door/io/input.h"
#include "tests/serial/serial_fixture.h"

namespace serial_test {
namespace {

using pc::Time;

// A caller's end that takes bytes as fast as the host does, as a socket does.
class FastLine : public harness::ScriptedLine {
public:
    bool paced() const override { return false; }
};

pc::MachineConfig with_bursts(bool on) {
    pc::MachineConfig c = with_uart(pc::UartModel::U16550A);
    c.transmit_bursts = on;
    return c;
}

std::string numbered(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char('0' + i % 40);
    return s;
}

class Bursts : public SerialCall {
protected:
    explicit Bursts(bool on = true) : SerialCall(with_bursts(on)) {
        m.uart(0)->attach(&fast);
        open_com1();
    }
    ~Bursts() override {
        com_close();
        m.uart(0)->attach(&line);
    }
    // The program busy for n port accesses (a microsecond each on the virtual clock), waiting for nothing.
    void busy(int n) {
        for (int i = 0; i < n; ++i) pc_in(SCR_PORT);
    }
    static constexpr uint16_t SCR_PORT = COM1 + 7;
    FastLine fast;
};

class NoBursts : public Bursts {
protected:
    NoBursts() : Bursts(false) {}
};

// The number of interrupt handlers that ended while f ran (each ends with an EOI to the 8259).
template <class F> size_t handlers_during(pc::Machine &m, F f) {
    harness::PortTrace eoi(m, 0x20, 0x20);
    f();
    return size_t(std::count(eoi.accesses.begin(), eoi.accesses.end(), harness::W(0x20, 0x20)));
}

TEST_F(Bursts, OutputFasterThanTheLineGoesABurstAnInterruptAndWholeOnceTheDoorWaits) {
    const std::string text = numbered(900);
    Time wrote = 0;
    size_t handlers = handlers_during(m, [&] {
        com_puts(text.c_str());
        wrote = m.now();
        busy(10);
    });
    // Fifteen bytes an interrupt, and the first byte's; a timer tick may come between.
    EXPECT_LE(handlers, 900 / 15 + 4);
    // Written faster than a character time a byte, the bytes were not all out while the door was busy;
    // those that were left in order.
    EXPECT_LT(fast.received.size(), text.size());
    EXPECT_EQ(fast.received, text.substr(0, fast.received.size()));
    // The door waits: the rest goes at once, not a character time a burst.
    wait(harness::us(50));
    EXPECT_TRUE(same_bytes(fast.received, text));
    EXPECT_LE(fast.received_at.back() - wrote, m.uart(0)->char_time());
}

TEST_F(NoBursts, WithoutBurstsEachByteTakesAnInterrupt) {
    const std::string text = numbered(300);
    size_t handlers = handlers_during(m, [&] {
        com_puts(text.c_str());
        wait(harness::us(50));
    });
    EXPECT_GE(handlers, 300u);
    EXPECT_TRUE(same_bytes(fast.received, text));
}

// A byte written to the idle transmitter waits for what follows: a character time at most, less once
// the door waits, looks for a key or at the LSR, and not at all once the FIFO is full.
TEST_F(Bursts, AGatheredByteLeavesAfterACharacterTimeAtTheDoorsNextWaitOrWithAFullFifo) {
    const Time char_time = m.uart(0)->char_time(); // about 260 us at 38400
    ASSERT_GT(char_time, harness::us(200));

    com_puts("a");
    Time wrote = m.now();
    busy(int(char_time / harness::us(1)) / 2);
    EXPECT_EQ(fast.received, "") << "half a character time in";
    busy(int(char_time / harness::us(1)));
    ASSERT_EQ(fast.received, "a");
    EXPECT_LE(fast.received_at[0] - wrote, char_time);

    com_puts("b");
    wrote = m.now();
    wait(harness::us(2));
    ASSERT_EQ(fast.received, "ab") << "the door's wait lets it go";
    EXPECT_LT(fast.received_at[1] - wrote, harness::us(10));

    com_puts("c");
    wrote = m.now();
    door_getkey();
    ASSERT_EQ(fast.received, "abc") << "a look for a key that finds none lets it go";
    EXPECT_LT(fast.received_at[2] - wrote, harness::us(10));

    // The main flow looking at the LSR waits for the transmitter: it finds the byte gone.
    com_puts("d");
    EXPECT_EQ(fast.received, "abc");
    EXPECT_EQ(pc_in(LSR) & 0x60, 0x60) << "THRE and TEMT";
    EXPECT_EQ(fast.received, "abcd");

    // A driver that polls, with the interrupts off: the sixteenth byte fills the FIFO.
    fast.received.clear();
    fast.received_at.clear();
    pc_out(IER, 0x00);
    for (int i = 0; i < 15; ++i) pc_out(THR, uint8_t('A' + i));
    EXPECT_EQ(fast.received, "");
    pc_out(THR, 'P');
    EXPECT_EQ(fast.received, "ABCDEFGHIJKLMNOP");
    EXPECT_TRUE(pc_in(LSR) & 0x20);
}

} // namespace
} // namespace serial_test
