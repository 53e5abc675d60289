// The wall's calls as its callers and the sysop have them, on the door test kit: each runs a whole call
// on the virtual clock.
#include <gtest/gtest.h>

#include <string>

#include <vorasin/door.h>
#include <vorasin/door_test.h>

#include "wall.h"

namespace {

using door_test::Call;
using door_test::Caller;
using door_test::minutes;
using door_test::seconds;

const char TIME_EXPIRED[] = "\r\n\x07 Returning to system, time Expired!";

// A caller with two minutes left writes a line, then lets the time run out at the next question; the
// next caller finds the line on the wall.
TEST(Wall, ACallerWritesALineThenTheTimeRunsOut) {
    Call call(wall_program);
    call.drop_file("PCBOARD.SYS", door_test::pcboard_sys({.name = "JANE DOE", .minutes_left = 2}))
        .clock("1993-02-03T10:00:00")
        .expect("Hello, JANE! ")
        .expect("The wall is bare.")
        .expect("Write on the wall? ")
        .send("y")
        .expect("Your line: ")
        .send("Hi from node one\r")
        .expect("It is on the wall.")
        .expect("You have 2 minutes left.")
        .expect("Write on the wall? ")
        .wait(minutes(4));
    door_test::Outcome out = call.run();
    ASSERT_TRUE(out.ok()) << out.report();
    EXPECT_EQ(out.errorlevel, 0);
    EXPECT_EQ(call.read(WALL_FILE), "JANE: Hi from node one\r\n");
    // The time ran out at the minute after the two that were left: the farewell says so.
    std::string end = out.caller.substr(out.caller.rfind("\r\n\x07"));
    EXPECT_EQ(end, std::string(TIME_EXPIRED));
    EXPECT_GE(out.machine_ms, minutes(2));
    EXPECT_LE(out.machine_ms, minutes(3) + seconds(5));
    // PCBOARD.SYS is written back: the minutes-left word holds the balance of the last time check.
    ASSERT_EQ(out.drop_file.size(), 128u);
    EXPECT_EQ(int16_t(uint8_t(out.drop_file[109]) | uint8_t(out.drop_file[110]) << 8), -1);

    Call next(wall_program);
    next.drop_file("DOOR.SYS", door_test::door_sys({.name = "BOB SMITH"}))
        .file(WALL_FILE, call.read(WALL_FILE))
        .expect("JANE: Hi from node one\r\n")
        .expect("Write on the wall? ")
        .send("\r");
    out = next.run();
    ASSERT_TRUE(out.ok()) << out.report();
    EXPECT_NE(out.caller.find("Back to the board. See you on the wall!\r\n"), std::string::npos);
}

TEST(Wall, CarrierLossEndsTheCallWithTheFarewellOnTheLocalScreenOnly) {
    Call lost(wall_program);
    lost.drop_file("DOOR.SYS", door_test::door_sys())
        .expect("Write on the wall? ")
        .send("y")
        .expect("Your line: ")
        .send("half a li")
        .hang_up()
        .wait(seconds(5));
    door_test::Outcome out = lost.run();
    ASSERT_TRUE(out.ok()) << out.report();
    EXPECT_EQ(out.errorlevel, 0);
    EXPECT_NE(out.page.find("CARRIER LOST!!"), std::string::npos) << out.page;
    EXPECT_EQ(out.caller.find("CARRIER LOST"), std::string::npos);
    EXPECT_EQ(lost.read(WALL_FILE), "");
}

TEST(Wall, TheSysopsF8SendsTheCallerBack) {
    Call call(wall_program);
    call.drop_file("DOOR.SYS", door_test::door_sys())
        .expect("Write on the wall? ")
        .expect_page("The Wall v1.0")
        .sysop_key(uint16_t(KEY_F8))
        .expect("Sysop has requested your return to the board...", seconds(2));
    door_test::Outcome out = call.run();
    ASSERT_TRUE(out.ok()) << out.report();
    EXPECT_EQ(out.errorlevel, 0);
}

// A caller without ANSI gets no escape sequence at all; one with ANSI gets the colours.
TEST(Wall, ColoursOnlyForACallerWithAnsi) {
    for (bool ansi : {false, true}) {
        Call call(wall_program);
        call.drop_file("DOOR.SYS", door_test::door_sys({.ansi = ansi})).expect("Write on the wall? ").send("n");
        door_test::Outcome out = call.run();
        ASSERT_TRUE(out.ok()) << out.report();
        EXPECT_EQ(out.caller.find('\x1b') != std::string::npos, ansi) << "ansi " << ansi;
        EXPECT_EQ(out.caller.find("(in plain text") != std::string::npos, !ansi) << "ansi " << ansi;
    }
}

// Another node showing the wall to its caller holds it open shared: this node's write waits for it
// (the caller is told), so that the reader never sees half a line and two writers never meet.
TEST(Wall, AWallOpenOnAnotherNodeIsNotWrittenInto) {
    Call call(wall_program);
    call.file(WALL_FILE, "BOB: first\r\n");
    call.hold_file(WALL_FILE, DOS_ACCESS_READ | DOS_SHARE_DENY_NONE);
    call.drop_file("DOOR.SYS", door_test::door_sys())
        .expect("Write on the wall? ")
        .send("y")
        .expect("Your line: ")
        .send("mine\r")
        .expect("The wall is in use on another node just now")
        .expect("Write on the wall? ")
        .send("\r");
    door_test::Outcome out = call.run();
    ASSERT_TRUE(out.ok()) << out.report();
    EXPECT_EQ(call.read(WALL_FILE), "BOB: first\r\n");
}

// The sysop's chat changes the caller's screen behind the door's back: the wall is drawn again, and the
// question asked again below it. The line the caller writes afterwards keeps its case, and the door's
// log has it.
TEST(Wall, AfterAChatTheWallIsDrawnAgain) {
    Call call(wall_program);
    call.file(WALL_FILE, "BOB: first\r\n")
        .environment("VORASIN_DOOR_LOG=doors.log")
        .drop_file("DOOR.SYS", door_test::door_sys({.name = "JANE DOE"}))
        .expect_text("Write on the wall? (y/N)? ")
        .sysop_key(uint16_t(KEY_F10))
        .sysop_key(27) // ESC ends the chat
        .expect_text("THE WALL")
        .expect_text("BOB: first")
        .expect_text("Write on the wall? (y/N)? ")
        .expect_screen_attr(1, 1, "THE WALL", 14)
        .send("y")
        .expect_text("Your line: ")
        .send("Back Again\r")
        .expect_text("It is on the wall.")
        .expect_text("Write on the wall? (y/N)? ")
        .send("n");
    door_test::Outcome out = call.run();
    ASSERT_TRUE(out.ok()) << out.report();
    EXPECT_EQ(call.read(WALL_FILE), "BOB: first\r\nJANE: Back Again\r\n");
    std::string log = call.read("doors.log");
    EXPECT_NE(log.find(" event=door "), std::string::npos) << log;
    EXPECT_NE(log.find("door=\"The Wall v1.0\" node=\"1\" caller=\"JANE DOE\" text=\"wrote a line on the wall\""),
              std::string::npos)
        << log;
}

} // namespace
