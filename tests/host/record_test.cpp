// The record's line: what a sysop greps for, and what a caller's name or a path cannot break.

#include <gtest/gtest.h>

#include "host/record.h"

namespace {

// Quotes and backslashes gain a backslash, and CR and LF become the visible text \x0D and \x0A, so
// the one real line end is the last character. The caller's byte 0x81 is converted to UTF-8 (C3
// BC), while the path keeps its bytes C3 A9 so that it still names the same file.
TEST(RecordLine, FieldsQuotedSoThatNoValueBreaksTheLine) {
    struct Case {
        const char *what;
        host::RunRecord run;
        const char *line;
    } cases[] = {
        {"plain", {"1", "JANE DOE", "/bbs/node1/DOOR.SYS", "admitted; command ended with status 0", 0},
         "2026-12-25 04:00:00 pid=42 node=\"1\" caller=\"JANE DOE\" drop=\"/bbs/node1/DOOR.SYS\" "
         "outcome=\"admitted; command ended with status 0\" status=0\n"},
        {"quotes, backslashes and line ends", {"", "A \"B\" \\ C\r\nD", "x\ny", "refused", 1},
         "2026-12-25 04:00:00 pid=42 node=\"\" caller=\"A \\\"B\\\" \\\\ C\\x0D\\x0AD\" drop=\"x\\x0Ay\" "
         "outcome=\"refused\" status=1\n"},
        {"the PC's characters in a name, a path's bytes as they are", {"2", "J\x81RGEN", "/bbs/\xc3\xa9.sys", "refused", 1},
         "2026-12-25 04:00:00 pid=42 node=\"2\" caller=\"J\xc3\xbcRGEN\" drop=\"/bbs/\xc3\xa9.sys\" "
         "outcome=\"refused\" status=1\n"},
    };
    // Time and pid are passed in, which lets the whole line be compared exactly.
    for (const Case &c : cases) EXPECT_EQ(host::record_line(c.run, "2026-12-25 04:00:00", 42), c.line) << c.what;
}

} // namespace
