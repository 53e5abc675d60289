// The modem lines: the line-status query, DTR, direct writes for bells and modem commands, and the
// hang-up after a lost carrier.

#include "tests/serial/serial_fixture.h"

namespace serial_test {
namespace {

class Modem : public SerialCall {
protected:
    Modem() { open_com1(); }
    ~Modem() override { com_close(); }
};

struct LineCase {
    uint8_t signals;
    uint16_t carrier_watch;
    int16_t result, cts_low, dcd_on;
};

TEST_F(Modem, LineStatusTellsWhetherToSendAndWhetherTheCarrierIsGone) {
    const LineCase cases[] = {
        {pc::LINE_CTS | pc::LINE_DCD, 1, 0, 0, 1},
        {pc::LINE_CTS | pc::LINE_DCD, 0, 0, 0, 1},
        {pc::LINE_CTS, 0, 0, 0, 0},
        {pc::LINE_CTS, 1, 3, 0, 0},
        {pc::LINE_DCD, 0, 1, 1, 1},
        {pc::LINE_DCD, 1, 1, 1, 1},
        {0, 0, 3, 1, 0},
        {0, 1, 3, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "signals " << int(c.signals) << " watch " << c.carrier_watch);
        line.signals_at(m.now(), uint8_t(c.signals | pc::LINE_DSR));
        com_port.carrier_watch = c.carrier_watch;
        EXPECT_EQ(com_line_status(), c.result);
        EXPECT_EQ(cts_low, c.cts_low);
        EXPECT_EQ(com_port.dcd_on, c.dcd_on);
        EXPECT_EQ(com_port.dsr_on, 1);
        EXPECT_EQ(com_port.dtr_on, 1);
    }
    line.signals_at(m.now(), pc::LINE_CTS | pc::LINE_DCD);
    com_line_status();
    EXPECT_EQ(com_port.dsr_on, 0);
}

TEST_F(Modem, DroppedDtrComesBackWithTheNextLineQuery) {
    pc_out(MCR, uint8_t(pc_in(MCR) | 0x04)); // OUT1 is left alone
    com_drop_dtr();
    EXPECT_EQ(pc_in(MCR), 0x04);
    EXPECT_FALSE(line.dtr);
    EXPECT_FALSE(line.rts);
    EXPECT_EQ(com_port.dtr_on, 0);
    com_line_status();
    EXPECT_EQ(pc_in(MCR), 0x0B);
    EXPECT_TRUE(line.dtr);
    EXPECT_EQ(com_port.dtr_on, 1);
}

TEST_F(Modem, HangUpDropsDtrForTwoSecondsThenSendsAth1) {
    line.drop_carrier_at(m.now());
    wait(seconds(6));
    ASSERT_EQ(carrier_lost, 1);
    ASSERT_EQ(call_ending, 1);
    com_puts("never sent");
    size_t changes = line.control_history.size();
    pc::Time start = m.now();
    harness::PortTrace trace(m, COM1, COM1 + 7);
    com_hangup();
    ASSERT_EQ(line.control_history.size(), changes + 2);
    const auto &down = line.control_history[changes];
    const auto &up = line.control_history[changes + 1];
    EXPECT_FALSE(down.dtr);
    EXPECT_TRUE(up.dtr);
    EXPECT_GE(down.at, start);
    EXPECT_GE(up.at - down.at, seconds(2));
    EXPECT_LT(up.at - down.at, seconds(2) + ms(5));
    wait(ms(10));
    EXPECT_TRUE(same_bytes(line.received, "ATH1\r"));
    EXPECT_GE(line.received_at[0] - up.at, seconds(1));
    std::vector<size_t> writes;
    for (size_t i = 0; i < trace.accesses.size(); ++i)
        if (trace.accesses[i].write && trace.accesses[i].port == THR) writes.push_back(i);
    ASSERT_EQ(writes.size(), 5u);
}

// The call is ending while the command goes out, so the drain does not wait; on a UART without a FIFO
// a byte written before the THR empties would replace the one still there.
class HangUpOnEachUart : public SerialCall, public ::testing::WithParamInterface<pc::UartModel> {
protected:
    HangUpOnEachUart() : SerialCall(with_uart(GetParam())) {}
};

TEST_P(HangUpOnEachUart, ModemGetsTheWholeCommand) {
    caller_info.local_mode = 0;
    caller_info.port_number = 1;
    com_open(1);
    line.drop_carrier_at(m.now());
    wait(seconds(6));
    ASSERT_EQ(call_ending, 1);
    com_hangup();
    wait(ms(10));
    EXPECT_TRUE(same_bytes(line.received, "ATH1\r"));
    com_close();
}

INSTANTIATE_TEST_SUITE_P(Models, HangUpOnEachUart,
                         ::testing::Values(pc::UartModel::U8250, pc::UartModel::U16450, pc::UartModel::U16550A));

TEST_F(Modem, RawSendWaitsForEachByteWhileTheCallGoesOn) {
    harness::PortTrace trace(m, COM1, COM1 + 7);
    com_send_raw("AT\r");
    wait(ms(5));
    EXPECT_TRUE(same_bytes(line.received, "AT\r"));
    EXPECT_EQ(com_port.carrier_watch, 0);
    EXPECT_EQ(com_port.drain_wait, 5);
    // Between two bytes the THR was seen empty.
    bool lsr_between = false;
    int thr = 0;
    for (const auto &a : trace.accesses) {
        if (a.write && a.port == THR && ++thr == 2) break;
        if (thr == 1 && !a.write && a.port == LSR && (a.value & 0x20)) lsr_between = true;
    }
    EXPECT_TRUE(lsr_between);
}

TEST_F(Modem, HangUpWithThePortClosedDoesNothing) {
    com_close();
    harness::PortTrace trace(m, COM1, COM1 + 7);
    pc::Time start = m.now();
    com_hangup();
    EXPECT_TRUE(trace.accesses.empty());
    EXPECT_LT(m.now() - start, ms(1));
}

TEST_F(Modem, BellGoesToTheCallerOnlyWhileTheTransmitterIsIdle) {
    com_direct_putc(0x07);
    wait(ms(5));
    EXPECT_TRUE(same_bytes(line.received, "\x07"));
    EXPECT_EQ(keys.bells, 1);

    std::string text(500, 'x');
    com_puts(text.c_str());
    wait(ms(5));
    ASSERT_EQ(com_port.tx_running, 1);
    com_direct_putc(0x07);
    EXPECT_EQ(keys.bells, 2);
    wait(seconds(1));
    EXPECT_TRUE(same_bytes(line.received, "\x07" + text));
}

TEST_F(Modem, BellWithoutCarrierEndsTheCall) {
    line.drop_carrier_at(m.now());
    com_direct_putc(0x07);
    EXPECT_EQ(call_ending, 1);
    EXPECT_EQ(keys.bells, 1);
    wait(ms(5));
    EXPECT_TRUE(same_bytes(line.received, ""));
}

} // namespace
} // namespace serial_test
