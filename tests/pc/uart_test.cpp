// The COM port models as a driver written for real hardware sees them, on the virtual clock.

#include <gtest/gtest.h>

#include <unistd.h>

#include <fcntl.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pc/machine.h"

using namespace pc;

namespace {

// What is plugged into the port: bytes arriving at given times, modem inputs set by the test, and a
// record of what the port sent and of its DTR and RTS.
class FarEnd : public Line {
public:
    explicit FarEnd(Machine &m) : m_(m) {}

    uint8_t status = LINE_DCD | LINE_DSR | LINE_CTS;
    bool is_paced = true;
    bool ready = true;
    bool dtr = false, rts = false;
    std::vector<std::pair<Time, uint8_t>> sent;

    // Bytes that reach the port's input after the given time from now.
    void arrive(const std::string &bytes, Time after = 1) {
        for (char c : bytes) incoming_.push_back({m_.now() + after, uint8_t(c)});
    }
    // The modem inputs change to the given value after the given time from now.
    void change_status(uint8_t value, Time after = 1) { changes_.push_back({m_.now() + after, value}); }
    std::string sent_text() const {
        std::string s;
        for (auto &b : sent) s += char(b.second);
        return s;
    }

    uint8_t modem_status() override {
        while (!changes_.empty() && changes_.front().first <= m_.now()) {
            status = changes_.front().second;
            changes_.pop_front();
        }
        return status;
    }
    void set_modem_control(bool d, bool r) override {
        dtr = d;
        rts = r;
    }
    int receive(Time now) override {
        if (incoming_.empty() || incoming_.front().first > now) return -1;
        uint8_t b = incoming_.front().second;
        incoming_.pop_front();
        return b;
    }
    bool can_send() override { return ready; }
    void send(uint8_t byte) override { sent.push_back({m_.now(), byte}); }
    bool paced() const override { return is_paced; }
    // The next byte or modem change, even one already due that the port has not taken yet.
    Time next_event(Time) override {
        Time t = NEVER;
        if (!incoming_.empty()) t = incoming_.front().first;
        if (!changes_.empty()) t = std::min(t, changes_.front().first);
        return t;
    }

private:
    Machine &m_;
    std::deque<std::pair<Time, uint8_t>> incoming_;
    std::deque<std::pair<Time, uint8_t>> changes_;
};

MachineConfig config_for(UartModel model) {
    MachineConfig c;
    c.uart = {model, model, model, model};
    return c;
}

const char *model_name(UartModel model) {
    switch (model) {
    case UartModel::U8250: return "U8250";
    case UartModel::U16450: return "U16450";
    case UartModel::U16550A: return "U16550A";
    }
    return "?";
}

// COM1 with the far end plugged in, interrupts off at the CPU unless a test turns them on, and the
// conditions of plugging in (the carrier's delta bit) already read away.
class Com1 {
public:
    explicit Com1(UartModel model) : m(config_for(model)), line(m) {
        m.cli();
        u().attach(&line);
        in(UART_MSR);
        in(UART_LSR);
        in(UART_RBR);
        in(UART_IIR);
    }
    ~Com1() { u().attach(nullptr); }

    Uart &u() { return *m.uart(0); }
    uint8_t in(uint16_t reg) { return m.in(uint16_t(COM_PORTS[0].base + reg)); }
    void out(uint16_t reg, uint8_t v) { m.out(uint16_t(COM_PORTS[0].base + reg), v); }
    uint8_t iir_id() { return in(UART_IIR)&IIR_ID_MASK; }
    void set_divisor(uint16_t d) {
        uint8_t lcr = in(UART_LCR);
        out(UART_LCR, lcr | LCR_DLAB);
        out(UART_DLL, uint8_t(d));
        out(UART_DLM, uint8_t(d >> 8));
        out(UART_LCR, lcr);
    }
    // Sends text as a polling driver does: wait for THRE, write the byte.
    void send_polled(const std::string &text) {
        for (char c : text) {
            while (!(in(UART_LSR)&LSR_THRE)) {}
            out(UART_THR, uint8_t(c));
        }
    }
    // One bit of 8N1 at the port's speed.
    Time bit_time() { return u().char_time() / 10; }
    void wait_transmitter_empty() {
        while (!(in(UART_LSR)&LSR_TEMT)) {}
    }

