// The status line as the sysop sees it after start-up: the caller page of every kind of drop file cell
// by cell, the blank page, and door output that scrolls above it and never onto it.

#include "tests/sysop/sysop_fixture.h"

// The application's name, shown at the end of row 25.
extern const char door_name[] = "Vorasin v1.0";

namespace sysop_test {
namespace {

using door_unit::door_sys;
using door_unit::PcboardRecord;

using StatusLine = SysopCall;

const std::string bar(80, 'b');
// Row 25 of a caller page: the start date and what follows it, the help hint in columns 46 to 55 and
// the program's name ending in column 79.
std::string second_row(const std::string &start) { return pad(pad(start, 45) + "ALT-H=Help", 67) + "Vorasin v1.0 "; }

TEST_F(StatusLine, CallerPageOfEveryDropFile) {
    std::string no_node = door_sys();
    no_node.replace(no_node.find("8\r\n1\r\n38400"), 11, "8\r\n\r\n38400");
    std::string blank_node = door_sys();
    blank_node.replace(blank_node.find("8\r\n1\r\n38400"), 11, "8\r\n  \r\n38400");
    struct Case {
        const char *what, *file;
        std::string bytes, typed, row24, attrs24, row25;
    };
    const Case cases[] = {
        {"PCBOARD.SYS, node 1", "PCBOARD.SYS", PcboardRecord().bytes, "",
         "1 " + pad("(2400) JOHN SMITH", 66) + "14:05 10:00 ", "cc" + std::string(78, 'b'),
         second_row("02/03/93          ")},
        {"PCBOARD.SYS, node 12, error-corrected, the sysop, toggles on and N", "PCBOARD.SYS",
         PcboardRecord().put(111, "\x0c").put(9, "-1").put(0, "-1-1-1-1N").word(23, 1).bytes, "",
         "12 " + pad("(2400E) SYSOP", 65) + "14:05N10:00 ", "ccc" + std::string(70, 'b') + "!" + std::string(6, 'b'),
         second_row("02/03/93          (A)(B)(P)")},
        {"GENERIC.SYS", "GENERIC.SYS", "SYSOP NAME\r\nCOM0:\r\n30\r\n", "john smith\r",
         "   " + pad("JOHN SMITH", 65) + "14:05 14:05 ", bar, second_row("02/03/93          ")},
        {"the older PCBOARD.SYS", "PCBOARD.SYS", caller_test::PcboardOld().bytes, "",
         "   " + pad("(2400E) MARY JANE", 65) + "14:05 12:30 ", bar, second_row("02/03/93          ")},
        {"DOOR.SYS", "DOOR.SYS", door_sys(), "", "1 " + pad("(Local) JOHN SMITH - CITY", 66) + "14:05 14:05 ",
         "cc" + std::string(78, 'b'), second_row("02/03/93  Sec=100          ")},
        {"DOOR.SYS without a node", "DOOR.SYS", no_node, "", pad("(Local) JOHN SMITH - CITY", 68) + "14:05 14:05 ", bar,
         second_row("02/03/93  Sec=100          ")},
        {"DORINFO1.DEF", "DORINFO1.DEF", caller_test::fixture("DORINFO1.DEF"), "",
         "1  " + pad("(2400 ) JOHN SMITH - ROME, GA", 65) + "14:05 14:05 ", "ccc" + std::string(77, 'b'),
         second_row("02/03/93  Sec=30           ")},
        // No number after DORINFO: the full stop that follows it is the node text.
        {"DORINFO.DEF", "DORINFO.DEF", caller_test::fixture("DORINFO1.DEF"), "",
         ".  " + pad("(2400 ) JOHN SMITH - ROME, GA", 65) + "14:05 14:05 ", "ccc" + std::string(77, 'b'),
         second_row("02/03/93  Sec=30           ")},
        // A node of blanks is shown as it stands in every other format.
        {"DOOR.SYS with a node of blanks", "DOOR.SYS", blank_node, "",
         "   " + pad("(Local) JOHN SMITH - CITY", 65) + "14:05 14:05 ", "ccc" + std::string(77, 'b'),
         second_row("02/03/93  Sec=100          ")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        door_reset_state();
        m.video.reset();
        keys.type_at(m.now(), c.typed);
        start(c.file, c.bytes);
        EXPECT_EQ(cells(24), c.row24);
        EXPECT_EQ(attrs(24), c.attrs24);
        EXPECT_EQ(cells(25), c.row25);
        EXPECT_EQ(attrs(25), bar);
        // Door output goes on above it, in its own attribute.
        EXPECT_EQ(window_bottom, 22);
        EXPECT_EQ(scr_get_attr(), 7);
        EXPECT_LE(scr_row(), 23);
        door_exit();
    }
}

TEST_F(StatusLine, UsersRecordGivesCityAndSecurityAndTheLongestTextsFit) {
    start("PCBOARD.SYS", PcboardRecord().put(111, "\x0c").bytes);
    // As start-up leaves them for an application that reads the caller's USERS record.
    use_users_file = 1;
    std::snprintf(caller_info.full_name, sizeof caller_info.full_name, "%s", std::string(25, 'N').c_str());
    std::snprintf(caller_info.user.city, sizeof caller_info.user.city, "%s", std::string(24, 'C').c_str());
    caller_info.user.security = 110;
    status_refresh();
    EXPECT_EQ(cells(24),
              "12 " + pad("(2400) " + std::string(25, 'N') + " - " + std::string(24, 'C'), 65) + "14:05 10:00 ");
    EXPECT_EQ(cells(25), second_row("02/03/93  Sec=110          "));
    use_users_file = 0;
    door_exit();
}

TEST_F(StatusLine, ControlBytesFromTheDropFileShowAsBlanks) {
    start("DOOR.SYS", door_sys("COM0:", "JOHN\x07\bSMITH\x1b"));
    EXPECT_EQ(cells(24), "1 " + pad("(Local) JOHN  SMITH  - CITY", 66) + "14:05 14:05 ");
    EXPECT_EQ(cells(25), second_row("02/03/93  Sec=100          "));
    door_exit();
}

TEST_F(StatusLine, ClearBlanksBothRowsToColumn80AndKeepsThePage) {
    start("PCBOARD.SYS", PcboardRecord().bytes);
    status_page = STATUS_HELP_PAGE;
    status_refresh_flag = 1;
    status_clear();
    EXPECT_EQ(cells(24), std::string(80, ' '));
    EXPECT_EQ(cells(25), std::string(80, ' '));
    EXPECT_EQ(attrs(24), bar);
    EXPECT_EQ(attrs(25), bar);
    EXPECT_EQ(status_page, STATUS_HELP_PAGE);
    EXPECT_EQ(status_refresh_flag, 0);
    EXPECT_EQ(window_bottom, 22);
    door_exit();
}

TEST_F(StatusLine, DoorOutputNeverReachesRows24And25) {
    start("PCBOARD.SYS", PcboardRecord().bytes);
    const std::string row24 = cells(24), row25 = cells(25);
    // A box-drawing character in the last column of row 23 wraps within the window.
    door_goto(23, 78);
    door_puts("ab\xB3"
              "cd");
    EXPECT_EQ(cells(22).substr(77), "ab\xB3");
    EXPECT_EQ(cells(23).substr(0, 3), "cd ");
    // A long line and line feeds on row 23.
    door_puts(std::string(100, 'x').c_str());
    door_newline();
    door_newline();
    door_puts("\xB0\xB1\xB2 last");
    EXPECT_EQ(cells(24), row24);
    EXPECT_EQ(cells(25), row25);
    EXPECT_EQ(attrs(25), bar);
    EXPECT_EQ(harness::page_row(m, 22), "\xB0\xB1\xB2 last");
    door_exit();
}

} // namespace
} // namespace sysop_test
