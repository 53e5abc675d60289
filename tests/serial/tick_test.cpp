// The tick monitor as the caller and the sysop notice it: a lost carrier ends the call within about five
// seconds, an idle caller hears bells at minutes two to four and is disconnected at minute five.

#include <vector>

#include "door/local/screen.h"
#include "door/sysop/status.h"
#include "tests/serial/serial_fixture.h"

namespace serial_test {
namespace {

// One counted minute: 59 counted seconds of 19 ticks.
constexpr uint32_t TICKS_PER_IDLE_MINUTE = 59 * 19;

class Tick : public SerialCall {
protected:
    ~Tick() override { com_close(); }

    // Runs the door until cond holds, at most limit ticks; gives the BIOS ticks since start.
    template <class Cond> uint32_t ticks_until(Cond cond, uint32_t limit = 20000) {
        uint32_t start = bios_ticks();
        while (!cond() && bios_ticks() - start < limit) wait(ms(5));
        return bios_ticks() - start;
    }

    // Ticks since start at which each bell reached the caller.
    std::vector<uint32_t> bells_sent;
    std::vector<uint32_t> bells_heard; // on the local screen
    void run_ticks(uint32_t n, uint32_t start) {
        size_t seen_sent = 0;
        int seen_heard = keys.bells;
        while (bios_ticks() - start < n) {
            wait(ms(5));
            for (; seen_sent < line.received.size(); ++seen_sent)
                if (line.received[seen_sent] == 0x07) bells_sent.push_back(bios_ticks() - start);
            for (; seen_heard < keys.bells; ++seen_heard) bells_heard.push_back(bios_ticks() - start);
        }
    }
};

TEST_F(Tick, CarrierIsLostAtTheTenthSampleWithoutDcd) {
    open_com1();
    line.drop_carrier_at(m.now());
    uint32_t ticks = ticks_until([] { return carrier_lost == 1; });
    // Samples fall on the 10th tick and every 9th after it: the tenth is tick 91, about 5 s.
    EXPECT_EQ(ticks, 91u);
    EXPECT_EQ(call_ending, 1);
    EXPECT_EQ(tick_state.carrier_misses, 10u);
}

TEST_F(Tick, MissesCountOverTheWholeCall) {
    open_com1();
    // Five samples without carrier, the carrier back for a while, then five more.
    uint32_t start = bios_ticks();
    line.drop_carrier_at(m.now());
    while (tick_state.carrier_misses < 5) wait(ms(5));
    line.signals_at(m.now(), pc::LINE_CTS | pc::LINE_DSR | pc::LINE_DCD);
    wait(seconds(10));
    EXPECT_EQ(tick_state.carrier_misses, 5u);
    EXPECT_EQ(carrier_lost, 0);
    line.drop_carrier_at(m.now());
    ticks_until([] { return carrier_lost == 1; });
    EXPECT_EQ(carrier_lost, 1);
    EXPECT_EQ(tick_state.carrier_misses, 10u);
    EXPECT_GT(bios_ticks() - start, 200u);
}

TEST_F(Tick, IdleCallerHearsBellsAtMinutesTwoToFourAndTimesOutAtFive) {
    open_com1();
    uint32_t start = bios_ticks();
    run_ticks(5 * TICKS_PER_IDLE_MINUTE + 50, start);
    const uint32_t M = TICKS_PER_IDLE_MINUTE;
    // A bell reaches the caller a character time after its tick: within the next tick or two.
    ASSERT_EQ(bells_sent.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(bells_sent[i], (2 + i) * M);
        EXPECT_LE(bells_sent[i], (2 + i) * M + 2);
    }
    // The fifth minute's bell sounds on the local screen only, with the timeout.
    ASSERT_EQ(bells_heard.size(), 4u);
    EXPECT_GE(bells_heard[3], 5 * M);
    EXPECT_LE(bells_heard[3], 5 * M + 2);
    EXPECT_EQ(keyboard_timeout, 1);
    EXPECT_EQ(call_ending, 1);
}

TEST_F(Tick, RefreshFlagIsSetAfterEachIdleMinuteOnly) {
    open_com1();
    uint32_t start = bios_ticks();
    // Typing every 50 s keeps the minute from completing.
    for (int i = 1; i <= 4; ++i) line.send_at(m.now() + seconds(50 * i), "a");
    while (bios_ticks() - start < 4 * TICKS_PER_IDLE_MINUTE) wait(ms(50));
    EXPECT_EQ(status_refresh_flag, 0);
    EXPECT_EQ(tick_state.idle_minutes, 0);
    wait(seconds(60));
    EXPECT_EQ(status_refresh_flag, 1);
    EXPECT_EQ(tick_state.idle_minutes, 1);
}

TEST_F(Tick, ReceivedByteOrLocalKeyRestartsTheIdleClock) {
    open_com1();
    wait(seconds(100));
    EXPECT_EQ(tick_state.idle_minutes, 1);
    line.send_at(m.now(), "x");
    wait(ms(20));
    EXPECT_EQ(tick_state.idle_minutes, 0);
    EXPECT_EQ(tick_state.idle_seconds, 0);
    wait(seconds(100));
    EXPECT_EQ(tick_state.idle_minutes, 1);
    keys.key_at(m.now(), harness::ascii_key('q'));
    wait(ms(20));
    kbd_poll();
    EXPECT_EQ(tick_state.idle_minutes, 0);
    // No bell has been rung: the caller was never idle for two minutes.
    EXPECT_EQ(keys.bells, 0);
}

TEST_F(Tick, LocalCallRingsBellsLocallyAndTimesOut) {
    caller_info.local_mode = 1;
    com_open(1);
    line.drop_carrier_at(0); // nothing is sampled in a local call
    uint32_t start = bios_ticks();
    run_ticks(5 * TICKS_PER_IDLE_MINUTE + 50, start);
    EXPECT_EQ(carrier_lost, 0);
    EXPECT_EQ(bells_heard.size(), 4u);
    EXPECT_TRUE(bells_sent.empty());
    EXPECT_EQ(keyboard_timeout, 1);
    EXPECT_EQ(call_ending, 1);
}

TEST_F(Tick, WithNoPortConfiguredTheCallCountsAsLocal) {
    caller_info.local_mode = 0;
    caller_info.port_number = 0;
    com_open(0);
    harness::PortTrace low_ports(m, 0, 7); // where a port at address 0 would sit
    uint32_t start = bios_ticks();
    run_ticks(2 * TICKS_PER_IDLE_MINUTE + 50, start);
    EXPECT_TRUE(low_ports.accesses.empty());
    // No carrier to lose and no port to ring: the bell is heard and the call goes on.
    EXPECT_EQ(carrier_lost, 0);
    EXPECT_EQ(tick_state.carrier_misses, 0u);
    EXPECT_EQ(bells_heard.size(), 1u);
    EXPECT_EQ(call_ending, 0);
    run_ticks(5 * TICKS_PER_IDLE_MINUTE + 50, start);
    EXPECT_EQ(keyboard_timeout, 1);
    EXPECT_EQ(call_ending, 1);
}

TEST_F(Tick, SuspendedMonitorLetsTicksPassUntouched) {
    open_com1();
    tick_state.monitor_busy = 1; // as the DOS shell does
    line.drop_carrier_at(m.now());
    wait(seconds(400));
    EXPECT_EQ(carrier_lost, 0);
    EXPECT_EQ(tick_state.idle_minutes, 0);
    EXPECT_EQ(keys.bells, 0);
    EXPECT_EQ(com_port.carrier_watch, 1);
    tick_state.monitor_busy = 0;
    ticks_until([] { return carrier_lost == 1; });
    EXPECT_EQ(carrier_lost, 1);
}

TEST_F(Tick, AfterCarrierLossIdleTimeStops) {
    open_com1();
    line.drop_carrier_at(m.now());
    ticks_until([] { return carrier_lost == 1; });
    uint8_t seconds_then = tick_state.idle_seconds;
    wait(seconds(400));
    EXPECT_EQ(tick_state.idle_seconds, seconds_then);
    EXPECT_EQ(tick_state.idle_minutes, 0);
    EXPECT_EQ(keyboard_timeout, 0);
}

TEST_F(Tick, TimerKeepsTheBiosClockWhileHooked) {
    open_com1();
    uint32_t start = bios_ticks();
    wait(seconds(10));
    // 18.2 ticks a second reach the BIOS through the monitor.
    EXPECT_NEAR(double(bios_ticks() - start), 182.0, 1.0);
}

} // namespace
} // namespace serial_test
