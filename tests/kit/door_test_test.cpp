// The door test kit's script as a door author relies on it: steps in order, each expectation met at
// the machine time the text goes out, a missed one reported and the call ended instead of left hanging.
#include <gtest/gtest.h>

#include <vorasin/door.h>
#include <vorasin/door_test.h>

extern const char door_name[] = "Kit test";

namespace {

using door_test::seconds;

// Says "ready", waits for a key from either side, says which, and ends.
int key_program(int argc, char **argv) {
    door_init(argv[1], argc > 2 ? argv[2] : nullptr, nullptr);
    door_puts("ready\r\n");
    int16_t k = door_wait_key();
    door_puts(call_ending ? "ending\r\n" : key_source == KEY_SOURCE_LOCAL ? "local key\r\n" : "caller key\r\n");
    door_exit();
    return k == 'x' ? 7 : 3;
}

TEST(DoorTestKit, ScriptStepsReachTheDoorFromEitherSide) {
    struct Case {
        const char *name;
        bool local;
        const char *said;
    } cases[] = {{"caller", false, "caller key\r\n"}, {"sysop", true, "local key\r\n"}};
    for (const auto &c : cases) {
        door_test::Call call(key_program);
        call.drop_file("DOOR.SYS", door_test::door_sys()).expect("ready\r\n").wait(seconds(90));
        if (c.local) call.sysop_type("x");
        else call.send("x");
        call.expect(c.said, seconds(1));
        door_test::Outcome out = call.run();
        ASSERT_TRUE(out.ok()) << c.name << "\n" << out.report();
        EXPECT_EQ(out.errorlevel, 7) << c.name;
        // The key came after the wait: a minute and a half of machine time, not of real time.
        EXPECT_GE(out.machine_ms, seconds(90)) << c.name;
        EXPECT_LT(out.real_ms, 60000.0) << c.name;
    }
}

TEST(DoorTestKit, AMissedExpectationIsReportedAndEndsTheCall) {
    door_test::Call call(key_program);
    call.drop_file("DOOR.SYS", door_test::door_sys()).expect("ready\r\n").expect("never said", seconds(2)).send("x");
    door_test::Outcome out = call.run();
    ASSERT_EQ(out.failures.size(), 1u) << out.report();
    EXPECT_NE(out.failures[0].find("\"never said\" within 2000 ms"), std::string::npos) << out.failures[0];
    EXPECT_FALSE(out.ok());
    EXPECT_FALSE(out.stopped);
    // The caller hung up at the deadline: the door ended at once, and the dropped step never typed x.
    EXPECT_EQ(out.errorlevel, 3);
    EXPECT_LT(out.machine_ms, seconds(10));
    EXPECT_NE(out.page.find("CARRIER LOST!!"), std::string::npos) << out.page;
}

} // namespace
