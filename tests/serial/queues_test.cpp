// The receive ring and the transmit queue as a caller notices them: flow control both ways, the output
// abort key, the queue's limit and the drain at the end of a call.

#include <algorithm>

#include "tests/serial/serial_fixture.h"

namespace serial_test {
namespace {

class Queues : public SerialCall {
protected:
    Queues() { open_com1(); }
    ~Queues() override { com_close(); }

    std::string take_all() {
        std::string s;
        while (com_rx_count() > 0) s += char(com_getc());
        return s;
    }
};

std::string numbered(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char('0' + i % 40);
    return s;
}

TEST_F(Queues, CallerBytesArriveInOrder) {
    line.send_at(ms(1), "hello\x11");
    wait(ms(50));
    // An XON while output is not held is data like any other byte.
    EXPECT_EQ(take_all(), "hello\x11");
    EXPECT_EQ(com_getc(), 0); // empty ring
    EXPECT_EQ(com_rx_count(), 0);
}

TEST_F(Queues, ReceiveInterruptEndsWithEoiThenAFreshIerEdge) {
    harness::PortTrace trace(m, 0x20, COM1 + 7);
    line.send_at(m.now() + ms(10), "k");
    wait(ms(20));
    ASSERT_EQ(com_getc(), 'k');
    std::vector<harness::PortTrace::Access> isr;
    for (const auto &a : trace.accesses)
        if (a.port == 0x20 || (a.port >= COM1 && a.port <= COM1 + 7)) isr.push_back(a);
    // One byte below the FIFO's trigger level comes with the character time-out.
    const std::vector<harness::PortTrace::Access> expected = {
        harness::R(IIR, 0xCC),  harness::R(LSR, 0x61), // dispatch, L
        harness::R(LSR, 0x61),  harness::R(RBR, 'k'),  // one byte taken
        harness::R(LSR, 0x60),  harness::R(IIR, 0xC1), // nothing more pending
        harness::W(0x20, 0x20),                        // end of interrupt first,
        harness::W(IER, 0x00),  harness::W(IER, 0x0D), // then the IER rewritten
    };
    EXPECT_EQ(isr, expected) << trace.text();
}

// Queuing a byte for an idle transmitter writes IER 00h, then 0Bh: with the THR empty, that makes the
// fresh edge of a transmitter-empty interrupt that the 8259 needs.
TEST_F(Queues, QueuedByteStartsTheTransmitterWithAFreshIerEdge) {
    harness::PortTrace trace(m, IER, IER);
    com_putc('x');
    ASSERT_GE(trace.accesses.size(), 3u) << trace.text();
    EXPECT_EQ(trace.accesses[0], harness::W(IER, 0x00)) << trace.text();
    EXPECT_EQ(trace.accesses[1], harness::W(IER, 0x0B)) << trace.text();
    wait(ms(10));
    EXPECT_EQ(line.received, "x");
}

TEST_F(Queues, FullRingSendsXoffAt48AndXonAt32) {
    std::string typed = numbered(60);
    line.send_at(ms(1), typed);
    wait(ms(300));
    EXPECT_EQ(com_rx_count(), 48);
    EXPECT_EQ(com_port.xoff_sent, 1);
    EXPECT_TRUE(same_bytes(line.received, "\x13"));
    // Taking bytes down to 33 sends nothing; the byte that leaves 32 sends XON.
    std::string got;
    for (int i = 0; i < 15; ++i) got += char(com_getc());
    wait(ms(10));
    EXPECT_TRUE(same_bytes(line.received, "\x13"));
    got += char(com_getc());
    wait(ms(10));
    EXPECT_TRUE(same_bytes(line.received, "\x13\x11"));
    EXPECT_EQ(com_port.xoff_sent, 0);
    got += take_all();
    // The bytes that came while the XOFF was in force are gone.
    EXPECT_EQ(got, typed.substr(0, 48));
    line.send_at(m.now(), "z");
    wait(ms(10));
    EXPECT_EQ(take_all(), "z");
}

TEST_F(Queues, XoffGoesOutAheadOfQueuedOutput) {
    std::string text = numbered(1000);
    com_puts(text.c_str());
    line.send_at(m.now(), numbered(48));
    wait(seconds(2));
    size_t at = line.received.find('\x13');
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(at, 300u); // long before the end of the 1000 bytes queued
    std::string rest = line.received;
    rest.erase(at, 1);
    EXPECT_TRUE(same_bytes(rest, text));
}

TEST_F(Queues, CallerXoffHoldsOutputAndAnyByteResumesIt) {
    line.send_at(ms(5), "\x13");
    std::string text = numbered(2000);
    com_puts(text.c_str());
    wait(ms(200));
    size_t held = line.received.size();
    EXPECT_LT(held, text.size());
    EXPECT_EQ(com_port.xoff_received, 1);
    wait(seconds(1));
    EXPECT_EQ(line.received.size(), held);
    // An ordinary key releases the hold and is swallowed; output restarts without anything new queued.
    line.send_at(m.now(), "k");
    wait(seconds(1));
    EXPECT_EQ(com_port.xoff_received, 0);
    EXPECT_TRUE(same_bytes(line.received, text));
    EXPECT_EQ(com_rx_count(), 0);
}

TEST_F(Queues, CtrlKIsNeverInputAndAbortsOutputOnlyWhenEnabled) {
    std::string text = numbered(3000);
    com_puts(text.c_str());
    line.send_at(m.now() + ms(50), "\x0b");
    wait(ms(100));
    EXPECT_EQ(com_rx_count(), 0);
    EXPECT_EQ(com_output_aborted(), 0);
    wait(seconds(2));
    EXPECT_TRUE(same_bytes(line.received, text));
    EXPECT_EQ(com_abort_request, 1);

    door_abort_disable();
    door_abort_enable();
    com_purge_output(); // the queue fills linearly: start it at position 0 again
    line.received.clear();
    com_puts(text.c_str());
    line.send_at(m.now() + ms(50), "\x0b");
    wait(ms(100));
    EXPECT_EQ(com_output_aborted(), 1);
    EXPECT_EQ(com_tx_count(), 0);
    EXPECT_EQ(com_rx_count(), 0);
    size_t sent = line.received.size();
    EXPECT_LT(sent, 500u);
    // While the abort stands, strings are not sent at all, and the request stays.
    com_puts("more");
    wait(ms(100));
    EXPECT_EQ(line.received.size(), sent);
    EXPECT_EQ(com_output_aborted(), 1);
    door_abort_disable();
    com_puts("more");
    wait(ms(100));
    EXPECT_TRUE(same_bytes(line.received.substr(sent), "more"));
}

TEST_F(Queues, QueueRefusesPosition4095UntilEverythingIsSent) {
    com_puts("0123456789");
    wait(ms(50));
    ASSERT_EQ(line.received, "0123456789");
    // Hold the transmitter so that the queue fills up to its last position.
    line.drop_cts_at(soon());
    wait(ms(10));
    for (int i = 10; i < 4095; ++i) com_putc('a');
    EXPECT_EQ(com_port.tx_head, 4095);
    EXPECT_EQ(com_tx_free(), 10);
    EXPECT_EQ(com_port.tx_overflows, 0);
    com_putc('b'); // lost
    EXPECT_EQ(com_port.tx_overflows, 1);
    EXPECT_EQ(com_tx_count(), 4085);
    line.raise_cts_at(soon());
    wait(seconds(2));
    EXPECT_EQ(com_tx_count(), 0);
    com_putc('c'); // stored at 4095; the store position wraps to 0
    EXPECT_EQ(com_port.tx_head, 0);
    wait(ms(10));
    EXPECT_TRUE(same_bytes(line.received, "0123456789" + std::string(4085, 'a') + "c"));
}

// The queue has wrapped with its send position at the last place, and the transmitter is held there: the
// store position comes round behind it. The queue is then full at 4095 bytes and takes no more until
// bytes leave; a priority byte still finds its place ahead of them, and nothing is overwritten.
TEST_F(Queues, StorePositionComingRoundBehindAHeldSendPositionOverwritesNothing) {
    for (int i = 0; i < 4095; ++i) com_putc(char('0' + i % 40));
    wait(seconds(2));
    ASSERT_EQ(com_tx_count(), 0);
    ASSERT_EQ(com_port.tx_tail, 4095);
    line.received.clear();
    line.drop_cts_at(soon());
    wait(ms(10));
    // A string waits for room (CTS comes back after three seconds) and loses nothing.
    std::string text = numbered(4100);
    line.raise_cts_at(m.now() + seconds(3));
    com_puts(text.c_str());
    wait(seconds(2));
    EXPECT_TRUE(same_bytes(line.received, text));
    line.received.clear();

    // Again, with single bytes, which are dropped once the queue is full.
    for (int i = 0; i < 4095; ++i) com_putc(char('0' + i % 40));
    wait(seconds(2));
    ASSERT_EQ(com_port.tx_tail, 4095);
    line.received.clear();
    line.drop_cts_at(soon());
    wait(ms(10));
    for (char c : text) com_putc(c);
    EXPECT_EQ(com_tx_count(), 4095);
    EXPECT_EQ(com_tx_free(), 0);
    line.send_at(m.now(), std::string(48, 'k')); // the ring's XOFF mark
    wait(ms(100));
    ASSERT_EQ(com_port.xoff_sent, 1);
    take_all();
    ASSERT_EQ(com_port.xoff_sent, 0);
    line.raise_cts_at(soon());
    wait(seconds(2));
    // The XON went out over the XOFF that never did.
    std::string want(1, '\x11');
    want += text.substr(0, 4095);
    EXPECT_TRUE(same_bytes(line.received, want));
}

TEST_F(Queues, StringWaitsForRoomAndLosesNothing) {
    com_puts("0123456789");
    wait(ms(50));
    line.drop_cts_at(soon());
    line.raise_cts_at(m.now() + seconds(3));
    std::string text = numbered(5000);
    pc::Time start = m.now();
    com_puts(text.c_str());
    EXPECT_GE(m.now() - start, seconds(3));
    wait(seconds(3));
    EXPECT_TRUE(same_bytes(line.received, "0123456789" + text));
    EXPECT_EQ(com_port.tx_overflows, 0);
    EXPECT_EQ(call_ending, 0);
}

TEST_F(Queues, EarlierRefusalDoesNotDoubleTheNextString) {
    com_puts("0123456789");
    wait(ms(50));
    line.drop_cts_at(soon());
    wait(ms(10));
    for (int i = 10; i < 4095; ++i) com_putc('a');
    com_putc('b');
    ASSERT_EQ(com_port.tx_overflows, 1);
    line.raise_cts_at(soon());
    wait(seconds(2));
    com_puts("xyz");
    wait(ms(50));
    EXPECT_TRUE(same_bytes(line.received, "0123456789" + std::string(4085, 'a') + "xyz"));
}

TEST_F(Queues, CarrierLostWhileWaitingForRoomDropsTheRest) {
    com_puts("0123456789");
    wait(ms(50));
    line.drop_cts_at(soon());
    line.signals_at(m.now() + seconds(1), 0); // the modem drops everything
    std::string text = numbered(5000);
    pc::Time start = m.now();
    com_puts(text.c_str());
    // The tick monitor notices the loss within seconds and the wait gives up.
    EXPECT_LT(m.now() - start, seconds(8));
    EXPECT_EQ(carrier_lost, 1);
    EXPECT_EQ(call_ending, 1);
    EXPECT_EQ(com_tx_count(), 4085);
    com_purge_output();
}

TEST_F(Queues, DrainWaitsForTheLastByteToLeave) {
    std::string text = numbered(3000);
    com_puts(text.c_str());
    com_drain();
    EXPECT_EQ(cts_low, 0);
    EXPECT_EQ(com_tx_count(), 0);
    EXPECT_EQ(pc_in(LSR) & 0x20, 0x20);
    wait(ms(1)); // the shift register's last byte
    EXPECT_TRUE(same_bytes(line.received, text));
}

TEST_F(Queues, DrainEndsAtOnceWhenTheCallIsEnding) {
    line.drop_cts_at(soon());
    wait(ms(10));
    com_puts("stuck");
    call_ending = 1;
    pc::Time start = m.now();
    com_drain();
    EXPECT_LT(m.now() - start, ms(60)); // one keyboard poll, no 55 ms waits
    EXPECT_EQ(cts_low, 0);
    com_purge_output();
}

// CTS low holds everything, the XOFF for a filling receive ring too; it all goes once CTS rises.
TEST_F(Queues, CtsHeldLowHoldsTheOutputUntilItRises) {
    line.drop_cts_at(soon());
    wait(ms(10));
    com_puts("held back");
    wait(seconds(2));
    EXPECT_TRUE(same_bytes(line.received, ""));
    line.send_at(m.now(), std::string(48, 'k')); // the ring's XOFF mark
    wait(seconds(1));
    ASSERT_EQ(com_port.xoff_sent, 1);
    EXPECT_TRUE(same_bytes(line.received, ""));
    line.raise_cts_at(soon());
    wait(ms(50));
    EXPECT_TRUE(same_bytes(line.received, "\x13held back"));
}

TEST_F(Queues, PurgesEmptyBothSides) {
    line.send_at(ms(1), "abc");
    line.drop_cts_at(ms(1));
    wait(ms(20));
    com_puts("queued");
    com_purge_input();
    com_purge_output();
    EXPECT_EQ(com_rx_count(), 0);
    EXPECT_EQ(com_tx_count(), 0);
    EXPECT_EQ(com_port.tx_running, 0);
}

} // namespace
} // namespace serial_test
