#include "pc/machine.h"

#include <poll.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pc {

namespace {

// The PC's mask after the BIOS has set up: timer, keyboard, cascade and floppy enabled, the COM ports'
// IRQ3 and IRQ4, IRQ5 and the printer's IRQ7 masked until a driver unmasks them.
constexpr uint8_t BIOS_IMR = 0xB8;

// How often a busy machine looks at its host descriptors without sleeping.
constexpr Time HOST_POLL_INTERVAL = NS_PER_MS;
constexpr unsigned VIRTUAL_HOST_POLL_POINTS = 4096;

// A bound on nesting of hardware interrupt handlers; a PC's stack would have overflowed long before.
constexpr int MAX_INTERRUPT_DEPTH = 64;

// Every block knows its size and its neighbours, so that switching the machine off gives back what the
// program still held, as DOS frees a program's memory when it ends.
struct HeapHeader {
    size_t size;
    HeapHeader *prev, *next;
    size_t pad;
};

} // namespace

Machine::Machine(const MachineConfig &config)
    : timer(*this), video(*this), keyboard(*this), ansi(*this), dos(*this), config_(config) {
    if (current_) {
        std::fprintf(stderr, "vpc: a second machine was switched on while one is running\n");
        std::abort();
    }
    current_ = this;
    port_entries_.fill(-1);
    clock_ = config_.virtual_clock ? make_virtual_clock(config_.start) : make_real_clock();
    virtual_ = clock_->is_virtual();
    bursts_ = config_.transmit_bursts.value_or(!virtual_);
    read_clock();
    mark();
    // The machine sleeps until a device's next event, a character time-out of a millisecond or so: the
    // kernel's default slack of 50 us on such a sleep would show in every echo a caller sees.
    if (!virtual_) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    pic.reset();
    map_ports(PIC_COMMAND, 2, &pic);
    pic.io_write(PIC_DATA, BIOS_IMR);
    map_ports(PIT_COUNTER0, 4, &timer);
    map_ports(PORT_B, 1, &timer);
    add_device(&timer);
    for (int i = 0; i < 4; ++i) {
        uarts_[i] = std::make_unique<Uart>(*this, config_.uart[i], COM_PORTS[i].base, COM_PORTS[i].irq, unsigned(i));
        map_ports(COM_PORTS[i].base, 8, uarts_[i].get());
        add_device(uarts_[i].get());
        uarts_[i]->preset(config_.baud[size_t(i)]);
        uarts_[i]->set_bursts(bursts_);
    }

    vectors_.fill(bios_unused_vector);
    for (int irq = 1; irq < 8; ++irq) vectors_[PIC_VECTOR_BASE + irq] = bios_unexpected_irq(irq);
    vectors_[INT_TIMER] = bios_int08;
    vectors_[INT_VIDEO] = VideoBios::int10;
    vectors_[INT_KEYBOARD] = KeyboardBios::int16;
    vectors_[INT_USER_TICK] = bios_int1c;
    set_tick_counter(bios_int08, bios_count_ticks);
    vectors_[INT_DOS] = Dos::int21;
    vectors_[INT_CTRL_C] = Dos::int23;

    video.reset();
    keyboard.reset();
    ansi.reset();
    dos.reset();
    dos.set_environment(config_.environment);
}

Machine::~Machine() {
    // Devices that belong to others may be gone already: nothing is asked of them any more.
    devices_.clear();
    asked_.clear();
    index_ports();
    console_ = nullptr;
    for (auto &u : uarts_)
        if (u) u->attach(nullptr);
    while (heap_blocks_) {
        auto *h = static_cast<HeapHeader *>(heap_blocks_);
        heap_blocks_ = h->next;
        std::free(h);
    }
    current_ = nullptr;
}

void Machine::no_machine() {
    std::fprintf(stderr, "vpc: a platform call was made with no machine switched on\n");
    std::abort();
}

