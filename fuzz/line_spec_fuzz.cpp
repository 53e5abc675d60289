// The line value parser on arbitrary text: it never reads outside the value, a value it takes comes back
// the same from its written-out form, and a value it refuses gets a message a terminal can show.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/lines/line_spec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string value(reinterpret_cast<const char *>(data), size);
    host::LineSpec spec;
    std::string error;
    if (!host::parse_line_spec(value, spec, error)) {
        if (error.empty()) std::abort();
        for (unsigned char c : error)
            if (c < 0x20 || c == 0x7F) std::abort();
        return 0;
    }
    std::string written = host::format_line_spec(spec);
    host::LineSpec again;
    if (!host::parse_line_spec(written, again, error)) std::abort();
    if (host::format_line_spec(again) != written) std::abort();
    if (again.kind != spec.kind || again.host != spec.host || again.port != spec.port || again.fd != spec.fd ||
        again.path != spec.path || again.telnet != spec.telnet || again.uart != spec.uart)
        std::abort();
    if ((spec.kind == host::LineKind::Listen || spec.kind == host::LineKind::Connect) && spec.port == 0) std::abort();
    return 0;
}
