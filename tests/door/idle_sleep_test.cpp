// A door waiting at the line editor while the machine sleeps between wake-ups: the timer ticks that fell
// due during a sleep arrive back to back, and the caller notices the same bells, the same keyboard
// timeout and the same idle minutes as with every tick on its own, at most a second later. Where the
// tick monitor only counts, the ticks of a sleep are counted in one step: that gives what delivering
// them one by one gives.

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
    int16_t expired = 0;
    int16_t lost = 0;
    uint8_t minutes_idle = 0;
    uint16_t carrier_misses = 0;
    Time ended = 0;
    uint32_t bios_ticks = 0;
    uint8_t midnight = 0;
    long key_polls = 0;
    long user_ticks = 0;
    uint64_t ticks_counted = 0; // by the counters, not one by one
    int wake_ups = 0;           // machine times at which the door looked for a key, a millisecond apart
    // This call's byte times, where those of a call that slept may follow them by a replay's cost.
    std::vector<Time> sent_at_after_sleeps(const std::vector<Time> &slept) const;
};

// A door awake at every tick spends a few bus cycles (a microsecond a port access on the virtual clock)
// between ticks that a door asleep does not: the same deed at the same tick, a few microseconds apart.
constexpr Time SAME_TICK = pc::NS_PER_MS / 50; // 20 us

bool at_the_same_tick(Time slept, Time awake) { return slept + SAME_TICK >= awake && slept <= awake + SAME_TICK; }

std::vector<Time> IdleCall::sent_at_after_sleeps(const std::vector<Time> &slept) const {
    std::vector<Time> r = sent_at;
    for (size_t i = 0; i < r.size() && i < slept.size(); ++i)
        if (at_the_same_tick(slept[i], r[i])) r[i] = slept[i];
    return r;
}

long g_key_polls = 0;
int g_wake_ups = 0;
Time g_last_poll = 0;
long g_user_ticks = 0;
pc_vector g_bios_int16 = nullptr;
pc_vector g_bios_int1c = nullptr;

void count_key_poll(pc_regs &r) {
    if (r.ah() == KEYBOARD_STATUS) {
        ++g_key_polls;
        Time now = pc::Machine::current().now();
        if (now > g_last_poll + ms(1)) ++g_wake_ups;
        g_last_poll = now;
    }
    g_bios_int16(r);
}

void count_user_tick(pc_regs &r) {
    ++g_user_ticks;
    g_bios_int1c(r);
}

// A wait at the line editor, and what may happen in it.
struct IdleScript {
    const char *name;
    Time remote_key = seconds(90); // the caller's "x", or NEVER
    Time local_key = pc::NEVER;    // the sysop's "x"
    Time carrier_drop = pc::NEVER;
    int16_t minutes_left = 60;
    uint32_t bios_ticks_at_start = 0;
    // A door's own wait loop instead of the line editor: it names no deadline, so the machine wakes
    // it every second and an idle minute's bell falls inside a sleep.
    bool own_loop = false;
};

// tick_hook: a program's hook on INT 1Ch, which is called at every tick, so that the ticks after a
// sleep come one by one as interrupts, none counted at once.
IdleCall wait_at_prompt(Time idle_sleep, const IdleScript &script = {}, bool tick_hook = false) {
    harness::ScriptedLine line;
    pc::MachineConfig config;
    config.idle_sleep = idle_sleep;
    pc::Machine m(config);
    door_reset_state();
    m.uart(0)->attach(&line);
    harness::ScriptedKeyboard keys{m};
    m.set_time_limit(minutes(30));
    m.keyboard.tick_count = script.bios_ticks_at_start;
    g_key_polls = 0;
    g_wake_ups = 0;
    g_last_poll = 0;
    g_user_ticks = 0;
    g_bios_int16 = m.vector(INT_KEYBOARD);
    m.set_vector(INT_KEYBOARD, count_key_poll);
    g_bios_int1c = m.vector(INT_USER_TICK);
    if (tick_hook) m.set_vector(INT_USER_TICK, count_user_tick);

    caller_info.display_on = 1;
    caller_info.ansi_on = 1;
    caller_info.local_mode = 0;
    caller_info.port_number = 1;
    caller_info.minutes_left_at_start = script.minutes_left;
    com_open(1);
    time_stamp_start();
    // A key starts the idle count again; then nothing until the timeout.
    if (script.remote_key != pc::NEVER) line.send_at(script.remote_key, "x");
    if (script.local_key != pc::NEVER) keys.key_at(script.local_key, harness::ascii_key('x'));
    if (script.carrier_drop != pc::NEVER) line.drop_carrier_at(script.carrier_drop);
    char buffer[16];
    if (script.own_loop) {
        while (call_ending == 0) door_getkey();
    } else {
        door_input(buffer, 10);
    }

    IdleCall c;
    c.ended = m.now();
    for (int i = 0; i < 100 && com_port.tx_count != 0 && carrier_lost == 0; ++i) m.delay(ms(5));
    c.sent = line.received;
    c.sent_at = line.received_at;
    c.local_bells = keys.bells;
    c.timed_out = keyboard_timeout;
    c.expired = time_expired;
    c.lost = carrier_lost;
    c.minutes_idle = tick_state.idle_minutes;
    c.carrier_misses = tick_state.carrier_misses;
    c.bios_ticks = m.keyboard.tick_count;
    c.midnight = m.keyboard.midnight;
    c.key_polls = g_key_polls;
    c.wake_ups = g_wake_ups;
    c.user_ticks = g_user_ticks;
    c.ticks_counted = m.ticks_counted();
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
    EXPECT_EQ(asleep.sent_at, awake.sent_at_after_sleeps(asleep.sent_at));
    EXPECT_EQ(awake.local_bells, 4);
    EXPECT_EQ(asleep.local_bells, awake.local_bells);
    EXPECT_EQ(awake.timed_out, 1);
    EXPECT_EQ(asleep.timed_out, 1);
    EXPECT_EQ(asleep.minutes_idle, awake.minutes_idle);
    // The call ends five counted minutes after the key, about 308 s.
    EXPECT_GE(awake.ended, seconds(90 + 307));
    EXPECT_TRUE(at_the_same_tick(asleep.ended, awake.ended)) << asleep.ended << " " << awake.ended;
    // Not one tick is lost: the BIOS count, the time of day the PC keeps, is exact at the end.
    EXPECT_EQ(awake.bios_ticks, ticks_by(awake.ended));
    EXPECT_EQ(asleep.bios_ticks, ticks_by(asleep.ended));
    // Awake, the door looks for a key at every tick; asleep, the line editor wakes when it next has
    // something to do (an idle minute, the clock's minute, a byte), not every second.
    double waited = double(awake.ended) / double(pc::NS_PER_SECOND);
    EXPECT_GT(double(awake.key_polls), 18 * waited);
    EXPECT_GT(asleep.wake_ups, 5);
    EXPECT_LT(double(asleep.wake_ups), waited / 10);
}