void Machine::map_ports(uint16_t first, uint16_t count, PortDevice *device) {
    auto *timed = dynamic_cast<TimedDevice *>(device);
    auto *uart = dynamic_cast<Uart *>(device);
    for (unsigned p = first; p < unsigned(first) + count && p < ports_.size(); ++p) {
        uart_cores_[p >> 3] = (uart && first % 8 == 0 && count == 8) ? uart->core() : nullptr;
        ports_[p] = device;
        port_timers_[p] = timed;
        port_entries_[p] = -1;
        if (timed) timed_ports_.push_back(uint16_t(p));
    }
    index_ports();
}

void Machine::index_ports() {
    for (uint16_t p : timed_ports_) {
        port_entries_[p] = -1;
        for (size_t i = 0; i < devices_.size() && port_timers_[p]; ++i)
            if (devices_[i].device == port_timers_[p]) port_entries_[p] = int8_t(i);
    }
}

void Machine::cli() {
    interrupt_point();
    if_ = false;
}

void Machine::sti() {
    if_ = true;
    interrupt_point();
}

void Machine::restore_flags(uint16_t f) {
    if_ = (f & PC_IF) != 0;
    if (if_) interrupt_point();
}

void Machine::interrupt(uint8_t n, pc_regs &r) {
    interrupt_point();
    bool saved = if_;
    if_ = false;
    vectors_[n](r);
    if_ = saved;
}

void Machine::add_device(TimedDevice *device) {
    for (auto &s : devices_)
        if (s.device == device) return;
    devices_.push_back({device, 0, false, nullptr});
    index_ports();
    reschedule();
}

void Machine::remove_device(TimedDevice *device) {
    for (size_t i = 0; i < devices_.size(); ++i) {
        if (devices_[i].device == device) {
            devices_.erase(devices_.begin() + long(i));
            break;
        }
    }
    index_ports();
    reschedule();
}

void Machine::set_console(Console *console) {
    if (console_) remove_device(console_);
    console_ = console;
    if (console_) add_device(console_);
}

void Machine::reschedule() {
    // The console is asked every time: keys come from the sysop, or from a test's script.
    asked_.clear();
    due_ = NEVER;
    for (auto &s : devices_) {
        s.ask = s.device == console_ || s.device->driven_from_outside();
        s.at = s.ask ? nullptr : s.device->next_event_at();
        s.next = s.device->next_event();
        if (s.ask) asked_.push_back(s.device);
        else if (s.next < due_) due_ = s.next;
    }
    mark();
}

void Machine::find_and_refresh(TimedDevice *device) {
    last_refreshed_ = 0;
    while (last_refreshed_ < devices_.size() && devices_[last_refreshed_].device != device) ++last_refreshed_;
    if (last_refreshed_ < devices_.size()) refresh(devices_[last_refreshed_]);
}

void Machine::moved(Scheduled &s, Time next) {
    Time old = s.next;
    s.next = next;
    if (s.next < due_) {
        due_ = s.next;
    } else if (old == due_) {
        due_ = NEVER;
        for (auto &o : devices_)
            if (!o.ask && o.next < due_) due_ = o.next;
    }
    mark();
}

Time Machine::next_due() {
    Time best = NEVER;
    for (auto &s : devices_) {
        Time e = s.ask ? s.device->next_event() : s.next;
        if (e < best) best = e;
    }
    return best;
}

Time Machine::next_wake(const TimedDevice *skip) {
    Time best = NEVER;
    for (auto &s : devices_)
        if (s.device != skip) best = std::min(best, s.device->next_wake());
    return best;
}

void Machine::serve_events(Time t) {
    if (serving_) return;
    if (t < due_) {
        bool nothing_due = true;
        for (auto *d : asked_) {
            if (d->next_event() <= t) {
                nothing_due = false;
                break;
            }
        }
        if (nothing_due) return;
    }
    // Events in time order, each at its own time, so that a chain (a character finishing, the next one
    // starting) keeps its pace however late the machine looks. With interrupts on, the CPU answers each
    // request before the next event is served, as it would at the instruction after the line rose: a
    // late look must not let a pulse (the timer's OUT0) rise and fall unseen.
    for (int served = 0;; ++served) {
        if (served == MAX_EVENTS_PER_LOOK) return events_capped("serve_events");
        TimedDevice *first = nullptr;
        Time best = NEVER;
        for (auto &s : devices_) {
            Time e = s.ask ? s.device->next_event() : s.next;
            if (s.device == &timer && e > ticks_until_) continue;
            if (e < best) {
                best = e;
                first = s.device;
            }
        }
        if (!first || best > t) break;
        serving_ = true;
        first->advance(best);
        refresh(first);
        serving_ = false;
        if (if_) deliver_at(best);
    }
}

