// Opening the port at the start of the call and shutting it down at the end: the register sequences,
// the FIFO on each UART model, and a machine left as the door found it.

#include <array>
#include <cstdio>

#include "tests/serial/serial_fixture.h"

namespace serial_test {
namespace {

constexpr uint8_t HOOKED[] = {0x08, 0x0C, 0x10, 0x21, 0x23};

// The trace with read values shown only where the driver acts on them (IIR and the 8259 mask).
std::string accesses(const harness::PortTrace &t) {
    std::string out;
    char buf[32];
    for (const auto &a : t.accesses) {
        if (a.write || a.port == IIR || a.port == 0x21)
            std::snprintf(buf, sizeof buf, "%c %03X %02X\n", a.write ? 'W' : 'R', a.port, a.value);
        else std::snprintf(buf, sizeof buf, "R %03X\n", a.port);
        out += buf;
    }
    return out;
}

// Port accesses of the UART on COM1 and of the 8259's mask register (the timer's EOIs left out).
struct ComTrace : harness::PortTrace {
    explicit ComTrace(pc::Machine &m) : harness::PortTrace(m, 0x21, 0x3FF) {}
    std::string text() {
        std::vector<Access> keep;
        for (const auto &a : accesses)
            if (a.port == 0x21 || (a.port >= COM1 && a.port <= COM1 + 7)) keep.push_back(a);
        accesses = keep;
        return serial_test::accesses(*this);
    }
};

const char uart_setup_16550a[] = "W 3F9 00\n"
                                 "R 3F8\n"
                                 "R 3FE\n"
                                 "R 3FD\n"
                                 "W 3FA C1\n"
                                 "R 3FA C1\n"
                                 "W 3F9 0D\n"
                                 "W 3FC 0B\n";

class OpenClose : public SerialCall {
protected:
    std::array<pc_vector, 5> vectors_now() {
        std::array<pc_vector, 5> v;
        for (size_t i = 0; i < v.size(); ++i) v[i] = m.vector(HOOKED[i]);
        return v;
    }
};

TEST_F(OpenClose, OpeningProgramsTheUartThenUnmasksItsIrq) {
    ComTrace trace(m);
    open_com1();
    std::string expected = std::string(uart_setup_16550a) + // raising DTR
                           "R 3FE\n"                        // the carrier test
                           "R 3FB\n"                        // saved LCR
                           "R 3FC\n"                        // saved MCR
                           "R 021 B8\n" +                   // saved mask
                           uart_setup_16550a +              // set up once more
                           "R 021 B8\n"
                           "W 021 A8\n";
    EXPECT_EQ(trace.text(), expected);
    EXPECT_EQ(com_port.active, 1);
    EXPECT_EQ(com_port.tx_burst, 15);
    EXPECT_EQ(com_saved.mcr, 0x0B);
    EXPECT_EQ(m.vector(0x0C), com_isr);
    EXPECT_EQ(m.vector(0x08), tick_monitor);
    EXPECT_EQ(m.vector(0x10), video_hook);
    EXPECT_EQ(m.vector(0x21), dos_hook);
    EXPECT_EQ(m.vector(0x23), break_hook);
    EXPECT_TRUE(line.dtr);
    EXPECT_TRUE(line.rts);
    EXPECT_EQ(carrier_lost, 0);
    com_close();
}

TEST_F(OpenClose, ClosingRestoresTheUartThe8259AndEveryVector) {
    auto before = vectors_now();
    open_com1();
    // Someone else unmasks IRQ 5 during the call: that bit is theirs and stays as they left it.
    pc_out(0x21, uint8_t(pc_in(0x21) & ~0x20));
    ComTrace trace(m);
    com_close();
    EXPECT_EQ(trace.text(), "R 3FD\n" // the transmitter is empty: nothing to wait for
                            "W 3F9 00\n"
                            "R 3F8\n"
                            "W 3FB 03\n"
                            "W 3FC 0B\n"
                            "W 3FA 01\n"
                            "W 3FA 00\n"
                            "R 021 88\n"
                            "W 021 98\n");
    EXPECT_EQ(pc_in(IER), 0x00);
    EXPECT_EQ(pc_in(LCR), 0x03);
    EXPECT_EQ(pc_in(MCR), 0x0B);
    EXPECT_EQ(pc_in(IIR) & 0xC0, 0x00); // FIFOs off
    EXPECT_EQ(m.pic.imr(), 0x98);
    EXPECT_EQ(vectors_now(), before);
}

TEST_F(OpenClose, AfterACarrierLossRtsIsLeftOff) {
    open_com1();
    line.drop_carrier_at(m.now());
    wait(seconds(6));
    ASSERT_EQ(carrier_lost, 1);
    com_close();
    EXPECT_EQ(pc_in(MCR), 0x09);
    EXPECT_TRUE(line.dtr);
    EXPECT_FALSE(line.rts);
}

TEST_F(OpenClose, ClosingWaitsForQueuedOutput) {
    open_com1();
    std::string text(300, 'x');
    com_puts(text.c_str());
    ASSERT_GT(com_tx_count(), 0);
    harness::PortTrace trace(m, COM1, COM1 + 7);
    com_close();
    wait(ms(1)); // the last byte leaves the shift register
    EXPECT_EQ(line.received.size(), text.size());
    // The shut-down (IER 00h, RBR read, then the LCR written back) began after the last THR write.
    size_t lcr = 0;
    while (lcr < trace.accesses.size() && !(trace.accesses[lcr] == harness::W(LCR, 0x03))) ++lcr;
    ASSERT_GE(lcr, 2u);
    ASSERT_LT(lcr, trace.accesses.size());
    EXPECT_EQ(trace.accesses[lcr - 2], harness::W(IER, 0x00));
    for (size_t i = lcr - 2; i < trace.accesses.size(); ++i)
        EXPECT_FALSE(trace.accesses[i].write && trace.accesses[i].port == THR);
}

// With CTS held low at the end of the call the shut-down waits a pass of 55 ms per byte still queued:
// the farewell goes out when CTS comes back within it, and is given up after one pass in which nothing
// moved, or at once when the carrier has gone too.
TEST_F(OpenClose, ShutDownWaitsForCtsUpToItsBoundThenGivesUp) {
    struct Case {
        const char *what;
        pc::Time cts_back_after; // 0: never
        const char *received;
        int16_t cts_low;
        bool carrier_gone = false;
    };
    const Case cases[] = {
        {"CTS back within the first pass", ms(2000), "Thanks for calling, and see you soon!\r\n", 0},
        {"CTS never back", 0, "", 1},
        {"carrier gone as well", 0, "", 0, true},
    };
    for (const auto &c : cases) {
        harness::ScriptedLine caller;
        m.uart(0)->attach(&caller);
        door_reset_state();
        open_com1();
        caller.drop_cts_at(soon());
        wait(ms(10));
        com_puts("Thanks for calling, and see you soon!\r\n"); // 40 bytes: a pass of 40 x 55 ms, 2.2 s
        if (c.carrier_gone) {
            caller.drop_carrier_at(soon());
            carrier_lost = 1;
        }
        pc::Time start = m.now();
        if (c.cts_back_after) caller.raise_cts_at(start + c.cts_back_after);
        com_close();
        pc::Time took = m.now() - start;
        wait(ms(10));
        EXPECT_TRUE(same_bytes(caller.received, c.received)) << c.what;
        EXPECT_EQ(cts_low, c.cts_low) << c.what;
        if (c.carrier_gone) {
            EXPECT_LT(took, ms(100)) << "nobody is left to wait for";
        } else if (c.cts_back_after) {
            EXPECT_GE(took, c.cts_back_after) << c.what;
        } else {
            EXPECT_GE(took, ms(40 * 50)) << c.what; // a pass of 40 waits of about 55 ms
            EXPECT_LT(took, ms(40 * 110 + 500)) << c.what << ": one pass without progress ends it";
        }
        m.uart(0)->attach(&line);
    }
}

TEST_F(OpenClose, TheLastBytesInTheFifoReachTheCallerBeforeItIsSwitchedOff) {
    open_com1();
    com_puts("\r\nbye");
    for (int i = 0; i < 100 && com_tx_count() != 0; ++i) wait(harness::us(10));
    ASSERT_EQ(com_tx_count(), 0) << "everything has moved on into the UART";
    ASSERT_LT(line.received.size(), 5u) << "and is still on its way";
    com_close();
    EXPECT_EQ(line.received, "\r\nbye");
}

// At 300 baud the FIFO's last bytes take a character time of 33 ms each: the wait before the FIFOs are
// switched off lasts as long as they do, on each model (the 8250 and 16450 hold two bytes, THR and shift
// register).
class SlowLineClose : public SerialCall, public ::testing::WithParamInterface<pc::UartModel> {
protected:
    static pc::MachineConfig at_300_baud() {
        pc::MachineConfig c = with_uart(GetParam());
        c.baud = {300, 300, 300, 300};
        return c;
    }
    SlowLineClose() : SerialCall(at_300_baud()) {}
};

TEST_P(SlowLineClose, TheLastBytesReachTheCallerBeforeThePortIsShutDown) {
    open_com1();
    const std::string farewell = "\r\nSee you!";
    com_puts(farewell.c_str());
    for (int i = 0; i < 1000 && com_tx_count() != 0; ++i) wait(ms(1));
    ASSERT_EQ(com_tx_count(), 0) << "everything has moved on into the UART";
    ASSERT_LT(line.received.size(), farewell.size()) << "and is still on its way";
    pc::Time start = m.now();
    com_close();
    EXPECT_EQ(line.received, farewell);
    EXPECT_LT(m.now() - start, ms(farewell.size() * 34 + 50));
}

INSTANTIATE_TEST_SUITE_P(Models, SlowLineClose,
                         ::testing::Values(pc::UartModel::U8250, pc::UartModel::U16450, pc::UartModel::U16550A));

TEST_F(OpenClose, LocalCallTouchesNoPortButHooksTheInterrupts) {
    auto before = vectors_now();
    ComTrace trace(m);
    caller_info.local_mode = 1;
    com_open(1);
    EXPECT_EQ(m.vector(0x08), tick_monitor);
    EXPECT_EQ(m.vector(0x10), video_hook);
    EXPECT_EQ(m.vector(0x21), dos_hook);
    EXPECT_EQ(m.vector(0x23), break_hook);
    EXPECT_EQ(m.vector(0x0C), before[1]);
    com_putc('A');
    com_puts("hello");
    wait(seconds(1));
    com_close();
    EXPECT_EQ(trace.text(), "");
    EXPECT_TRUE(same_bytes(line.received, ""));
    EXPECT_EQ(vectors_now(), before);
}

TEST_F(OpenClose, NoCarrierAtOpenEndsTheCallWithTheModemLinesDown) {
    line.signals_at(0, pc::LINE_CTS | pc::LINE_DSR);
    auto before = vectors_now();
    open_com1();
    EXPECT_EQ(com_port.active, 0);
    EXPECT_EQ(carrier_lost, 1);
    EXPECT_EQ(call_ending, 1);
    EXPECT_EQ(pc_in(MCR) & 0x0B, 0);
    EXPECT_FALSE(line.dtr);
    EXPECT_EQ(m.vector(0x0C), before[1]);
    EXPECT_EQ(m.pic.imr(), 0xB8);
    EXPECT_EQ(m.vector(0x08), tick_monitor);
    com_close();
    EXPECT_EQ(vectors_now(), before);
}

TEST_F(OpenClose, PortNumberOutsideOneToFourOpensNothing) {
    ComTrace trace(m);
    caller_info.local_mode = 0;
    com_open(5);
    EXPECT_EQ(com_port.active, 0);
    EXPECT_EQ(carrier_lost, 0);
    EXPECT_EQ(call_ending, 0);
    EXPECT_EQ(harness::page_row(m, 0), "");
    com_close();
    EXPECT_EQ(trace.text(), "");
}

// The caller's modem on any of the four standard ports gets the door's output: each port's address
// and IRQ are the PC's.
TEST_F(OpenClose, CallerOnEachStandardPortGetsTheOutput) {
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        harness::ScriptedLine caller;
        m.uart(0)->attach(nullptr);
        m.uart(size_t(n - 1))->attach(&caller);
        door_reset_state();
        caller_info.local_mode = 0;
        caller_info.port_number = int16_t(n);
        com_open(int16_t(n));
        ASSERT_EQ(com_port.active, 1);
        com_puts("hello");
        wait(ms(50));
        EXPECT_TRUE(same_bytes(caller.received, "hello"));
        com_close();
        m.uart(size_t(n - 1))->attach(nullptr);
    }
    m.uart(0)->attach(&line);
}

struct ModelCase {
    pc::UartModel model;
    uint16_t burst;
};

class EachUart : public SerialCall, public ::testing::WithParamInterface<ModelCase> {
protected:
    EachUart() : SerialCall(with_uart(GetParam().model)) {}
};

TEST_P(EachUart, FeedsTheTransmitterInBurstsOfItsFifo) {
    open_com1();
    EXPECT_EQ(com_port.tx_burst, GetParam().burst);
    std::string text;
    for (int i = 0; i < 200; ++i) text += char('A' + i % 26);
    harness::PortTrace trace(m, COM1, COM1 + 7);
    com_puts(text.c_str());
    wait(seconds(1));
    EXPECT_TRUE(same_bytes(line.received, text));
    // THR writes per transmitter-empty interrupt, counted between two IIR reads.
    int most = 0, run = 0;
    for (const auto &a : trace.accesses) {
        if (a.port == IIR && !a.write) run = 0;
        if (a.port == THR && a.write && ++run > most) most = run;
    }
    EXPECT_EQ(most, GetParam().burst);
    harness::PortTrace closing(m, COM1, COM1 + 7);
    com_close();
    bool fcr_written = false;
    for (const auto &a : closing.accesses) fcr_written |= a.write && a.port == FCR;
    EXPECT_EQ(fcr_written, GetParam().burst == 15);
}

INSTANTIATE_TEST_SUITE_P(Models, EachUart,
                         ::testing::Values(ModelCase{pc::UartModel::U8250, 1}, ModelCase{pc::UartModel::U16450, 1},
                                           ModelCase{pc::UartModel::U16550A, 15}),
                         [](const auto &param_info) {
                             switch (param_info.param.model) {
                             case pc::UartModel::U8250: return std::string("U8250");
                             case pc::UartModel::U16450: return std::string("U16450");
                             default: return std::string("U16550A");
                             }
                         });

} // namespace
} // namespace serial_test
