// The timer-tick monitor, chained on interrupt 08h: it watches the carrier, counts the caller's idle
// time, rings the bell at idle minutes 2 to 4 and ends the call at minute 5.
//
// 19 ticks make a counted second and 59 counted seconds a counted minute (about 61.6 s).
//
// After a sleep the machine has the ticks that passed to deliver at once: tick_count_run takes those in
// which the monitor only counts (every tick but the one that rings an idle minute's bell) in one step,
// and leaves the bell's tick to come as an interrupt at its own time.

#include "door/caller/caller.h"
#include "door/interrupts.h"
#include "door/lifecycle/flags.h"
#include "door/serial/serial.h"
#include "door/serial/uart_regs.h"
#include "door/sysop/status.h"

tick_state_t tick_state;

namespace {

constexpr uint8_t SAMPLE_TICKS = 9;
constexpr uint16_t MISSES_ALLOWED = 9;
constexpr uint16_t TICKS_PER_SECOND = 19;
constexpr uint8_t SECONDS_PER_MINUTE = 59;
constexpr uint8_t TIMEOUT_MINUTE = 5;

// False when the carrier has just been declared lost.
bool sample_carrier() {
    if (--tick_state.carrier_countdown != 0) return true;
    tick_state.carrier_countdown = SAMPLE_TICKS;
    if (!(com_read_msr() & MSR_DCD)) ++tick_state.carrier_misses;
    // Misses are counted over the whole call, not in a row.
    if (tick_state.carrier_misses > MISSES_ALLOWED) {
        carrier_lost = 1;
        call_ending = 1;
        return false;
    }
    return true;
}

void idle_minute() {
    tick_state.idle_seconds = 0;
    status_refresh_flag = 1;
    ++tick_state.idle_minutes;
    if (tick_state.idle_minutes == TIMEOUT_MINUTE) {
        // Already timed out as the bell rings, so the bell stays on the local screen.
        keyboard_timeout = 1;
        com_direct_putc(BELL);
        call_ending = 1;
    } else if (tick_state.idle_minutes >= 2) {
        com_direct_putc(BELL);
    }
}

void watch() {
    if (carrier_lost == 1) return;
    ++tick_state.tick_count;
    // With no port chosen there is no carrier to sample: the call counts as local.
    if (caller_info.local_mode == 0 && com_configured && !sample_carrier()) return;
    if (tick_state.tick_count >= TICKS_PER_SECOND) {
        tick_state.tick_count = 0;
        if (++tick_state.idle_seconds >= SECONDS_PER_MINUTE) idle_minute();
    }
}

// Of the next n ticks, how many come before the first that ends an idle minute with a bell (minute 2
// and later, the timeout's among them): up to there the monitor only counts. The same steps as watch()
// on copies.
uint16_t ticks_before_bell(uint16_t n) {
    uint16_t count = tick_state.tick_count;
    uint8_t seconds = tick_state.idle_seconds, minutes = tick_state.idle_minutes;
    for (uint16_t i = 0; i < n; ++i) {
        if (++count < TICKS_PER_SECOND) continue;
        count = 0;
        if (++seconds < SECONDS_PER_MINUTE) continue;
        seconds = 0;
        if (uint8_t(minutes + 1) >= 2) return i;
        ++minutes;
    }
    return n;
}

// Ticks until the one that ends the current idle minute: the refresh flag, a bell or the timeout.
uint16_t ticks_to_idle_minute() {
    uint16_t ticks = tick_state.tick_count >= TICKS_PER_SECOND - 1 ? 1 : uint16_t(TICKS_PER_SECOND - tick_state.tick_count);
    uint16_t seconds = uint16_t(tick_state.idle_seconds + 1);
    if (seconds < SECONDS_PER_MINUTE) ticks = uint16_t(ticks + (SECONDS_PER_MINUTE - seconds) * TICKS_PER_SECOND);
    return ticks;
}

} // namespace

uint16_t tick_deadline() {
    if (tick_state.monitor_busy != 0 || carrier_lost == 1) return 0;
    uint16_t ticks = ticks_to_idle_minute();
    // With DCD low every sample counts a miss: the one that makes the tenth ends the call. With DCD
    // high a miss needs it to fall first, which ends the wait by itself.
    if (caller_info.local_mode == 0 && com_configured && !(com_read_msr() & MSR_DCD)) {
        uint16_t left = tick_state.carrier_misses > MISSES_ALLOWED ? 1 : uint16_t(MISSES_ALLOWED + 1 - tick_state.carrier_misses);
        uint16_t sample = uint16_t(tick_state.carrier_countdown + (left - 1) * SAMPLE_TICKS);
        if (sample < ticks) ticks = sample;
    }
    return ticks;
}

uint16_t tick_count_run(uint16_t n) {
    int16_t watching = tick_state.monitor_busy == 0 ? 1 : 0;
    uint16_t k = n;
    if (watching == 1 && carrier_lost != 1) k = ticks_before_bell(n);
    // The previous handler keeps the BIOS clock: it must take the same ticks.
    k = pc_chain_ticks(com_saved.timer_vector, k);
    if (watching == 1) {
        tick_state.monitor_busy = 1;
        for (uint16_t i = 0; i < k; ++i) watch();
        tick_state.monitor_busy = 0;
    }
    return k;
}

void tick_monitor(pc_regs &r) {
    uint16_t entry = pc_save_flags();
    pc_cli();
    if (!tick_state.monitor_busy) {
        tick_state.monitor_busy = 1;
        pc_sti();
        watch();
        tick_state.monitor_busy = 0;
    }
    pc_sti();
    pc_restore_flags(entry);
    // The previous handler keeps the BIOS clock and sends the end of interrupt.
    com_saved.timer_vector(r);
}

void tick_reset_idle() {
    interrupts_off held;
    tick_state.idle_seconds = 0;
    tick_state.idle_minutes = 0;
}

void tick_suspend() {
    interrupts_off held;
    tick_state.monitor_busy = 1;
    com_port.carrier_watch = 0;
}

void tick_resume() {
    interrupts_off held;
    tick_state.monitor_busy = 0;
    com_port.carrier_watch = 1;
}
