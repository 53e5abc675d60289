// A door whose own globals carry the names the library uses inside, linked against the installed kit's
// archives: it links, and both its names and the library keep their own values through a whole call.
#include <gtest/gtest.h>

#include <string>

#include <vorasin/door.h>
#include <vorasin/door_test.h>

extern const char door_name[] = "Own Names";

int last_key = 1111;
int tick_state = 2222;
int window_top = 3333;
long com_port = 4444;
int set_vector_calls = 0;
void set_vector(int) { ++set_vector_calls; }
std::string scr_text;
void scr_puts(const char *text) { scr_text += text; }

static int program(int argc, char **argv) {
    static char none[1] = "";
    door_init(argc > 1 ? argv[1] : none, nullptr, nullptr);
    door_puts("Your key? ");
    int16_t key = door_wait_key();
    set_vector(key);
    scr_puts("seen");
    door_puts(last_key == 1111 && tick_state == 2222 && window_top == 3333 && com_port == 4444 ? "[mine]"
                                                                                               : "[changed]");
    door_newline();
    door_exit();
    return key;
}

TEST(KitLink, ADoorsOwnGlobalsNamedAsTheLibrarysInsidesLinkAndKeepTheirValues) {
    door_test::Call call(program);
    call.drop_file("DOOR.SYS", door_test::door_sys()).expect("Your key? ").wait(door_test::seconds(2)).send("k");
    door_test::Outcome out = call.run();
    ASSERT_TRUE(out.ok()) << out.report();
    EXPECT_EQ(out.errorlevel, 'k');
    EXPECT_NE(out.caller.find("[mine]"), std::string::npos) << out.report();
    EXPECT_EQ(set_vector_calls, 1);
    EXPECT_EQ(scr_text, "seen");
    // The library's own clock ticked on its own counter while the door's stayed as it was.
    EXPECT_EQ(tick_state, 2222);
}