void Machine::events_capped(const char *where) {
    // A device whose next event never moves on would hold the machine here for good: the rest wait for
    // the next look. Said once; in a debug build it stops the program where it happened.
    assert(!"a device's events never ran out");
    if (events_capped_) return;
    events_capped_ = true;
    std::fprintf(stderr, "vpc: %s: %d events due in one look, the rest left for the next one\n", where,
                 MAX_EVENTS_PER_LOOK);
}

template <class F> void Machine::at_time(Time t, F &&f) {
    if (virtual_ || replaying_ || t >= now_) {
        f();
        return;
    }
    Time host_now = now_;
    replaying_ = true;
    clock_read_cost_ = ~0u;
    now_ = t;
    f();
    replaying_ = false;
    clock_read_cost_ = CLOCK_READ_COST;
    if (now_ < host_now) now_ = host_now;
    mark();
}

void Machine::deliver_at(Time t) {
    if (!pic.int_output()) return;
    at_time(t, [this] { deliver(); });
}

void Machine::deliver() {
    while (if_ && pic.int_output()) {
        if (depth_ >= MAX_INTERRUPT_DEPTH) {
            std::fprintf(stderr, "vpc: interrupt handlers nested %d deep\n", depth_);
            std::abort();
        }
        uint8_t v = pic.acknowledge();
        if (trace_interrupt) trace_interrupt(v);
        // The timer's tick brings the program nothing to take.
        if (depth_ == 0 && v != pic.vector_base()) deliveries_ = FREE_LOOKS;
        if (depth_ == 0) ++delivered_;
        pc_regs r;
        ++depth_;
        if_ = false;
        vectors_[v](r);
        if_ = true; // IRET restores the interrupted program's flags, which had IF set
        --depth_;
        if (bursts_)
            for (auto &u : uarts_)
                if (u->gathering()) u->end_burst(true);
    }
}

void Machine::serve_point() {
    Time t = now_;
    if (virtual_) {
        if (t > time_limit_) throw TimeLimitExceeded{t};
        if (++points_since_poll_ >= VIRTUAL_HOST_POLL_POINTS) {
            points_since_poll_ = 0;
            poll_host(0);
        }
    } else if (t >= next_host_poll_ && !replaying_) {
        next_host_poll_ = t + HOST_POLL_INTERVAL;
        mark();
        poll_host(0);
    }
    serve_due(t);
    if (if_ && pic.int_output()) deliver();
}

void Machine::poll_host(Time timeout) {
    pollfds_.clear();
    for (auto &s : devices_) s.device->add_pollfds(pollfds_);
    if (pollfds_.empty() && timeout == 0) return;
    timespec ts;
    timespec *tsp = nullptr;
    if (timeout != NEVER) {
        ts.tv_sec = time_t(timeout / NS_PER_SECOND);
        ts.tv_nsec = long(timeout % NS_PER_SECOND);
        tsp = &ts;
    }
    int n = ppoll(pollfds_.empty() ? nullptr : pollfds_.data(), nfds_t(pollfds_.size()), tsp, nullptr);
    if (!virtual_) read_clock();
    if (n < 0 && errno != EINTR) return;
    // Every device looks at its own descriptors; a device with nothing ready reads nothing.
    if (n > 0 || timeout > 0) {
        for (size_t i = 0; i < devices_.size(); ++i) devices_[i].device->host_io();
        reschedule();
    }
}