// The line editor asleep between its deadlines notices the end of the caller's time and a lost
// carrier no later than with every tick on its own: the time limit as the MS-DOS clock's minute turns
// (awake, at the first tick after it), the carrier at the tenth sample with DCD low, ten samples after
// it fell, as awake.
TEST(IdleSleep, ASleepingLineEditorSeesTheTimeLimitAndALostCarrierOnTime) {
    struct Case {
        IdleScript script;
        Time not_before; // the clock's minute that ends the time, or 0
    };
    const Case cases[] = {
        {{"time limit", seconds(30), pc::NEVER, pc::NEVER, 2}, minutes(3)},
        {{"carrier loss", seconds(30), pc::NEVER, seconds(200)}, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.script.name);
        IdleCall awake = wait_at_prompt(0, k.script);
        IdleCall asleep = wait_at_prompt(pc::NS_PER_SECOND, k.script);
        EXPECT_EQ(asleep.sent, awake.sent);
        EXPECT_EQ(asleep.expired, awake.expired);
        EXPECT_EQ(asleep.lost, awake.lost);
        EXPECT_EQ(asleep.carrier_misses, awake.carrier_misses);
        EXPECT_EQ(asleep.minutes_idle, awake.minutes_idle);
        if (k.not_before) {
            EXPECT_EQ(asleep.expired, 1);
            EXPECT_GE(asleep.ended, k.not_before);
            EXPECT_LE(asleep.ended, awake.ended);
        } else {
            EXPECT_EQ(asleep.lost, 1);
            EXPECT_TRUE(at_the_same_tick(asleep.ended, awake.ended)) << asleep.ended << " " << awake.ended;
        }
        EXPECT_LT(double(asleep.wake_ups), double(asleep.ended) / double(pc::NS_PER_SECOND) / 5);
    }
}

// The ticks after each sleep counted at once where the monitor and the BIOS only count, against the
// same ticks delivered one by one (a hook on INT 1Ch makes them so): the same bytes at the same
// machine times, the same idle minutes, carrier samples and BIOS count, the call over at the same time.
TEST(IdleSleep, TicksCountedAtOnceGiveWhatTicksOneByOneGive) {
    const IdleScript scripts[] = {
        {"bells and the keyboard timeout"},
        {"the sysop's key", pc::NEVER, seconds(70)},
        {"time limit", seconds(30), pc::NEVER, pc::NEVER, 2},
        {"carrier loss", seconds(30), pc::NEVER, seconds(200)},
        {"midnight in the BIOS count", seconds(30), pc::NEVER, pc::NEVER, 60, pc::TICKS_PER_DAY - 200},
        {"a door's own loop", seconds(30), pc::NEVER, pc::NEVER, 60, 0, true},
    };
    for (const IdleScript &script : scripts) {
        SCOPED_TRACE(script.name);
        IdleCall one_by_one = wait_at_prompt(pc::NS_PER_SECOND, script, true);
        IdleCall counted = wait_at_prompt(pc::NS_PER_SECOND, script);

        EXPECT_EQ(counted.sent, one_by_one.sent);
        EXPECT_EQ(counted.sent_at, one_by_one.sent_at);
        EXPECT_EQ(counted.local_bells, one_by_one.local_bells);
        EXPECT_EQ(counted.timed_out, one_by_one.timed_out);
        EXPECT_EQ(counted.expired, one_by_one.expired);
        EXPECT_EQ(counted.lost, one_by_one.lost);
        EXPECT_EQ(counted.minutes_idle, one_by_one.minutes_idle);
        EXPECT_EQ(counted.carrier_misses, one_by_one.carrier_misses);
        EXPECT_EQ(counted.ended, one_by_one.ended);
        EXPECT_EQ(counted.bios_ticks, one_by_one.bios_ticks);
        EXPECT_EQ(counted.midnight, one_by_one.midnight);
        EXPECT_EQ(counted.key_polls, one_by_one.key_polls);
        // The hook saw every tick; without it most were counted at once.
        uint32_t elapsed = (one_by_one.bios_ticks + pc::TICKS_PER_DAY - script.bios_ticks_at_start) % pc::TICKS_PER_DAY;
        EXPECT_EQ(uint64_t(one_by_one.user_ticks), uint64_t(elapsed));
        EXPECT_EQ(one_by_one.ticks_counted, 0u);
        EXPECT_GT(double(counted.ticks_counted), 0.9 * elapsed);
    }
}

} // namespace
} // namespace door_unit
