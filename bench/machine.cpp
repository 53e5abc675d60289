// Figures of the virtual PC: what a port access and an interrupt delivery cost, and how much CPU a program
// that sits polling for a key uses on the real clock.
#include <sys/resource.h>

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
    return c;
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
        std::printf("port access (UART LSR read, real clock): %.1f ns%s\n", t * 1e9 / n, sum == 1 ? "" : "");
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
        while (wall_seconds() - t0 < 5.0) {
            pc_regs r;
            r.set_ah(KEYBOARD_STATUS);
            pc_int(INT_KEYBOARD, r);
            ++polls;
        }
        double cpu = cpu_seconds() - c0, wall = wall_seconds() - t0;
        std::printf("idle key poll for %.1f s (real clock): %.3f%% of a core, %ld polls, %u ticks served\n", wall,
                    100.0 * cpu / wall, polls, m.keyboard.tick_count);
    }
    return 0;
}
