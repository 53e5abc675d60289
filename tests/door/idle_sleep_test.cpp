// A door waiting at the line editor while the machine sleeps between wake-ups: the timer ticks that fell
// due during a sleep arrive back to back, and the caller notices the same bells, the same keyboard
// timeout and the same idle minutes as with every tick on its own, at most a second later.

#include "door/lifecycle/time.h"
#include "pc/timer.h"
#include "tests/door/door_fixture.h"

namespace door_unit {
namespace {

using pc::Time;

// What a caller who types one key and then nothing notices, and what the door counted.
struct IdleCall {
    std::string sent;          // the echo and the bells, as the caller got them
    std::vector<Time> sent_at; // when each byte left the port
    int local_bells = 0;
    int16_t timed_out = 0;
    uint8_t minutes_idle = 0;
    Time ended = 0;
    uint32_t bios_ticks = 0;
    long key_polls = 0;
};

long g_key_polls = 0;
pc_vector g_bios_int16 = nullptr;

void count_key_poll(pc_regs &r) {
    if (r.ah() == KEYBOARD_STATUS) ++g_key_polls;
    g_bios_int16(r);
}

IdleCall wait_at_prompt(Time idle_sleep) {
    harness::ScriptedLine line;
    pc::MachineConfig config;
    config.idle_sleep = idle_sleep;
    pc::Machine m(config);
    door_reset_state();
    m.uart(0)->attach(&line);
    harness::ScriptedKeyboard keys{m};
    m.set_time_limit(minutes(30));
    g_key_polls = 0;
    g_bios_int16 = m.vector(INT_KEYBOARD);
    m.set_vector(INT_KEYBOARD, count_key_poll);

    caller_info.display_on = 1;
    caller_info.ansi_on = 1;
    caller_info.local_mode = 0;
    caller_info.port_number = 1;
    caller_info.minutes_left_at_start = 60;
    com_open(1);
    time_stamp_start();
    // A key after a minute and a half starts the idle count again; then nothing until the timeout.
    line.send_at(seconds(90), "x");
    char buffer[16];
    door_input(buffer, 10);

    IdleCall c;
    c.ended = m.now();
    for (int i = 0; i < 100 && com_port.tx_count != 0; ++i) m.delay(ms(5));
    c.sent = line.received;
    c.sent_at = line.received_at;
    c.local_bells = keys.bells;
    c.timed_out = keyboard_timeout;
    c.minutes_idle = tick_state.idle_minutes;
    c.bios_ticks = m.keyboard.tick_count;
    c.key_polls = g_key_polls;
    com_close();
    return c;
}

// The ticks a PC has counted since power-on at machine time t.
uint32_t ticks_by(Time t) {
    uint32_t n = 0;
    while (pc::Timer::tick_time(n + 1) <= t) ++n;
    return n;
}

TEST(IdleSleep, TicksAfterASleepGiveTheSameBellsTimeoutAndIdleMinutesAsTicksOneByOne) {
    IdleCall awake = wait_at_prompt(0);
    IdleCall asleep = wait_at_prompt(pc::NS_PER_SECOND);

    // Bells at idle minutes two to four reach the caller after the echo, the fifth sounds locally only.
    EXPECT_EQ(awake.sent, "x\a\a\a");
    EXPECT_EQ(asleep.sent, awake.sent);
    ASSERT_EQ(asleep.sent_at.size(), awake.sent_at.size());
    for (size_t i = 0; i < awake.sent_at.size(); ++i) {
        EXPECT_GE(asleep.sent_at[i], awake.sent_at[i]) << "byte " << i;
        EXPECT_LE(asleep.sent_at[i], awake.sent_at[i] + pc::NS_PER_SECOND) << "byte " << i;
    }
    EXPECT_EQ(awake.local_bells, 4);
    EXPECT_EQ(asleep.local_bells, awake.local_bells);
    EXPECT_EQ(awake.timed_out, 1);
    EXPECT_EQ(asleep.timed_out, 1);
    EXPECT_EQ(asleep.minutes_idle, awake.minutes_idle);
    // The call ends five counted minutes after the key, about 308 s, at most a second later asleep.
    EXPECT_GE(awake.ended, seconds(90 + 307));
    EXPECT_GE(asleep.ended, awake.ended);
    EXPECT_LE(asleep.ended, awake.ended + pc::NS_PER_SECOND);
    // Not one tick is lost: the BIOS count, the time of day the PC keeps, is exact at the end.
    EXPECT_EQ(awake.bios_ticks, ticks_by(awake.ended));
    EXPECT_EQ(asleep.bios_ticks, ticks_by(asleep.ended));
    // Awake, the door looks for a key at every tick; asleep, about once a second.
    double waited = double(awake.ended) / double(pc::NS_PER_SECOND);
    EXPECT_GT(double(awake.key_polls), 18 * waited);
    EXPECT_LT(double(asleep.key_polls), 2 * waited);
}

} // namespace
} // namespace door_unit
