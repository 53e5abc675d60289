// The virtual PC: port bus, CPU interrupt flag, vector table, interrupt delivery, time, heap, and the
// devices and firmware on it. One machine exists at a time; the door's platform calls (pc.h) go to it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/devices.h"
#include "pc/dos.h"
#include "pc/pc.h"
#include "pc/pic.h"
#include "pc/timer.h"
#include "pc/uart.h"

namespace pc {

struct MachineConfig {
    bool virtual_clock = true;
    DateTime start{1993, 2, 3, 10, 0, 0, 0, 3}; // where a virtual clock starts
    size_t memory_limit = 600 * 1024;           // bytes the program's heap may hold
    std::array<UartModel, 4> uart{UartModel::U16550A, UartModel::U16550A, UartModel::U16550A, UartModel::U16550A};
    std::array<unsigned, 4> baud{38400, 38400, 38400, 38400}; // the speed at which the BBS left each port
    std::vector<std::string> environment;
    // Virtual time spent by one port access (an ISA bus cycle): a driver that spins on a status register
    // sees time pass, as on real hardware.
    Time io_cost = 1000;
    // How long a program idling in a key poll may sleep before the timer ticks that fell due meanwhile
    // are delivered, back to back (or counted at once, pc_set_tick_counter); 0 wakes it for every tick.
    // Host I/O and the devices' own events end the sleep early; a deadline the program named for the
    // poll (pc_idle_deadline) takes the place of this one. The runner sets one second on the real
    // clock.
    Time idle_sleep = 0;
    // Whether a 16550A's transmit FIFO on a line faster than the port gathers what the program writes
    // and sends it as a burst (see Uart); unset: on the real clock only, where it saves the host's work.
    std::optional<bool> transmit_bursts;
};

// The virtual clock ran past the machine's time limit: a program waited longer than its test allows.
struct TimeLimitExceeded {
    Time at;
};

class Machine {
public:
    explicit Machine(const MachineConfig &config = {});
    ~Machine();
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    // The machine the platform calls go to; aborts when there is none.
    static Machine &current() {
        if (!current_) no_machine();
        return *current_;
    }
    static bool exists() { return current_ != nullptr; }

    const MachineConfig &config() const { return config_; }
    bool virtual_clock() const { return virtual_; }

    // Port bus.
    void map_ports(uint16_t first, uint16_t count, PortDevice *device);
    uint8_t in(uint16_t port) {
        // The common case on the real clock, a UART's status read that its standing registers answer with
        // no clock reading due, nothing to serve or to look at on the host (attend_at_ is 0 on the virtual
        // clock) and nothing traced, is decided without a call.
        unsigned cost = cost_since_clock_ + QUICK_READ_COST;
        if (now_ < attend_at_ && cost < clock_read_cost_ && !trace && port < ports_.size()) {
            UartCore *u = uart_cores_[port >> 3];
            uint8_t v;
            if (u && u->read_standing(port, now_, v)) {
                cost_since_clock_ = cost;
                if (if_ && pic.int_output()) return served(v);
                return v;
            }
        }
        return read_port(port);
    }
    void out(uint16_t port, uint8_t value) {
        step_clock();
        serve_due(now_);
        if (trace) call_trace(true, port, value);
        if (depth_ == 0) acted_ = true;
        if (port < ports_.size() && ports_[port]) {
            // A UART's IER write, or an MCR write that changes nothing, while the model stands still is
            // done on its registers: the model's next event stays where it was.
            UartCore *u = uart_cores_[port >> 3];
            if (!(u && u->write_standing(port, now_, value))) {
                ports_[port]->io_write(port, value);
                refresh_port(port);
            }
        }
        point();
    }
    // Every access as it happens: write, port, value.
    std::function<void(bool, uint16_t, uint8_t)> trace;
    // Every hardware interrupt as the CPU takes it: its vector.
    std::function<void(uint8_t)> trace_interrupt;
    // Called from the trace: it has seen what it wanted and is dropped as the access it watches returns,
    // so that later accesses cost nothing for it.
    void end_trace() { trace_ended_ = true; }

    // CPU.
    bool interrupts_enabled() const { return if_; }
    void cli();
    void sti();
    uint16_t flags() const { return if_ ? PC_IF : 0; }
    void restore_flags(uint16_t f);
    pc_vector vector(uint8_t n) const { return vectors_[n]; }
    void set_vector(uint8_t n, pc_vector handler) { vectors_[n] = handler; }
    // INT n: IF is cleared for the handler and the caller's IF is restored after it.
    void interrupt(uint8_t n, pc_regs &r);
    // How deeply hardware interrupt handlers are nested right now.
    int interrupt_depth() const { return depth_; }

