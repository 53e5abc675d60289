// A caller whose end takes no more bytes, or takes them slowly, on every UART model: the far end holds
// CTS low, and every wait of the driver still ends by its own bound, the keyboard timeout or the drain's
// rule. Nothing here may hang: the machine's time limit would end the test with an exception.

#include "door/io/input.h"
#include "door/io/prompts.h"
#include "tests/serial/serial_fixture.h"

namespace serial_test {
namespace {

using pc::Time;

// One PC timer tick, and the ticks of a counted idle minute (19 ticks a second, 59 seconds a minute).
constexpr Time TICK = Time(65536) * pc::NS_PER_SECOND / 1193182;
constexpr Time IDLE_MINUTE_TICKS = 19 * 59;
constexpr Time DRAIN_WAIT_MS = 55;

// A far end with room from a given time on; a slow one (gap) has none again for gap after each byte it
// takes, so CTS rises for a moment every gap.
class HeldFarEnd : public harness::ScriptedLine {
public:
    explicit HeldFarEnd(pc::Machine &m) : m_(m) {}
    void room_from(Time t) { room_at_ = t; }
    void slow(Time gap) { gap_ = gap; }
    bool can_send() override { return m_.now() >= room_at_; }
    void send(uint8_t byte) override {
        harness::ScriptedLine::send(byte);
        if (gap_ && m_.now() >= room_at_) room_at_ = m_.now() + gap_;
    }
    // The UART looks at CTS again when the room comes back.
    Time next_event(Time now) override {
        Time t = harness::ScriptedLine::next_event(now);
        return room_at_ > now && room_at_ != pc::NEVER ? std::min(t, room_at_) : t;
    }

private:
    pc::Machine &m_;
    Time gap_ = 0;
    Time room_at_ = 0;
};

class StalledCaller : public SerialCall, public ::testing::WithParamInterface<pc::UartModel> {
protected:
    StalledCaller() : SerialCall(with_uart(GetParam())) {
        m.set_time_limit(minutes(40));
        far.room_from(pc::NEVER);
        m.uart(0)->attach(&far);
    }
    ~StalledCaller() override { m.uart(0)->attach(&line); }

    HeldFarEnd far{m};

