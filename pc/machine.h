// The virtual PC: port bus, CPU interrupt flag, vector table, interrupt delivery, time, heap, and the
// devices and firmware on it. One machine exists at a time; the door's platform calls (pc.h) go to it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
    std::array<UartModel, 4> uart{UartModel::U16550A, UartModel::U16550A, UartModel::U16550A,
                                  UartModel::U16550A};
    unsigned baud = 38400; // the speed at which the BBS left every port
    std::vector<std::string> environment;
    // Virtual time spent by one port access (an ISA bus cycle): a driver that spins on a status register
    // sees time pass, as on real hardware.
    Time io_cost = 1000;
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
    static Machine &current();
    static bool exists();

    const MachineConfig &config() const { return config_; }

    // Port bus.
    void map_ports(uint16_t first, uint16_t count, PortDevice *device);
    uint8_t in(uint16_t port);
    void out(uint16_t port, uint8_t value);
    // Every access as it happens: write, port, value.
    std::function<void(bool, uint16_t, uint8_t)> trace;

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
    Time now() { return clock_->now(); }
    DateTime local_time() { return clock_->local_time(clock_->now()); }
    void add_device(TimedDevice *device);
    void remove_device(TimedDevice *device);
    // Serve what is due and, with IF set, deliver pending interrupts. Every platform call runs this.
    void interrupt_point();
    // A busy wait.
    void delay(Time duration);
    // Nothing to do until something happens: virtual time jumps to the next event; on the real clock the
    // host sleeps on its descriptors until then.
    void idle();
    // A program asked whether something has happened (a key) and nothing had: idle, unless the program
    // has done something since its last look (written a port, waited by itself in a delay). A single
    // look costs what it costs on a PC, next to nothing: a driver that writes THR, looks at the
    // keyboard and writes again finds the THR as full as a real one would. A program that only looks
    // again and again is waiting, and is let wait until the next event; a loop of "wait, then look
    // once" is not slowed by its looks.
    void idle_poll();
    // Virtual clock only: a program that waits past this time is stopped with TimeLimitExceeded.
    void set_time_limit(Time t) { time_limit_ = t; }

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
    // The sysop's console; the machine does not own it.
    void set_console(Console *console);
    Console *console() { return console_; }

private:
    void serve_due(Time t);
    void deliver();
    Time next_due();
    Time next_wake(); // the earliest event an idle machine waits for
    // Wait up to timeout (0: just look; NEVER: until something happens) on the host descriptors of every
    // device and let each serve what is ready.
    void poll_host(Time timeout);

    MachineConfig config_;
    std::unique_ptr<Clock> clock_;
    std::array<PortDevice *, 0x400> ports_{};
    std::array<pc_vector, 256> vectors_{};
    std::array<std::unique_ptr<Uart>, 4> uarts_;
    std::vector<TimedDevice *> devices_;
    Console *console_ = nullptr;
    bool if_ = true;
    int depth_ = 0;
    bool serving_ = false;
    Time time_limit_ = NEVER;
    Time next_host_poll_ = 0;
    unsigned points_since_poll_ = 0;
    bool acted_ = false; // the program wrote a port or waited since its last look (idle_poll)
    std::vector<pollfd> pollfds_;
    size_t heap_used_ = 0;
    void *heap_blocks_ = nullptr; // the blocks the program holds, newest first
};

} // namespace pc