    // Time and events.
    Clock &clock() { return *clock_; }
    // Machine time as of the last look at the clock. The virtual clock moves only by the machine's own
    // jumps; the real clock is read at every few platform calls, before and after every sleep.
    Time now() const { return now_; }
    DateTime local_time() { return clock_->local_time(now_); }
    void add_device(TimedDevice *device);
    void remove_device(TimedDevice *device);
    // A device's next event changed by something other than a call from the machine (a UART that got a
    // new far end): every device is asked again.
    void reschedule();
    // The same for one device whose next event may have moved (a UART whose host side was served).
    void refresh_device(TimedDevice *device) { refresh(device); }
    // Serve what is due and, with IF set, deliver pending interrupts. Every platform call runs this.
    void interrupt_point() {
        if (!virtual_ && (cost_since_clock_ += CALL_COST) >= clock_read_cost_) {
            cost_since_clock_ = 0;
            read_clock();
        }
        point();
    }
    // A busy wait.
    void delay(Time duration);
    // A busy wait that done(us) may end early: it is asked as the wait begins and after every interrupt
    // delivered meanwhile, us being the microseconds since the wait began. True when done ended it.
    bool delay(Time duration, int16_t (*done)(uint32_t us));
    // Nothing to do until something happens: virtual time jumps to the next event; on the real clock the
    // host sleeps on its descriptors until then.
    void idle() { idle(NEVER); }
    // The same, sleeping until until at the latest where the machine sleeps between ticks.
    void idle(Time until);
    // A program asked whether something has happened (a key) and nothing had: idle, unless the program
    // has done something since its last look (written a port, waited by itself in a delay). A single
    // look costs what it costs on a PC, next to nothing: a driver that writes THR, looks at the
    // keyboard and writes again finds the THR as full as a real one would. A program that only looks
    // again and again is waiting, and is let wait until the next event; a loop of "wait, then look
    // once" is not slowed by its looks. After an interrupt other than the timer's, up to FREE_LOOKS looks go
    // by without waiting: a door that takes one byte of its receive ring per look or two finds them all.
    void idle_poll();
    // Whether an idle machine sleeps past timer ticks (MachineConfig::idle_sleep) rather than waking
    // for each, and does not hurry.
    bool sleeps_between_ticks() const { return config_.idle_sleep > 0 && !hurried_; }
    // The next idle_poll that idles sleeps until t at the latest (pc_idle_deadline), or the sooner of
    // two such times, instead of idle_sleep; any key poll takes it away.
    void set_idle_deadline(Time t) { idle_deadline_ = std::min(idle_deadline_, std::min(t, now_ + MAX_IDLE_DEADLINE)); }
    void drop_idle_deadline() { idle_deadline_ = NEVER; }
    static constexpr Time MAX_IDLE_DEADLINE = 10 * 60 * NS_PER_SECOND;
    // The program is to end as soon as it can: from now on its waits (delays, idle polls) take no host
    // time, machine time jumping ahead as on the virtual clock. For a host that has been asked to stop.
    void hurry() { hurried_ = true; }
    bool hurried() const { return hurried_; }
    // Virtual clock only: a program that waits past this time is stopped with TimeLimitExceeded.
    void set_time_limit(Time t) { time_limit_ = t; }
    // Counters of timer ticks (pc_set_tick_counter): the one standing for a handler, or nullptr.
    void set_tick_counter(pc_vector handler, pc_tick_counter counter);
    pc_tick_counter tick_counter(pc_vector handler) const;
    // n ticks counted as the handler previous would (pc_chain_ticks): how many its counter took.
    uint16_t chain_ticks(pc_vector previous, uint16_t n);
    // Timer ticks that a counter took after a sleep, rather than an interrupt each.
    uint64_t ticks_counted() const { return ticks_counted_; }

    // Heap.
    void *alloc(size_t size);
    void release(void *block);
    size_t heap_used() const { return heap_used_; }

