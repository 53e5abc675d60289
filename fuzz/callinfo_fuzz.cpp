// The CALLINFO.BBS reader on arbitrary bytes.
#include "fuzz/drop_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    drop_fuzz::read_as("CALLINFO.BBS", data, size);
    return 0;
}