void Machine::idle_poll() {
    // A key poll that finds nothing: the program has nothing more to write for now.
    end_bursts();
    Time until = idle_deadline_;
    idle_deadline_ = NEVER;
    if (acted_ || deliveries_) {
        if (acted_) acted_ = false;
        else --deliveries_;
        interrupt_point();
        return;
    }
    idle(until);
}

void Machine::delay(Time duration) { delay(duration, nullptr); }

void Machine::end_bursts() {
    if (!bursts_) return;
    bool ended = false;
    for (auto &u : uarts_)
        if (u->gathering()) {
            u->end_burst(false);
            ended = true;
        }
    // The burst's THRE interrupt is served before the program sleeps: nothing else might wake it.
    if (ended) point();
}

bool Machine::delay(Time duration, int16_t (*done)(uint32_t us)) {
    acted_ = true;
    if (!virtual_) read_clock();
    end_bursts();
    const Time start = now_, target = now_ + duration;
    // Whether done ends the wait, asked again only after an interrupt has run (nothing else changes what
    // the program's own state holds).
    unsigned long seen = delivered_ - 1;
    auto ended = [&] {
        if (!done || delivered_ == seen) return false;
        seen = delivered_;
        return done(uint32_t(std::min<Time>((now_ - start) / 1000, 0xFFFFFFFFu))) != 0;
    };
    // On the real clock the host sleeps until the target; a machine told to hurry on the way finishes
    // the wait as the virtual clock does.
    while (!virtual_ && !hurried_) {
        point();
        // What the handlers wrote meanwhile goes out as the wait goes on.
        end_bursts();
        if (ended()) return true;
        Time t = now_;
        if (t >= target) return false;
        Time wake = next_due();
        if (wake > target) wake = target;
        poll_host(wake > t ? wake - t : 0);
    }
    if (virtual_ || hurried_) {
        if (ended()) return true;
    }
    for (;;) {
        Time e = next_due();
        if (e > target) break;
        jump(e);
        point();
        end_bursts();
        if (ended()) return true;
    }
    jump(target);
    point();
    end_bursts();
    return ended();
}

void Machine::idle(Time until) {
    if (console_) console_->flush();
    if (!virtual_) read_clock();
    end_bursts();
    Time t = now_;
    // Asleep, the machine wakes for the devices' own events and the host, not for every timer tick:
    // after idle_sleep, or at the program's own deadline. A machine that hurries keeps idle_sleep.
    bool sleeping = config_.idle_sleep > 0;
    Time end = until != NEVER && !hurried_ ? std::max(until, t) : t + config_.idle_sleep;
    auto next = [&] { return sleeping ? std::min(next_wake(&timer), end) : next_wake(); };
    Time wake = next();
    // A page held back for the console's redraw interval goes out before the sleep rather than at a
    // wake-up of its own, when nothing else would wake the machine sooner.
    if (!virtual_ && !hurried_ && console_ && wake != NEVER && console_->next_wake() <= wake &&
        console_->show_held_page())
        wake = next();
    if (virtual_ || hurried_) {
        poll_host(0);
        // A sleeping virtual machine goes through the ticks on the way, each at its own time.
        if (wake != NEVER && !(virtual_ && sleeping)) jump(wake);
    } else {
        poll_host(wake == NEVER ? NEVER : (wake > t ? wake - t : 0));
    }
    if (sleeping) catch_up_ticks(virtual_ ? std::max(wake, t) : now_);
    point();
}

void Machine::catch_up_ticks(Time until) {
    // On the virtual clock machine time goes to each edge in turn, and the replayed handlers' port
    // accesses take none of it, as they take none of the host's on the real clock: the ticks of a
    // sleep are the same whether they come one by one or counted at once.
    const bool was_replaying = replaying_;
    if (virtual_) replaying_ = true;
    // Each edge of OUT0 at its own time, the events of other devices in between, and the interrupt of a
    // rise delivered before the next edge: a tick handler counts every tick, as if the machine had been
    // awake. Interrupt points inside the handlers serve the timer no further than the edge being served.
    for (int served = 0;; ++served) {
        if (served == MAX_EVENTS_PER_LOOK) {
            events_capped("catch_up_ticks");
            break;
        }
        Time edge = timer.next_event();
        if (edge > until) break;
        if (count_ticks(until)) continue;
        if (edge > now_) jump(edge);
        ticks_until_ = edge;
        serve_due(edge);
        if (if_) deliver_at(edge);
    }
    ticks_until_ = NEVER;
    replaying_ = was_replaying;
    if (until > now_) jump(until);
}