    // Devices and firmware.
    Pic pic;
    Timer timer;
    VideoBios video;
    KeyboardBios keyboard;
    AnsiDriver ansi;
    Dos dos;
    Uart *uart(int index) { return uarts_[index].get(); }
    // Where the program's notes for the run's record go (pc_note); unset, they are dropped.
    std::function<void(const char *)> note;
    // Where a program's own log lines go (pc_log_line): appends one whole line to the file at path, of
    // the key and value pairs given; unset, nothing is written.
    std::function<bool(const char *path, const char *const *pairs, int count)> log_line;
    // The sysop's console; the machine does not own it.
    void set_console(Console *console);
    Console *console() { return console_; }

private:
    static inline Machine *current_ = nullptr;
    [[noreturn]] static void no_machine();

    // A device with its last answer to next_event(). A device that is driven from outside is asked again
    // at every look instead.
    struct Scheduled {
        TimedDevice *device;
        Time next;
        bool ask;
        const Time *at; // where the device keeps its next event, read without a call (next_event_at())
    };

    void read_clock() { now_ = clock_->now(); }
    void jump(Time t) {
        clock_->jump_to(t);
        now_ = clock_->now();
    }
    // The machine's time moves on by one platform call: a bus cycle on the virtual clock; on the real
    // clock the host's time is read once the calls since the last reading have cost enough (64 calls): a
    // call costs a few nanoseconds, so the machine's time lags the host's by well under a microsecond,
    // far below a character time at any port speed, while a reading at every few calls was a sixth of
    // the cost of a byte sent. A UART status read answered without a call costs half of another call,
    // and counts so.
    static constexpr unsigned CALL_COST = 2, QUICK_READ_COST = 1;
    static constexpr unsigned CLOCK_READ_COST = 64 * CALL_COST;
    unsigned clock_read_cost_ = CLOCK_READ_COST; // none while a late event is replayed
    void step_clock() {
        if (virtual_) {
            if (!replaying_) jump(now_ + config_.io_cost);
        } else if ((cost_since_clock_ += CALL_COST) >= clock_read_cost_) {
            cost_since_clock_ = 0;
            read_clock();
        }
    }
    // The interrupt point without a look at the clock. On the real clock, with nothing due, no host
    // look due and no interrupt to deliver, it is decided here at the cost of a few compares.
    void point() {
        if (now_ >= attend_at_ || (if_ && pic.int_output())) serve_point();
    }
    void serve_point();
    // A device's next event may have changed: its cached answer is taken again. Mostly the port just
    // used, again and again, found at once.
    void refresh(TimedDevice *device) {
        if (last_refreshed_ < devices_.size() && devices_[last_refreshed_].device == device)
            refresh(devices_[last_refreshed_]);
        else find_and_refresh(device);
    }
    void refresh(Scheduled &s) {
        // Whether a device is asked every time changes only with reschedule() (a UART's new far end).
        if (s.ask) return;
        Time next = s.at ? *s.at : s.device->next_event();
        if (next != s.next) moved(s, next);
    }
    // After an access to the device on port: its entry, found by the port.
    void refresh_port(uint16_t port) {
        int i = port_entries_[port];
        if (i >= 0) refresh(devices_[size_t(i)]);
    }
    void moved(Scheduled &s, Time next);
    // Which entry of devices_ serves each port, worked out again as devices and ports are added.
    void index_ports();
    void find_and_refresh(TimedDevice *device);
    // Serve what is due by t: nothing to do in the common case, decided here at the cost of a compare.
    void serve_due(Time t) {
        if (t >= serve_at_) serve_events(t);
    }
    // The times from which on a look has anything to do, worked out again whenever one of their parts
    // changes: serve_at_ is the earliest cached answer, or 0 while a device is asked at every look;
    // attend_at_ is the earlier of that and the next look at the host, or 0 on the virtual clock, whose
    // every interrupt point is served.
    void mark() {
        serve_at_ = asked_.empty() ? due_ : 0;
        attend_at_ = virtual_ ? 0 : std::min(serve_at_, next_host_poll_);
    }
    void serve_events(Time t);
    [[gnu::noinline]] uint8_t served(uint8_t v) {
        serve_point();
        return v;
    }
    [[gnu::noinline]] uint8_t read_port(uint16_t port) {
        step_clock();
        serve_due(now_);
        uint8_t v = 0xFF;
        // A UART's status read while the model stands still is answered from its registers: the read
        // moves neither its next event nor anything but the interrupt output.
        UartCore *u = port < ports_.size() ? uart_cores_[port >> 3] : nullptr;
        if (!(u && u->read_standing(port, now_, v)) && port < ports_.size() && ports_[port]) {
            v = ports_[port]->io_read(port);
            refresh_port(port);
        }
        if (trace) call_trace(false, port, v);
        point();
        return v;
    }
    [[gnu::noinline]] void call_trace(bool write, uint16_t port, uint8_t value) {
        trace(write, port, value);
        if (trace_ended_) {
            trace_ended_ = false;
            trace = nullptr;
        }
    }
    void deliver();
    // The program waits: what the UARTs' transmit FIFOs gathered leaves now.
    void end_bursts();
    // Interrupts raised by an event served at time t: on the real clock, an event served late (after an
    // idle sleep that took several at once) has its handlers run at its own time, machine time going
    // back to the host's as they return, so that each sees the devices as they stood then.
    void deliver_at(Time t);
    // Runs f with machine time at t as deliver_at does for an event served late.
    template <class F> void at_time(Time t, F &&f);
    bool replaying_ = false;
    Time next_due();
    // The earliest event an idle machine waits for, of every device or of every device but the timer.
    Time next_wake(const TimedDevice *skip = nullptr);
    // After an idle sleep: each timer tick that fell due is delivered as an interrupt of its own, or
    // counted with others in one step where the handler's counter takes them (count_ticks: true when
    // it took some).
    // until: the host's time after the sleep, or on the virtual clock the time the sleep ends.
    void catch_up_ticks(Time until);
    bool count_ticks(Time until);
    struct TickCounter {
        pc_vector handler = nullptr;
        pc_tick_counter counter = nullptr;
    };
    std::array<TickCounter, 8> tick_counters_{};
    uint64_t ticks_counted_ = 0;
    Time idle_deadline_ = NEVER;
    // Events served in one look at most (serve_events, catch_up_ticks); events_capped says when a look
    // stopped there.
    static constexpr int MAX_EVENTS_PER_LOOK = 100000;
    void events_capped(const char *where);
    bool events_capped_ = false;
    // Wait up to timeout (0: just look; NEVER: until something happens) on the host descriptors of every
    // device and let each serve what is ready.
    void poll_host(Time timeout);