    Machine m;
    FarEnd line;
};

class UartTest : public ::testing::TestWithParam<UartModel>, public Com1 {
public:
    UartTest() : Com1(GetParam()) {}
    bool has_fifo() const { return GetParam() == UartModel::U16550A; }
};

INSTANTIATE_TEST_SUITE_P(AllModels, UartTest,
                         ::testing::Values(UartModel::U8250, UartModel::U16450, UartModel::U16550A),
                         [](const ::testing::TestParamInfo<UartModel> &p) { return std::string(model_name(p.param)); });

TEST_P(UartTest, DriverFindsAFifoOnlyOnA16550A) {
    out(UART_FCR, 0xC1);
    uint8_t iir = in(UART_IIR);
    EXPECT_EQ((iir & 0x80) != 0, has_fifo());
    EXPECT_EQ(iir & IIR_FIFO_ENABLED, has_fifo() ? IIR_FIFO_ENABLED : 0);
    EXPECT_EQ(iir & IIR_ID_MASK, IIR_NO_INT);
    out(UART_FCR, 0x00);
    EXPECT_EQ(in(UART_IIR)&IIR_FIFO_ENABLED, 0);
}

TEST_P(UartTest, RegistersReadBackAsOnThePort) {
    EXPECT_EQ(in(UART_LSR), LSR_THRE | LSR_TEMT); // 60h: idle, nothing received
    out(UART_IER, 0xFF);
    EXPECT_EQ(in(UART_IER), 0x0F);
    out(UART_IER, 0);
    out(UART_SCR, 0x5A);
    EXPECT_EQ(in(UART_SCR), GetParam() == UartModel::U8250 ? 0xFF : 0x5A);
    out(UART_MCR, 0xFF);
    EXPECT_EQ(in(UART_MCR), 0x1F);
    out(UART_LCR, 0x5B);
    EXPECT_EQ(in(UART_LCR), 0x5B);
}

TEST_P(UartTest, PresetLeavesThePortAsABbsDoes) {
    u().preset(2400);
    EXPECT_EQ(in(UART_LCR), 0x03);
    EXPECT_EQ(in(UART_MCR), MCR_DTR | MCR_RTS);
    EXPECT_EQ(in(UART_IER), 0);
    EXPECT_EQ(in(UART_IIR), IIR_NO_INT);
    EXPECT_TRUE(line.dtr);
    EXPECT_TRUE(line.rts);
    out(UART_LCR, 0x83);
    EXPECT_EQ(in(UART_DLL), 48);
    EXPECT_EQ(in(UART_DLM), 0);
    EXPECT_FALSE(u().irq_out());
}

TEST_P(UartTest, NothingPluggedInMeansNoCarrier) {
    EXPECT_EQ(in(UART_MSR)&MSR_DCD, MSR_DCD);
    u().attach(nullptr);
    uint8_t msr = in(UART_MSR);
    EXPECT_EQ(msr & 0xF0, 0);
    EXPECT_TRUE(msr & MSR_DDCD);
}

TEST_P(UartTest, EnablingTheTransmitInterruptWithAnIdleTransmitterInterruptsAtOnce) {
    out(UART_MCR, 0x0B);
    out(UART_IER, IER_ERBFI | IER_ELSI | IER_EDSSI);
    EXPECT_EQ(iir_id(), IIR_NO_INT);
    EXPECT_FALSE(u().irq_out());

    out(UART_IER, IER_ERBFI | IER_ETBEI | IER_EDSSI);
    EXPECT_TRUE(u().irq_out());
    EXPECT_TRUE(m.pic.irr() & 0x10);
    EXPECT_EQ(iir_id(), IIR_THRI);
    // Reading IIR while it names THRE is what clears it.
    EXPECT_FALSE(u().irq_out());
    EXPECT_EQ(iir_id(), IIR_NO_INT);

    // Every write with ETBEI set and the THR empty raises it again, not only a 0-to-1 change.
    out(UART_IER, IER_ERBFI | IER_ETBEI | IER_EDSSI);
    EXPECT_TRUE(u().irq_out());
    EXPECT_EQ(iir_id(), IIR_THRI);
}

TEST_P(UartTest, TransmitInterruptReturnsWhenTheThrEmptiesAgain) {
    out(UART_MCR, 0x0B);
    out(UART_IER, IER_ETBEI);
    // The first byte waits one bit time in the THR, then moves on to the shift register and the THR
    // is empty again.
    out(UART_THR, 'a');
    EXPECT_EQ(in(UART_LSR) & (LSR_THRE | LSR_TEMT), 0);
    EXPECT_FALSE(u().irq_out());
    m.delay(bit_time());
    EXPECT_EQ(in(UART_LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE);
    EXPECT_TRUE(u().irq_out());
    // The second waits in the THR: writing it cleared the interrupt.
    out(UART_THR, 'b');
    EXPECT_EQ(in(UART_LSR)&LSR_THRE, 0);
    EXPECT_FALSE(u().irq_out());
    EXPECT_EQ(iir_id(), IIR_NO_INT);
    // One character time later 'a' has left, 'b' moves on and the THR is empty again.
    m.delay(u().char_time() + 2000);
    EXPECT_EQ(line.sent_text(), "a");
    EXPECT_TRUE(u().irq_out());
    EXPECT_EQ(iir_id(), IIR_THRI);
    m.delay(u().char_time());
    EXPECT_EQ(line.sent_text(), "ab");
    EXPECT_EQ(in(UART_LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE | LSR_TEMT);
}

TEST_P(UartTest, InterruptSourcesAreReportedHighestPriorityFirst) {
    out(UART_MCR, 0x0B);
    // Two bytes unread: the second overruns the first. Then a modem line changes.
    line.arrive("xy");
    m.delay(3 * u().char_time());
    line.change_status(line.status & uint8_t(~LINE_CTS));
    m.delay(1000);
    out(UART_IER, IER_ERBFI | IER_ETBEI | IER_ELSI | IER_EDSSI);
    EXPECT_TRUE(u().irq_out());

    EXPECT_EQ(iir_id(), IIR_RLSI);
    EXPECT_EQ(in(UART_LSR) & (LSR_OE | LSR_DR), LSR_OE | LSR_DR);
    EXPECT_EQ(iir_id(), IIR_RDI);
    EXPECT_EQ(in(UART_RBR), 'y');
    // THRE was pending all along; reading IIR while it named another source left it standing.
    EXPECT_EQ(iir_id(), IIR_THRI);
    EXPECT_EQ(iir_id(), IIR_MSI);
    EXPECT_TRUE(u().irq_out());
    EXPECT_EQ(in(UART_MSR) & (MSR_DCTS | MSR_CTS), MSR_DCTS);
    EXPECT_EQ(iir_id(), IIR_NO_INT);
    EXPECT_FALSE(u().irq_out());
}

TEST_P(UartTest, ModemLineChangesShowAsDeltaBitsUntilRead) {
    struct Case {
        const char *what;
        uint8_t before, after, deltas;
    };
    const Case cases[] = {
        {"carrier lost", LINE_DCD | LINE_DSR | LINE_CTS, LINE_DSR | LINE_CTS, MSR_DDCD},
        {"carrier back", LINE_DSR | LINE_CTS, LINE_DCD | LINE_DSR | LINE_CTS, MSR_DDCD},
        {"CTS dropped", LINE_DCD | LINE_CTS, LINE_DCD, MSR_DCTS},
        {"DSR raised", LINE_DCD, LINE_DCD | LINE_DSR, MSR_DDSR},
        {"ring starts", LINE_DCD, LINE_DCD | LINE_RI, 0},
        {"ring ends", LINE_DCD | LINE_RI, LINE_DCD, MSR_TERI},
        {"everything drops", LINE_DCD | LINE_DSR | LINE_CTS, 0, MSR_DDCD | MSR_DDSR | MSR_DCTS},
    };
    out(UART_MCR, 0x0B);
    out(UART_IER, IER_EDSSI);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        line.status = c.before;
        in(UART_MSR);
        EXPECT_EQ(in(UART_MSR), c.before);
        line.change_status(c.after);
        m.delay(2000);
        EXPECT_EQ(u().irq_out(), c.deltas != 0);
        EXPECT_EQ(iir_id(), c.deltas ? IIR_MSI : IIR_NO_INT);
        EXPECT_EQ(in(UART_MSR), c.after | c.deltas);
        EXPECT_EQ(in(UART_MSR), c.after);
        EXPECT_FALSE(u().irq_out());
    }
}

int delivered = 0;
void count_and_eoi(pc_regs &) {
    ++delivered;
    Machine::current().out(PIC_COMMAND, PIC_EOI);
}
void read_iir_and_eoi(pc_regs &) {
    ++delivered;
    Machine::current().in(uint16_t(COM_PORTS[0].base + UART_IIR));
    Machine::current().out(PIC_COMMAND, PIC_EOI);
}

TEST_P(UartTest, ALineLeftHighAcrossTheEoiIsNotDeliveredAgainUntilIerMakesANewEdge) {
    delivered = 0;
    m.set_vector(PIC_VECTOR_BASE + 4, count_and_eoi);
    out(UART_MCR, 0x0B);
    out(UART_IER, IER_EDSSI);
    m.out(PIC_DATA, uint8_t(m.in(PIC_DATA) & ~0x10));
    m.sti();

    // The handler ends the interrupt but leaves the modem status unread.
    line.change_status(line.status & uint8_t(~LINE_DCD));
    m.delay(NS_PER_MS);
    EXPECT_EQ(delivered, 1);
    m.delay(100 * NS_PER_MS);
    in(UART_LSR); // the main flow looking at the port makes no edge either
    in(UART_IIR);
    EXPECT_EQ(delivered, 1);
    EXPECT_TRUE(u().irq_out());

    // Writing IER 0 and back drops the line and raises it: a new edge.
    out(UART_IER, 0);
    out(UART_IER, IER_EDSSI);
    m.delay(NS_PER_MS);
    EXPECT_EQ(delivered, 2);
    in(UART_MSR);
    EXPECT_FALSE(u().irq_out());
}

TEST_P(UartTest, RewritingIerAfterTheEoiRestartsAnIdleTransmitter) {
    delivered = 0;
    m.set_vector(PIC_VECTOR_BASE + 4, read_iir_and_eoi);
    out(UART_MCR, 0x0B);
    m.out(PIC_DATA, uint8_t(m.in(PIC_DATA) & ~0x10));
    m.sti();
    out(UART_IER, IER_ETBEI);
    m.delay(NS_PER_MS);
    EXPECT_EQ(delivered, 1);
    EXPECT_FALSE(u().irq_out());
    out(UART_IER, 0);
    out(UART_IER, IER_ETBEI);
    m.delay(NS_PER_MS);
    EXPECT_EQ(delivered, 2);
}

TEST_P(UartTest, Out2GatesTheInterruptOntoTheIrqLine) {
    ASSERT_EQ(m.pic.irr() & 0x10, 0);
    out(UART_MCR, MCR_DTR | MCR_RTS);
    out(UART_IER, IER_ETBEI);
    EXPECT_EQ(iir_id(), IIR_THRI); // pending inside the UART...
    out(UART_IER, IER_ETBEI);
    EXPECT_FALSE(u().irq_out()); // ...but it does not reach the 8259
    EXPECT_FALSE(m.pic.line(4));
    EXPECT_EQ(m.pic.irr() & 0x10, 0);

    out(UART_MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
    EXPECT_TRUE(u().irq_out());
    EXPECT_TRUE(m.pic.line(4));
    EXPECT_TRUE(m.pic.irr() & 0x10);
    out(UART_MCR, MCR_DTR | MCR_RTS);
    EXPECT_FALSE(m.pic.line(4));
}

TEST_P(UartTest, LoopbackFeedsTheTransmitterToTheReceiverAndCutsTheLine) {
    out(UART_MCR, MCR_LOOP | MCR_DTR | MCR_RTS | MCR_OUT1 | MCR_OUT2);
    EXPECT_FALSE(line.dtr);
    EXPECT_FALSE(line.rts);
    EXPECT_EQ(in(UART_MSR)&0xF0, MSR_CTS | MSR_DSR | MSR_RI | MSR_DCD);
    out(UART_MCR, MCR_LOOP | MCR_DTR);
    EXPECT_EQ(in(UART_MSR), MSR_DSR | MSR_DCTS | MSR_TERI | MSR_DDCD);
    line.status = 0; // the real inputs are not seen
    EXPECT_EQ(in(UART_MSR), MSR_DSR);

    line.arrive("!");
    out(UART_THR, 'Z');
    m.delay(2 * u().char_time());
    EXPECT_EQ(in(UART_LSR)&LSR_DR, LSR_DR);
    EXPECT_EQ(in(UART_RBR), 'Z');
    EXPECT_EQ(in(UART_LSR)&LSR_DR, 0);
    EXPECT_TRUE(line.sent.empty());

    out(UART_MCR, MCR_LOOP | MCR_OUT2);
    out(UART_IER, IER_ETBEI);
    EXPECT_EQ(in(UART_IIR)&IIR_ID_MASK, IIR_THRI);
    out(UART_IER, IER_ETBEI);
    EXPECT_FALSE(u().irq_out()); // OUT2's pin is inactive in loopback too

    out(UART_MCR, 0x0B);
    EXPECT_TRUE(line.dtr);
    EXPECT_TRUE(line.rts);
    m.delay(2 * u().char_time());
    EXPECT_EQ(in(UART_LSR)&LSR_DR, 0); // what the far end sent meanwhile was lost
}

TEST_P(UartTest, CharacterTimeFollowsDivisorAndFraming) {
    struct Case {
        uint8_t lcr;
        uint16_t divisor;
        Time ns;
    };
    const Case cases[] = {
        {0x03, 1, 86805},      // 8N1 at 115200: 10 bits
        {0x03, 3, 260416},     // 8N1 at 38400
        {0x1B, 12, 1145833},   // 8E1 at 9600: 11 bits
        {0x07, 12, 1145833},   // 8N2: 11 bits
        {0x02, 12, 937500},    // 7N1: 9 bits
        {0x04, 12, 781250},    // 5 data bits with 1.5 stop bits: 7.5 bits
        {0x03, 0, 5688888888}, // divisor 0 divides by 65536
        {0x03, 384, 33333333}, // 8N1 at 300: the latch's high byte too
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.lcr));
        out(UART_LCR, c.lcr);
        set_divisor(c.divisor);
        EXPECT_EQ(u().char_time(), c.ns);
        out(UART_LCR, c.lcr | LCR_DLAB);
        EXPECT_EQ(in(UART_DLL), c.divisor & 0xFF);
        EXPECT_EQ(in(UART_DLM), c.divisor >> 8);
        out(UART_LCR, c.lcr);
    }
}

TEST_P(UartTest, BytesLeaveOnePerCharacterTimeAtTheDivisorsSpeed) {
    set_divisor(12);
    Time ct = u().char_time();
    ASSERT_EQ(ct, 1041666u);
    Time start = m.now();
    send_polled("ABC");
    wait_transmitter_empty();
    ASSERT_EQ(line.sent_text(), "ABC");
    const Time slack = 3 * m.config().io_cost;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Time expected = start + bit_time() + Time(i + 1) * ct;
        EXPECT_GE(line.sent[i].first + slack, expected);
        EXPECT_LE(line.sent[i].first, expected + slack);
    }
}

