// Figures of the virtual PC on the real clock: what a port access and an interrupt delivery cost, beside
// a plain indirect call measured in the same run, and how much CPU a program that sits polling for a key
// uses, beside a bare loop that wakes at the timer's rate.
#include <sys/resource.h>

#include <time.h>

#include <chrono>
#include <cstdio>

#include "pc/machine.h"

namespace {

double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double wall_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void ending_handler(pc_regs &) { pc_out(0x20, 0x20); }

pc::MachineConfig real_clock() {
    pc::MachineConfig c;
    c.virtual_clock = false;
    c.idle_sleep = pc::NS_PER_SECOND; // as the runner sets it
    return c;
}

// What a register read costs without a machine: a call through a pointer the compiler cannot see through.
uint8_t plain_register(uint16_t port) { return uint8_t(port >> 3); }
uint8_t (*volatile plain_read)(uint16_t) = plain_register;

constexpr double IDLE_SECONDS = 5.0;

// The CPU share of a loop that only sleeps until each tick of the PC's timer.
double bare_waking_share() {
    double c0 = cpu_seconds(), t0 = wall_seconds();
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long step = long(1e9 * 65536.0 / 1193182.0);
    while (wall_seconds() - t0 < IDLE_SECONDS) {
        next.tv_nsec += step;
        while (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    return (cpu_seconds() - c0) / (wall_seconds() - t0);
}

} // namespace

int main() {
    {
        pc::Machine m(real_clock());
        constexpr int n = 5000000;
        double t0 = wall_seconds();
        unsigned sum = 0;
        for (int i = 0; i < n; ++i) sum += pc_in(0x3FD); // COM1's LSR
        double t = wall_seconds() - t0;
        t0 = wall_seconds();
        for (int i = 0; i < n; ++i) sum += plain_read(0x3FD);
        double plain = wall_seconds() - t0;
        std::printf("port access (UART LSR read): %.1f ns; a plain indirect call %.1f ns; ratio %.1f%s\n", t * 1e9 / n,
                    plain * 1e9 / n, t / plain, sum == 1 ? "" : "");
    }
    {
        pc::Machine m(real_clock());
        m.set_vector(0x0D, ending_handler); // IRQ5
        pc_out(0x21, 0x00);
        constexpr int n = 2000000;
        double t0 = wall_seconds();
        for (int i = 0; i < n; ++i) {
            m.pic.set_level(5, 0, true);
            pc_sti(); // delivered here
            m.pic.set_level(5, 0, false);
        }
        double t = wall_seconds() - t0;
        std::printf("interrupt delivery (IRQ5 to handler and EOI): %.1f ns\n", t * 1e9 / n);
    }
    {
        pc::Machine m(real_clock());
        double c0 = cpu_seconds(), t0 = wall_seconds();
        long polls = 0;
        while (wall_seconds() - t0 < IDLE_SECONDS) {
            pc_regs r;
            r.set_ah(KEYBOARD_STATUS);
            pc_int(INT_KEYBOARD, r);
            ++polls;
        }
        double cpu = cpu_seconds() - c0, wall = wall_seconds() - t0;
        double bare = bare_waking_share();
        std::printf("idle key poll for %.1f s: %.4f%% of a core, %ld polls, %u ticks served; a bare loop waking "
                    "18.2 times a second %.4f%%; ratio %.2f\n",
                    wall, 100.0 * cpu / wall, polls, m.keyboard.tick_count, 100.0 * bare,
                    bare > 0 ? cpu / wall / bare : 0);
    }
    return 0;
}