    MachineConfig config_;
    std::unique_ptr<Clock> clock_;
    std::array<PortDevice *, 0x400> ports_{};
    // The UART whose eight ports start at each multiple of 8, if one does.
    std::array<UartCore *, 0x400 / 8> uart_cores_{};
    std::array<TimedDevice *, 0x400> port_timers_{}; // the timed device behind a port, if any
    std::array<int8_t, 0x400> port_entries_;         // its entry in devices_, or -1
    std::vector<uint16_t> timed_ports_;              // the ports that have a timed device behind them
    std::array<pc_vector, 256> vectors_{};
    std::array<std::unique_ptr<Uart>, 4> uarts_;
    std::vector<Scheduled> devices_;
    std::vector<TimedDevice *> asked_;  // the devices asked at every look
    Time due_ = 0;                      // the earliest cached answer
    Time serve_at_ = 0, attend_at_ = 0; // see mark()
    size_t last_refreshed_ = 0;         // where refresh() found its device last time
    Time ticks_until_ = NEVER;          // while ticks are caught up: the last one to be served yet
    bool virtual_ = true;
    Time now_ = 0;
    unsigned cost_since_clock_ = 0;
    Console *console_ = nullptr;
    bool if_ = true;
    int depth_ = 0;
    bool serving_ = false;
    Time time_limit_ = NEVER;
    Time next_host_poll_ = 0;
    unsigned points_since_poll_ = 0;
    bool acted_ = false; // the program wrote a port or waited since its last look (idle_poll)
    // An interrupt other than the timer's may have brought the program something to take (received bytes
    // in its ring, a byte at a time, with a look or two at the keyboard for each): the looks that follow
    // it, up to this many, go by without waiting.
    unsigned deliveries_ = 0;
    static constexpr unsigned FREE_LOOKS = 128;
    // Interrupts delivered at the top level so far, which a wait that may end early looks at.
    unsigned long delivered_ = 0;
    bool hurried_ = false;
    // The UARTs' transmit bursts are on (MachineConfig::transmit_bursts).
    bool bursts_ = false;
    bool trace_ended_ = false;
    std::vector<pollfd> pollfds_;
    size_t heap_used_ = 0;
    void *heap_blocks_ = nullptr; // the blocks the program holds, newest first
};

} // namespace pc