TEST_P(UartTest, AFramingChangeAloneSetsTheCharacterTimeAndAByteLeavesWithNobodyLooking) {
    set_divisor(12);
    out(UART_LCR, 0x1B); // 8E1: eleven bits a character
    const Time bit = 104166, ct = 1145833;
    EXPECT_EQ(u().char_time(), ct);
    Time start = m.now();
    out(UART_THR, 'A');
    m.delay(3 * ct); // the port is not touched meanwhile
    ASSERT_EQ(line.sent_text(), "A");
    const Time slack = 3 * m.config().io_cost;
    EXPECT_GE(line.sent[0].first + slack, start + bit + ct);
    EXPECT_LE(line.sent[0].first, start + bit + ct + slack);
}

TEST_P(UartTest, AHostLineTakesBytesAsFastAsItCan) {
    line.is_paced = false;
    Time start = m.now();
    send_polled("fast");
    EXPECT_EQ(line.sent_text(), "fast");
    EXPECT_LT(m.now() - start, u().char_time());
}

// A far end with no room is a modem holding CTS low: the MSR shows it with its delta, and the
// transmitter goes on at its own pace (it never stalls), so THRE and TEMT always come back.
TEST_P(UartTest, AFarEndWithoutRoomHoldsCtsLowAndTheTransmitterNeverStalls) {
    line.ready = false;
    EXPECT_EQ(in(UART_MSR) & (MSR_CTS | MSR_DCTS), MSR_DCTS);
    Time start = m.now();
    out(UART_THR, 'A');
    wait_transmitter_empty();
    EXPECT_EQ(line.sent_text(), "A");
    EXPECT_LE(m.now() - start, bit_time() + u().char_time() + 10000);
    EXPECT_EQ(in(UART_LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE | LSR_TEMT);
    line.ready = true;
    EXPECT_EQ(in(UART_MSR) & (MSR_CTS | MSR_DCTS), MSR_CTS | MSR_DCTS);
}

TEST_P(UartTest, AFloodFromAHostLineArrivesAtTheLinesSpeed) {
    line.is_paced = false;
    set_divisor(12);
    Time ct = u().char_time();
    line.arrive("12345");
    std::string got;
    std::vector<Time> when;
    Time limit = m.now() + 10 * ct;
    while (got.size() < 5 && m.now() < limit) {
        if (in(UART_LSR)&LSR_DR) {
            got += char(in(UART_RBR));
            when.push_back(m.now());
        }
    }
    ASSERT_EQ(got, "12345");
    for (size_t i = 1; i < when.size(); ++i) EXPECT_GE(when[i] - when[i - 1] + 3000, ct);
    EXPECT_EQ(in(UART_LSR)&LSR_OE, 0);
}

TEST_P(UartTest, AByteTheLineHasThisVeryMomentIsTakenWithoutTouchingThePort) {
    out(UART_MCR, 0x0B);
    out(UART_IER, IER_ERBFI);
    line.arrive("q", 0);
    m.delay(u().char_time());
    EXPECT_TRUE(u().irq_out());
    EXPECT_EQ(in(UART_RBR), 'q');
}

// A host line: no events of its own, its signals and room change only in the calls the port makes into
// it and in the machine's rounds of host I/O, where another device may hang it up. The port keeps what
// the line last said and must ask again after each of those.
class HostFarEnd : public FarEnd {
public:
    explicit HostFarEnd(Machine &m) : FarEnd(m) { is_paced = false; }
    // The room the line has left: each byte sent takes one, and at none it holds CTS low.
    int room = 1000;
    bool can_send() override { return room > 0; }
    void send(uint8_t byte) override {
        FarEnd::send(byte);
        --room;
    }
    bool has_own_events() const override { return false; }
};

// Something else on the host (the runner's signal handling) that changes the line in its own host I/O.
class Outsider : public TimedDevice {
public:
    explicit Outsider(HostFarEnd &line) : line_(line) {
        if (pipe(fds_) != 0) std::abort();
        [[maybe_unused]] ssize_t n = write(fds_[1], "x", 1); // always ready: every round serves it
    }
    ~Outsider() override {
        close(fds_[0]);
        close(fds_[1]);
    }
    // What the next round of host I/O does to the line.
    uint8_t next_status = 0;
    int next_room = 0;
    Time next_event() override { return NEVER; }
    void advance(Time) override {}
    void add_pollfds(std::vector<pollfd> &fds) override { fds.push_back({fds_[0], POLLIN, 0}); }
    void host_io() override {
        line_.status = next_status;
        line_.room = next_room;
    }

private:
    HostFarEnd &line_;
    int fds_[2];
};

TEST_P(UartTest, AHostLinesSignalsAndRoomAreSeenAfterTheHostsIoAndAfterThePortsOwnSends) {
    HostFarEnd host(m);
    u().attach(&host);
    Outsider outsider(host);
    m.add_device(&outsider);
    in(UART_MSR);
    out(UART_MCR, 0x0B);

    // The port's own sends use up the room: CTS falls with the last byte, with nobody else looking.
    host.room = 2;
    send_polled("ab");
    EXPECT_EQ(in(UART_MSR) & (MSR_CTS | MSR_DCTS), MSR_DCTS);

    // Room made by the host's I/O brings CTS back, and a hang-up there drops DCD (the transmitter must
    // not stay held by an answer the line no longer gives).
    outsider.next_status = LINE_DSR | LINE_CTS;
    outsider.next_room = 10;
    in(UART_LSR);
    m.idle();
    EXPECT_EQ(in(UART_MSR), MSR_CTS | MSR_DSR | MSR_DCTS | MSR_DDCD);
    EXPECT_EQ(in(UART_MSR), MSR_CTS | MSR_DSR);

    m.remove_device(&outsider);
    u().attach(&line);
}

// A host line's modem that hangs up when DTR drops.
class HangingUpFarEnd : public HostFarEnd {
public:
    explicit HangingUpFarEnd(Machine &m) : HostFarEnd(m) {}
    void set_modem_control(bool d, bool r) override {
        HostFarEnd::set_modem_control(d, r);
        if (!d) status = LINE_CTS;
    }
};

// On a host line the status registers are mostly read, and IER and MCR mostly written, while the model
// stands still: what the reads give must still follow every write, the interrupt an IIR read clears must
// leave the 8259 too, the modem's answer to a write must show at the next MSR read, and the divisor
// latch must still take its high byte.
TEST_P(UartTest, AHostLinesStatusReadsFollowEveryWrite) {
    HangingUpFarEnd host(m);
    u().attach(&host);
    out(UART_MCR, 0x0B);
    EXPECT_EQ(in(UART_MSR)&0xF0, MSR_DCD | MSR_DSR | MSR_CTS);
    EXPECT_EQ(in(UART_MSR)&0x0F, 0);

    out(UART_IER, IER_ETBEI);
    EXPECT_TRUE(m.pic.irr() & 0x10);
    EXPECT_EQ(iir_id(), IIR_THRI);
    EXPECT_FALSE(u().irq_out());
    EXPECT_FALSE(m.pic.irr() & 0x10);
    EXPECT_EQ(iir_id(), IIR_NO_INT);

    send_polled("ok");
    EXPECT_EQ(host.sent_text(), "ok");
    EXPECT_EQ(in(UART_LSR), LSR_THRE | LSR_TEMT);
    EXPECT_EQ(iir_id(), IIR_THRI); // the THR emptied again
    EXPECT_EQ(iir_id(), IIR_NO_INT);

    // With DLAB set, the IER's port is the divisor latch's high byte, whatever the model stands at.
    set_divisor(384);
    EXPECT_EQ(u().char_time(), 33333333); // 8N1 at 300
    EXPECT_EQ(in(UART_IER), IER_ETBEI);
    set_divisor(12);

    out(UART_MCR, 0x00);
    EXPECT_EQ(in(UART_MSR), MSR_CTS | MSR_DDSR | MSR_DDCD);
    EXPECT_EQ(in(UART_MSR), MSR_CTS);

    // A line that fills up has its host side run at once: what the host brought meanwhile comes in.
    EXPECT_EQ(in(UART_LSR)&LSR_DR, 0);
    host.room = 1;
    host.arrive("z", 0);
    out(UART_THR, 'a');
    m.delay(u().char_time());
    EXPECT_EQ(in(UART_LSR)&LSR_DR, LSR_DR);
    EXPECT_EQ(in(UART_RBR), 'z');
    u().attach(&line);
}

// A far end that keeps saying something is due but never has anything.
TEST_P(UartTest, AThrWriteBeforeThreIsSetReplacesTheWaitingByte) {
    // Without a FIFO the THR holds one byte: a driver that writes again before THRE comes back loses
    // the byte that was waiting, whether the shift register is idle (the move takes a bit time) or busy.
    struct Case {
        const char *name;
        bool shift_register_busy;
        const char *sent;
    };
    const Case cases[] = {{"idle transmitter", false, "C"}, {"shift register busy", true, "AC"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        line.sent.clear();
        if (c.shift_register_busy) {
            out(UART_THR, 'A');
            m.delay(bit_time());
            ASSERT_EQ(in(UART_LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE) << "'A' is being shifted out";
        }
        out(UART_THR, 'B');
        out(UART_THR, 'C');
        wait_transmitter_empty();
        EXPECT_EQ(line.sent_text(), c.sent);
    }
}

TEST_P(UartTest, AKeyPollThatFindsNoKeyLetsNoCharacterTimePass) {
    out(UART_THR, 'A');
    Time written = m.now();
    pc_regs r;
    r.set_ah(KEYBOARD_STATUS);
    m.interrupt(INT_KEYBOARD, r);
    EXPECT_TRUE(r.zf());
    EXPECT_LT(m.now() - written, bit_time()) << "one look at the keyboard is quick";
    EXPECT_EQ(in(UART_LSR)&LSR_THRE, 0) << "'A' is still waiting in the THR";
    out(UART_THR, 'B');
    // A program that goes on looking is waiting, and time moves on to the next event.
    for (int look = 0; look < 2; ++look) {
        r.set_ah(KEYBOARD_STATUS);
        m.interrupt(INT_KEYBOARD, r);
    }
    EXPECT_EQ(in(UART_LSR)&LSR_THRE, LSR_THRE);
    wait_transmitter_empty();
    EXPECT_EQ(line.sent_text(), "B");
}

class StubbornLine : public NullLine {
public:
    Time next_event(Time now) override { return now; }
};

TEST_P(UartTest, ALineThatKeepsNamingThePastDoesNotHangTheMachine) {
    StubbornLine stubborn;
    EXPECT_EXIT(
        {
            alarm(10);
            u().attach(&stubborn);
            m.delay(100 * NS_PER_MS);
            in(UART_LSR);
            m.delay(100 * NS_PER_MS);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_P(UartTest, AnUnreadByteIsOverwrittenAndOverrunReported) {
    line.arrive("12");
    m.delay(3 * u().char_time());
    EXPECT_EQ(in(UART_LSR), LSR_DR | LSR_OE | LSR_THRE | LSR_TEMT);
    EXPECT_EQ(in(UART_LSR), LSR_DR | LSR_THRE | LSR_TEMT); // reading cleared OE
    EXPECT_EQ(in(UART_RBR), '2');
    EXPECT_EQ(in(UART_LSR)&LSR_DR, 0);
}

TEST_P(UartTest, WithoutFifoDataWaitingLongIsStillReceivedDataNotTimeOut) {
    out(UART_FCR, 0xC7); // ignored except on a 16550A
    out(UART_FCR, 0x00);
    out(UART_IER, IER_ERBFI);
    line.arrive("k");
    m.delay(10 * u().char_time());
    EXPECT_EQ(iir_id(), IIR_RDI);
}

// The 16550A's FIFOs.
class Uart16550ATest : public ::testing::Test, public Com1 {
public:
    Uart16550ATest() : Com1(UartModel::U16550A) {}
};

struct Trigger {
    uint8_t fcr_bits;
    unsigned level;
};

class Uart16550ATriggerTest : public ::testing::TestWithParam<Trigger>, public Com1 {
public:
    Uart16550ATriggerTest() : Com1(UartModel::U16550A) {}
};

INSTANTIATE_TEST_SUITE_P(Levels, Uart16550ATriggerTest,
                         ::testing::Values(Trigger{0x00, 1}, Trigger{0x40, 4}, Trigger{0x80, 8}, Trigger{0xC0, 14}),
                         [](const ::testing::TestParamInfo<Trigger> &p) {
                             return "Level" + std::to_string(p.param.level);
                         });

TEST_P(Uart16550ATriggerTest, ReceivedDataInterruptsAtTheTriggerLevelAndTimesOutBelowIt) {
    const unsigned level = GetParam().level;
    out(UART_FCR, uint8_t(FCR_ENABLE | FCR_CLEAR_RX | FCR_CLEAR_TX | GetParam().fcr_bits));
    out(UART_MCR, 0x0B);
    out(UART_IER, IER_ERBFI);
    Time ct = u().char_time();

    // One byte short of the trigger level: nothing yet.
    line.arrive(std::string(level - 1, '.'));
    m.delay(level * ct);
    EXPECT_EQ(iir_id(), IIR_NO_INT);
    // The byte that reaches it interrupts.
    line.arrive("!");
    m.delay(ct / 2);
    EXPECT_EQ(iir_id(), IIR_RDI);
    EXPECT_TRUE(u().irq_out());
    EXPECT_EQ(in(UART_IIR)&IIR_FIFO_ENABLED, IIR_FIFO_ENABLED);

    // Below the level again after one read.
    in(UART_RBR);
    EXPECT_EQ(iir_id(), IIR_NO_INT);
    for (unsigned left = level - 1; left > 0; --left) {
        SCOPED_TRACE(left);
        // Bytes below the level wait for four character times of silence.
        m.delay(3 * ct + ct / 2);
        EXPECT_EQ(iir_id(), IIR_NO_INT);
        m.delay(ct);
        EXPECT_EQ(iir_id(), IIR_CTI);
        EXPECT_TRUE(u().irq_out());
        in(UART_RBR); // reading clears it and restarts the timer
        EXPECT_EQ(iir_id(), IIR_NO_INT);
    }
    EXPECT_EQ(in(UART_LSR)&LSR_DR, 0);
    m.delay(10 * ct);
    EXPECT_EQ(iir_id(), IIR_NO_INT);
}

// Reading one byte of two ends the time-out and starts it again: four character times later the line
// rises by itself, with nobody touching the port (a host line, whose UART the machine does not ask at
// every look).
TEST_F(Uart16550ATest, AfterAByteIsReadTheTimeOutComesAgainForTheRest) {
    HostFarEnd host(m);
    u().attach(&host);
    out(UART_FCR, 0xC7);
    out(UART_MCR, 0x0B);
    out(UART_IER, IER_ERBFI);
    host.arrive("ab", 0);
    u().host_io(); // as the machine's round of host I/O that brought them
    m.delay(10 * u().char_time());
    EXPECT_TRUE(u().irq_out());
    EXPECT_EQ(in(UART_RBR), 'a');
    EXPECT_FALSE(u().irq_out());
    m.delay(3 * u().char_time());
    EXPECT_FALSE(u().irq_out());
    m.delay(2 * u().char_time());
    EXPECT_TRUE(u().irq_out());
    EXPECT_EQ(iir_id(), IIR_CTI);
    EXPECT_EQ(in(UART_RBR), 'b');
    u().attach(&line);
}

TEST_F(Uart16550ATest, TimeOutIsReportedOnlyWithTheReceiveInterruptEnabled) {
    out(UART_FCR, 0xC7);
    out(UART_MCR, 0x0B);
    line.arrive("ab");
    m.delay(10 * u().char_time());
    EXPECT_EQ(iir_id(), IIR_NO_INT);
    EXPECT_FALSE(u().irq_out());
    out(UART_IER, IER_ERBFI);
    EXPECT_EQ(iir_id(), IIR_CTI);
    EXPECT_TRUE(u().irq_out());
}

TEST_F(Uart16550ATest, AFullFifoLosesTheNewByteAndReportsOverrun) {
    out(UART_FCR, 0xC7);
    line.arrive("ABCDEFGHIJKLMNOPQ");
    m.delay(20 * u().char_time());
    EXPECT_EQ(in(UART_LSR) & (LSR_OE | LSR_DR), LSR_OE | LSR_DR);
    std::string got;
    while (in(UART_LSR)&LSR_DR) got += char(in(UART_RBR));
    EXPECT_EQ(got, "ABCDEFGHIJKLMNOP");
}

TEST_F(Uart16550ATest, ABurstIntoTheTransmitFifoGoesOutInOrderAndInterruptsWhenItRunsEmpty) {
    out(UART_FCR, 0xC7);
    out(UART_MCR, 0x0B);
    in(UART_IIR);
    out(UART_IER, IER_ETBEI);
    EXPECT_EQ(iir_id(), IIR_THRI);
    Time ct = u().char_time();
    const std::string burst = "0123456789ABCDEF";
    for (char c : burst) out(UART_THR, uint8_t(c));
    EXPECT_EQ(in(UART_LSR)&LSR_THRE, 0);
    EXPECT_FALSE(u().irq_out());
    // The first byte went to the shift register; the last leaves the FIFO when the 15th has gone.
    m.delay(14 * ct);
    EXPECT_FALSE(u().irq_out());
    m.delay(ct + 20000);
    EXPECT_TRUE(u().irq_out());
    EXPECT_EQ(in(UART_LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE);
    m.delay(ct);
    EXPECT_EQ(line.sent_text(), burst);
}

TEST_F(Uart16550ATest, SwitchingTheFifoOffFlushesIt) {
    out(UART_FCR, 0xC7);
    line.arrive("abc");
    m.delay(5 * u().char_time());
    EXPECT_EQ(in(UART_LSR)&LSR_DR, LSR_DR);
    out(UART_FCR, 0x00);
    EXPECT_EQ(in(UART_LSR)&LSR_DR, 0);
    EXPECT_EQ(in(UART_IIR)&IIR_FIFO_ENABLED, 0);
}

TEST_F(Uart16550ATest, AWriteToAFullTransmitFifoIsLost) {
    set_divisor(12);
    out(UART_FCR, 0xC7);
    // Twenty bytes at once into an idle transmitter: sixteen fit, the rest are lost.
    const std::string burst = "0123456789ABCDEFGHIJ";
    for (char c : burst) out(UART_THR, uint8_t(c));
    // Once the first has moved on to the shift register there is room for one more.
    m.delay(bit_time());
    out(UART_THR, 'x');
    out(UART_THR, 'y');
    wait_transmitter_empty();
    EXPECT_EQ(line.sent_text(), "0123456789ABCDEFx");
}

// A caller on a host line typing without pause: a thread writes a byte into a pipe every character
// time, and the line reads what has come whenever the machine serves the host.
class TypistLine : public Line {
public:
    TypistLine() {
        if (pipe(fds_) != 0) std::abort();
        fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    }
    ~TypistLine() override {
        close(fds_[0]);
        close(fds_[1]);
    }
    void type(const std::string &text, Time char_ns) {
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (char c : text) {
            next.tv_nsec += long(char_ns);
            while (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            if (write(fds_[1], &c, 1) != 1) std::abort();
        }
    }
    uint8_t modem_status() override { return LINE_DCD | LINE_DSR | LINE_CTS; }
    void set_modem_control(bool, bool) override {}
    int receive(Time) override {
        if (buffer_.empty()) return -1;
        uint8_t b = buffer_.front();
        buffer_.pop_front();
        return b;
    }
    void send(uint8_t) override {}
    bool paced() const override { return false; }
    size_t waiting() const override { return buffer_.size(); }
    bool has_own_events() const override { return false; }
    void add_pollfds(std::vector<pollfd> &fds) override { fds.push_back({fds_[0], POLLIN, 0}); }
    void host_io() override {
        char b[256];
        ssize_t n;
        bool read_some = false;
        while ((n = read(fds_[0], b, sizeof b)) > 0) {
            buffer_.insert(buffer_.end(), b, b + n);
            read_some = true;
        }
        if (read_some) ++reads;
    }
    // The rounds of host I/O that found something typed.
    size_t reads = 0;

private:
    int fds_[2];
    std::deque<uint8_t> buffer_;
};

std::string taken;
bool overrun = false;

// The handler of a driver without FIFO: every received byte as it comes.
void take_each_byte(pc_regs &) {
    Machine &m = Machine::current();
    uint16_t base = COM_PORTS[0].base;
    while ((m.in(uint16_t(base + UART_IIR)) & IIR_ID_MASK) == IIR_RDI) {
        if (m.in(uint16_t(base + UART_LSR)) & LSR_OE) overrun = true;
        taken += char(m.in(uint16_t(base + UART_RBR)));
    }
    m.out(PIC_COMMAND, PIC_EOI);
}

// On the real clock, as a door runs: the machine idling in a key poll wakes for a batch of the typed
// bytes at a time, and serves each at its character time, the interrupt of each delivered (at that
// time) before the next lands, so that an 8250 loses none.
TEST(UartRealClock, ACallerTypingWithoutPauseIsTakenABatchAtATimeEachByteAtItsTime) {
    MachineConfig c = config_for(UartModel::U8250);
    c.virtual_clock = false;
    c.idle_sleep = NS_PER_SECOND;
    c.baud = {38400, 38400, 38400, 38400};
    Machine m(c);
    TypistLine line;
    m.uart(0)->attach(&line);
    taken.clear();
    overrun = false;
    m.set_vector(PIC_VECTOR_BASE + 4, take_each_byte);
    uint16_t base = COM_PORTS[0].base;
    m.out(uint16_t(base + UART_MCR), 0x0B);
    m.out(uint16_t(base + UART_IER), IER_ERBFI);
    m.out(PIC_DATA, uint8_t(m.in(PIC_DATA) & ~0x10));
    m.sti();

    std::string text;
    for (int i = 0; i < 300; ++i) text += char('a' + i % 26);
    Time ct = m.uart(0)->char_time();
    std::thread caller([&] { line.type(text, ct); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (taken.size() < text.size() && std::chrono::steady_clock::now() < deadline) m.idle_poll();
    caller.join();
    m.uart(0)->attach(nullptr);

    EXPECT_EQ(taken, text);
    EXPECT_FALSE(overrun);
    // A few bytes at least for every round of the host's work (a machine woken for every byte reads
    // them one by one).
    EXPECT_LT(line.reads, text.size() / 4);
}

// A polled driver spinning on LSR on the real clock sees time pass and its byte leave at the line's
// speed, with nothing plugged in as with a modem.
TEST(UartRealClock, ADriverSpinningOnLsrSeesItsByteLeave) {
    MachineConfig c = config_for(UartModel::U8250);
    c.virtual_clock = false;
    Machine m(c);
    uint16_t base = COM_PORTS[0].base;
    m.in(uint16_t(base + UART_LSR));
    auto start = std::chrono::steady_clock::now();
    Time written = m.now();
    m.out(uint16_t(base + UART_THR), 'x');
    EXPECT_EQ(m.in(uint16_t(base + UART_LSR)) & LSR_TEMT, 0);
    bool left = false;
    while (!left && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        for (int i = 0; i < 1000 && !left; ++i) left = m.in(uint16_t(base + UART_LSR)) & LSR_TEMT;
    EXPECT_TRUE(left);
    EXPECT_GE(m.now() - written, m.uart(0)->char_time());
}

} // namespace
