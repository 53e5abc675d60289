#include "pc/machine.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pc {

namespace {

Machine *g_current = nullptr;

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
    if (g_current) {
        std::fprintf(stderr, "vpc: a second machine was switched on while one is running\n");
        std::abort();
    }
    g_current = this;
    clock_ = config_.virtual_clock ? make_virtual_clock(config_.start) : make_real_clock();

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
        uarts_[i]->preset(config_.baud);
    }

    vectors_.fill(bios_unused_vector);
    vectors_[INT_TIMER] = bios_int08;
    vectors_[INT_VIDEO] = VideoBios::int10;
    vectors_[INT_KEYBOARD] = KeyboardBios::int16;
    vectors_[INT_USER_TICK] = bios_int1c;
    vectors_[INT_DOS] = Dos::int21;
    vectors_[INT_CTRL_C] = Dos::int23;

    video.reset();
    keyboard.reset();
    ansi.reset();
    dos.reset();
    dos.set_environment(config_.environment);
}

Machine::~Machine() {
    for (auto &u : uarts_)
        if (u) u->attach(nullptr);
    while (heap_blocks_) {
        auto *h = static_cast<HeapHeader *>(heap_blocks_);
        heap_blocks_ = h->next;
        std::free(h);
    }
    g_current = nullptr;
}

Machine &Machine::current() {
    if (!g_current) {
        std::fprintf(stderr, "vpc: a platform call was made with no machine switched on\n");
        std::abort();
    }
    return *g_current;
}

bool Machine::exists() { return g_current != nullptr; }

void Machine::map_ports(uint16_t first, uint16_t count, PortDevice *device) {
    for (unsigned p = first; p < unsigned(first) + count && p < ports_.size(); ++p) ports_[p] = device;
}

uint8_t Machine::in(uint16_t port) {
    if (clock_->is_virtual()) clock_->jump_to(clock_->now() + config_.io_cost);
    serve_due(now());
    PortDevice *d = port < ports_.size() ? ports_[port] : nullptr;
    uint8_t v = d ? d->io_read(port) : 0xFF;
    if (trace) trace(false, port, v);
    interrupt_point();
    return v;
}

void Machine::out(uint16_t port, uint8_t value) {
    if (clock_->is_virtual()) clock_->jump_to(clock_->now() + config_.io_cost);
    serve_due(now());
    if (trace) trace(true, port, value);
    if (depth_ == 0) acted_ = true;
    PortDevice *d = port < ports_.size() ? ports_[port] : nullptr;
    if (d) d->io_write(port, value);
    interrupt_point();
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
    for (auto *d : devices_)
        if (d == device) return;
    devices_.push_back(device);
}

void Machine::remove_device(TimedDevice *device) {
    for (size_t i = 0; i < devices_.size(); ++i) {
        if (devices_[i] == device) {
            devices_.erase(devices_.begin() + long(i));
            return;
        }
    }
}

void Machine::set_console(Console *console) {
    if (console_) remove_device(console_);
    console_ = console;
    if (console_) add_device(console_);
}

Time Machine::next_due() {
    Time best = NEVER;
    for (auto *d : devices_) {
        Time e = d->next_event();
        if (e < best) best = e;
    }
    return best;
}

Time Machine::next_wake() {
    Time best = NEVER;
    for (auto *d : devices_) best = std::min(best, d->next_wake());
    return best;
}

void Machine::serve_due(Time t) {
    if (serving_) return;
    // Events in time order, each at its own time, so that a chain (a character finishing, the next one
    // starting) keeps its pace however late the machine looks. With interrupts on, the CPU answers each
    // request before the next event is served, as it would at the instruction after the line rose: a
    // late look must not let a pulse (the timer's OUT0) rise and fall unseen.
    for (int guard = 0; guard < 100000; ++guard) {
        TimedDevice *first = nullptr;
        Time best = NEVER;
        for (auto *d : devices_) {
            Time e = d->next_event();
            if (e < best) {
                best = e;
                first = d;
            }
        }
        if (!first || best > t) break;
        serving_ = true;
        first->advance(best);
        serving_ = false;
        if (if_) deliver();
    }
}

void Machine::deliver() {
    while (if_ && pic.int_output()) {
        if (depth_ >= MAX_INTERRUPT_DEPTH) {
            std::fprintf(stderr, "vpc: interrupt handlers nested %d deep\n", depth_);
            std::abort();
        }
        uint8_t v = pic.acknowledge();
        pc_regs r;
        ++depth_;
        if_ = false;
        vectors_[v](r);
        if_ = true; // IRET restores the interrupted program's flags, which had IF set
        --depth_;
    }
}

void Machine::interrupt_point() {
    Time t = now();
    if (clock_->is_virtual()) {
        if (t > time_limit_) throw TimeLimitExceeded{t};
        if (++points_since_poll_ >= VIRTUAL_HOST_POLL_POINTS) {
            points_since_poll_ = 0;
            poll_host(0);
        }
    } else if (t >= next_host_poll_) {
        next_host_poll_ = t + HOST_POLL_INTERVAL;
        poll_host(0);
    }
    serve_due(t);
    if (if_) deliver();
}

void Machine::poll_host(Time timeout) {
    pollfds_.clear();
    for (auto *d : devices_) d->add_pollfds(pollfds_);
    if (pollfds_.empty() && timeout == 0) return;
    timespec ts;
    timespec *tsp = nullptr;
    if (timeout != NEVER) {
        ts.tv_sec = time_t(timeout / NS_PER_SECOND);
        ts.tv_nsec = long(timeout % NS_PER_SECOND);
        tsp = &ts;
    }
    int n = ppoll(pollfds_.empty() ? nullptr : pollfds_.data(), nfds_t(pollfds_.size()), tsp, nullptr);
    if (n < 0 && errno != EINTR) return;
    // Every device looks at its own descriptors; a device with nothing ready reads nothing.
    if (n > 0 || timeout > 0)
        for (auto *d : devices_) d->host_io();
}

void Machine::idle_poll() {
    if (acted_) {
        acted_ = false;
        interrupt_point();
        return;
    }
    idle();
}

void Machine::delay(Time duration) {
    acted_ = true;
    Time target = now() + duration;
    if (clock_->is_virtual()) {
        for (;;) {
            Time e = next_due();
            if (e > target) break;
            clock_->jump_to(e);
            interrupt_point();
        }
        clock_->jump_to(target);
        interrupt_point();
        return;
    }
    for (;;) {
        interrupt_point();
        Time t = now();
        if (t >= target) return;
        Time wake = next_due();
        if (wake > target) wake = target;
        poll_host(wake > t ? wake - t : 0);
    }
}

void Machine::idle() {
    if (console_) console_->flush();
    if (clock_->is_virtual()) {
        poll_host(0);
        Time e = next_wake();
        if (e != NEVER) clock_->jump_to(e);
        interrupt_point();
        return;
    }
    Time t = now();
    Time wake = next_wake();
    poll_host(wake == NEVER ? NEVER : (wake > t ? wake - t : 0));
    interrupt_point();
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
    if (h->prev)
        h->prev->next = h->next;
    else
        heap_blocks_ = h->next;
    if (h->next) h->next->prev = h->prev;
    heap_used_ -= h->size;
    std::free(h);
}

} // namespace pc