bool Machine::count_ticks(Time until) {
    // Only where each tick would be taken and ended with nothing else changing, at the top level, with
    // no trace that watches the interrupts one by one.
    if (!if_ || depth_ != 0 || trace || trace_interrupt || !pic.takes_ticks_plainly()) return false;
    pc_tick_counter counter = tick_counter(vectors_[pic.vector_base()]);
    if (!counter) return false;
    // The run ends before the next event of any other device, which is served between the ticks at its
    // own time (the timer goes first at the same time: the run stops short of that too).
    Time other = NEVER;
    for (auto &s : devices_) {
        if (s.device == &timer) continue;
        other = std::min(other, s.ask ? s.device->next_event() : s.next);
    }
    Timer::TickRun run = timer.ticks_by(other > until ? until : (other > 0 ? other - 1 : 0), 0xFFFF);
    if (run.ticks == 0) return false;
    if (virtual_ && run.last_rise > now_) jump(run.last_rise);
    // The counter runs as the last tick's handler would, at that tick's time; the run's edges stay away
    // from the 8259 meanwhile.
    uint16_t taken = 0;
    Time ticks_until = ticks_until_;
    ticks_until_ = 0;
    at_time(run.last_rise, [&] {
        ++depth_;
        if_ = false;
        taken = counter(uint16_t(run.ticks));
        if_ = true;
        --depth_;
    });
    ticks_until_ = ticks_until;
    if (taken > run.ticks) taken = uint16_t(run.ticks);
    if (taken == 0) return false;
    timer.pass_ticks(taken);
    // The timer's entry, found without moving refresh()'s guess from the port last used.
    for (auto &s : devices_)
        if (s.device == &timer) refresh(s);
    delivered_ += taken;
    ticks_counted_ += taken;
    return true;
}

void Machine::set_tick_counter(pc_vector handler, pc_tick_counter counter) {
    if (!handler) return;
    for (auto &t : tick_counters_) {
        if (t.handler != handler) continue;
        t.counter = counter;
        if (!counter) t.handler = nullptr;
        return;
    }
    if (!counter) return;
    // With every place taken the handler goes without: its ticks are delivered one by one.
    for (auto &t : tick_counters_) {
        if (t.handler) continue;
        t = {handler, counter};
        return;
    }
}

pc_tick_counter Machine::tick_counter(pc_vector handler) const {
    for (auto &t : tick_counters_)
        if (handler && t.handler == handler) return t.counter;
    return nullptr;
}

uint16_t Machine::chain_ticks(pc_vector previous, uint16_t n) {
    pc_tick_counter counter = tick_counter(previous);
    if (!counter || n == 0) return 0;
    uint16_t taken = counter(n);
    return taken > n ? n : taken;
}

void *Machine::alloc(size_t size) {
    interrupt_point();
    if (size > config_.memory_limit - heap_used_) return nullptr;
    auto *h = static_cast<HeapHeader *>(std::malloc(sizeof(HeapHeader) + size));
    if (!h) return nullptr;
    h->size = size;
    h->prev = nullptr;
    h->next = static_cast<HeapHeader *>(heap_blocks_);
    if (h->next) h->next->prev = h;
    heap_blocks_ = h;
    heap_used_ += size;
    return h + 1;
}

void Machine::release(void *block) {
    interrupt_point();
    if (!block) return;
    auto *h = static_cast<HeapHeader *>(block) - 1;
    if (h->prev) h->prev->next = h->next;
    else heap_blocks_ = h->next;
    if (h->next) h->next->prev = h->prev;
    heap_used_ -= h->size;
    std::free(h);
}

} // namespace pc