    std::string text(size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += char('a' + i % 26);
        return s;
    }
    // The call as door_exit shuts it: the farewell drains with call_ending kept at 0.
    Time close_port() {
        call_ending = 0;
        Time start = m.now();
        com_close();
        return m.now() - start;
    }
};

TEST_P(StalledCaller, FarEndThatNeverTakesAByteGetsTheBellsAndTheKeyboardTimeout) {
    open_com1();
    Time start = m.now();
    // More than the queue holds: the rest waits for room that never comes.
    com_puts(text(5000).c_str());
    Time waited = m.now() - start;
    EXPECT_EQ(keyboard_timeout, 1);
    EXPECT_EQ(call_ending, 1);
    EXPECT_NEAR(double(waited), double(5 * IDLE_MINUTE_TICKS * TICK), double(TICK + seconds(1) / 5));
    EXPECT_EQ(com_tx_count(), 4095);
    // The idle bells went out at minutes 2, 3 and 4 although nothing else could: a modem with a full
    // buffer still takes what the UART shifts out.
    ASSERT_EQ(far.received, "\a\a\a");
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(double(far.received_at[k] - start), double((k + 2) * IDLE_MINUTE_TICKS * TICK), double(TICK));
    com_purge_output();
    close_port();
}

// One pass of a 55 ms wait per byte left, up to 100 of them (5.5 s), and the keyboard polls between them.
TEST_P(StalledCaller, PortShutDownWithAFarEndThatNeverTakesAByteGivesUpAfterOnePass) {
    for (size_t queued : {size_t(60), size_t(3000)}) {
        SCOPED_TRACE(queued);
        door_reset_state();
        open_com1();
        com_puts(text(queued).c_str());
        wait(ms(20));
        ASSERT_EQ(size_t(com_tx_count()), queued);
        Time took = close_port();
        size_t waits = std::min(queued, size_t(100));
        EXPECT_GE(took, ms(waits * DRAIN_WAIT_MS));
        EXPECT_LT(took, ms(waits * DRAIN_WAIT_MS) + seconds(1));
        EXPECT_EQ(cts_low, 1);
        EXPECT_EQ(com_port.drain_passes, 1);
        EXPECT_EQ(com_port.active, 0);
        EXPECT_EQ(pc_in(IER), 0x00);
        EXPECT_EQ(far.received, "");
        com_purge_output();
    }
}

// The last few bytes of a call whose far end frees room in bursts further apart than 55 ms a byte (a TCP
// peer that acknowledges late, a pseudo-terminal whose reader empties its buffer now and then): a pass of
// the shut-down's drain lasts 20 waits at least, so they still go out, and a far end that takes nothing
// gives them up then.
TEST_P(StalledCaller, PortShutDownWaitsTwentyTicksAtLeastForTheLastFewBytes) {
    struct Case {
        size_t queued;
        Time room_after; // from the start of the shut-down; NEVER: no room again
        Time gap;        // a slow far end: no room again for this long after each byte
    };
    const Case cases[] = {
        {1, ms(200), 0},
        {3, ms(150), ms(600)},
        {1, ms(1000), 0},
        {1, pc::NEVER, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.queued << " queued, room after " << c.room_after);
        door_reset_state();
        far.received.clear();
        far.room_from(pc::NEVER);
        far.slow(c.gap);
        open_com1();
        com_puts(text(c.queued).c_str());
        wait(ms(20));
        ASSERT_EQ(size_t(com_tx_count()), c.queued);
        if (c.room_after != pc::NEVER) far.room_from(m.now() + c.room_after);
        Time took = close_port();
        wait(ms(10));
        if (c.room_after == pc::NEVER) {
            EXPECT_EQ(cts_low, 1);
            EXPECT_GE(took, ms(20 * DRAIN_WAIT_MS));
            EXPECT_LT(took, ms(20 * DRAIN_WAIT_MS) + 21 * TICK);
            EXPECT_EQ(far.received, "");
            com_purge_output();
        } else {
            EXPECT_EQ(cts_low, 0);
            EXPECT_EQ(far.received, text(c.queued));
        }
        EXPECT_EQ(com_port.active, 0);
    }
    far.slow(0);
}

TEST_P(StalledCaller, XoffGoesOutAheadOfTheQueueOnceTheFarEndHasRoom) {
    open_com1();
    com_puts("queued");
    wait(ms(20));
    // The caller types on while nothing can reach it: the 48th byte in the ring sends XOFF first.
    Time start = m.now();
    far.send_at(m.now() + ms(1), text(48));
    wait(ms(100));
    EXPECT_EQ(com_port.xoff_sent, 1);
    EXPECT_EQ(com_rx_count(), 48);
    EXPECT_LT(m.now() - start, ms(150)) << "the priority send waits with interrupts off";
    EXPECT_EQ(far.received, "");
    // CTS rises: the modem-status interrupt restarts the transmitter.
    far.room_from(m.now() + ms(1));
    wait(ms(100));
    EXPECT_EQ(far.received, "\x13queued");
    com_purge_input();
    close_port();
}

// The caller takes nothing for two seconds, and its room comes back at the very tick on which the monitor
// samples the carrier. That tick's interrupt outranks the port's, and the sample's MSR read takes the CTS
// delta with it: the transmitter starts all the same, and every byte reaches the caller in order.
TEST_P(StalledCaller, RoomBackOnACarrierSampleTickStillRestartsTheTransmitter) {
    open_com1();
    // The fourth sample from now: the queue has long filled by then.
    Time room_at = pc::Timer::tick_time(m.timer.ticks() + tick_state.carrier_countdown + 3 * 9);
    far.room_from(room_at);
    std::string sent = text(6000);
    com_puts(sent.c_str());
    EXPECT_EQ(keyboard_timeout, 0);
    close_port();
    EXPECT_EQ(cts_low, 0);
    EXPECT_TRUE(same_bytes(far.received, sent));
    // 6000 bytes at 38400 baud take 1.6 s.
    EXPECT_LT(m.now() - room_at, seconds(3));
}

// Something other than the driver reads the MSR at the moment the far end's room comes back (a resident
// program, say), taking the CTS delta and with it the modem-status interrupt.
class MsrThief : public pc::TimedDevice {
public:
    MsrThief(HeldFarEnd &far, Time at) : far_(far), at_(at) {}
    Time next_event() override { return at_; }
    void advance(Time now) override {
        if (now < at_) return;
        at_ = pc::NEVER;
        far_.room_from(now);
        pc_in(MSR);
    }

private:
    HeldFarEnd &far_;
    Time at_;
};

// The wait for room looks at the transmitter itself: a modem-status interrupt lost to someone else's read
// costs one of its polls, not the call.
TEST_P(StalledCaller, WaitForRoomStartsATransmitterWhoseInterruptWasLost) {
    open_com1();
    // Just after a carrier sample, so that the next one, which would also restart it, is half a second off.
    Time at = pc::Timer::tick_time(m.timer.ticks() + tick_state.carrier_countdown + 3 * 9) + ms(1);
    MsrThief thief(far, at);
    m.add_device(&thief);
    std::string sent = text(6000);
    com_puts(sent.c_str());
    m.remove_device(&thief);
    ASSERT_FALSE(far.received_at.empty());
    EXPECT_LT(far.received_at[0] - at, ms(250));
    close_port();
    EXPECT_TRUE(same_bytes(far.received, sent));
}

TEST_P(StalledCaller, PromptTimesOutWithAFarEndThatNeverTakesAByte) {
    open_com1();
    Time start = m.now();
    door_press_enter();
    EXPECT_EQ(keyboard_timeout, 1);
    EXPECT_NEAR(double(m.now() - start), double(5 * IDLE_MINUTE_TICKS * TICK), double(TICK + ms(300)));
    EXPECT_EQ(far.received, "\a\a\a");
    com_purge_output();
    close_port();
}

TEST_P(StalledCaller, DrainGivesUpAfterOnePassWithoutProgress) {
    open_com1();
    com_puts("stuck");
    wait(ms(20));
    Time start = m.now();
    com_drain();
    Time took = m.now() - start;
    EXPECT_EQ(cts_low, 1);
    EXPECT_EQ(com_port.drain_passes, 1);
    // One pass: 100 waits of 55 ms, and a keyboard poll after each that may idle up to the next tick.
    EXPECT_GE(took, ms(100 * DRAIN_WAIT_MS));
    EXPECT_LT(took, ms(100 * DRAIN_WAIT_MS) + 101 * TICK);
    EXPECT_EQ(com_tx_count(), 5);
    com_purge_output();
    close_port();
}

// Bytes that leave one at a time, each after a wait shorter than a pass, keep the drain going for many
// passes' time, until the last one is out.
TEST_P(StalledCaller, SlowFarEndWhoseBytesMoveKeepsTheDrainGoing) {
    far.room_from(0);
    far.slow(seconds(4));
    open_com1();
    // Ten windows of room. Each takes a burst of the FIFO, or without one the THR's byte and the shift
    // register's, before CTS falls.
    std::string queued = text(size_t(10 * (com_port.tx_burst == 1 ? 2 : com_port.tx_burst)));
    com_puts(queued.c_str());
    Time start = m.now();
    com_drain();
    Time took = m.now() - start;
    EXPECT_EQ(cts_low, 0);
    EXPECT_EQ(com_tx_count(), 0);
    EXPECT_GT(took, seconds(36)) << "nine gaps of four seconds, longer than five passes of 5.5 s";
    EXPECT_LT(took, seconds(40) + ms(200));
    wait(ms(10));
    EXPECT_TRUE(same_bytes(far.received, queued));
    close_port();
}

INSTANTIATE_TEST_SUITE_P(Models, StalledCaller,
                         ::testing::Values(pc::UartModel::U8250, pc::UartModel::U16450, pc::UartModel::U16550A),
                         [](const auto &param_info) {
                             switch (param_info.param) {
                             case pc::UartModel::U8250: return std::string("U8250");
                             case pc::UartModel::U16450: return std::string("U16450");
                             default: return std::string("U16550A");
                             }
                         });

} // namespace
} // namespace serial_test
