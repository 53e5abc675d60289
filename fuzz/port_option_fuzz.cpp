// The PORT option parser on arbitrary pairs of command-line strings: it must stay inside its strings,
// and whatever it accepts must name a serial IRQ.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "door/caller/caller.h"
#include "door/lifecycle/reset.h"
#include "door/serial/serial.h"
#include "pc/machine.h"

namespace {

// The usage message goes to the local screen, so a machine must be on.
pc::Machine &machine() {
    static pc::Machine m;
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    machine();
    // The input is the two strings, separated by the first NUL.
    std::string all(reinterpret_cast<const char *>(data), size);
    size_t split = all.find('\0');
    std::string first = all.substr(0, split);
    std::string second = split == std::string::npos ? std::string() : all.substr(split + 1);
    second = second.substr(0, second.find('\0'));

    com_reset();
    caller_info.local_mode = 0;
    bool ok = com_parse_port_option(first.c_str(), second.c_str());
    if (ok && com_port.port_override) {
        int irq = com_port.vector - 8;
        if (irq < 2 || irq > 7 || com_port.irq_mask != (1u << irq) || caller_info.local_mode != 0) std::abort();
    }
    if (!ok && (com_port.port_override || caller_info.local_mode != 1)) std::abort();
    if (ok && !com_port.port_override && caller_info.local_mode != 0) std::abort();
    return 0;
}
