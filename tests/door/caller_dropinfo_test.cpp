// The dropinfo tool as a sysop runs it: the drop file read as the door reads it, the caller record as
// JSON on standard output, the reader's message and status 1 for a file it cannot read.

#include <sys/wait.h>

#include <cstdio>

#include "tests/door/fixtures/caller_fixture.h"

namespace caller_test {
namespace {

std::filesystem::path dropinfo_binary() {
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    return exe.parent_path().parent_path() / "dropinfo";
}

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

ToolRun run_dropinfo(const std::string &arg) {
    std::string command = "VPC_CONSOLE=none '" + dropinfo_binary().string() + "' '" + arg + "' 2>dropinfo.err";
    FILE *p = popen(command.c_str(), "r");
    ToolRun r{-1, {}, {}};
    if (!p) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = slurp("dropinfo.err");
    return r;
}

class Dropinfo : public CallerTest {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(dropinfo_binary())) GTEST_SKIP() << "dropinfo is not built";
    }
};

TEST_F(Dropinfo, PrintsTheCallerRecordWithoutThePassword) {
    std::string text = fixture("DOOR.SYS");
    // A name in the PC's character set with a quote and a backslash in it.
    text.replace(text.find("JOHN Q PUBLIC"), 13, "JOS\x90 \"Q\" \\PUBLIC");
    put_file("door.sys", text);
    ToolRun r = run_dropinfo("door.sys");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"full_name\": \"JOS\\u00c9 \\\"Q\\\" \\\\PUBLIC\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"first_name\": \"JOS\\u00c9\""), std::string::npos);
    EXPECT_NE(r.out.find("\"port_number\": 2,"), std::string::npos);
    EXPECT_NE(r.out.find("\"connect_speed\": \"19200\""), std::string::npos);
    EXPECT_NE(r.out.find("\"local_mode\": 0,"), std::string::npos);
    EXPECT_NE(r.out.find("\"user\": {\n    \"name\": \"\",\n    \"city\": \"SPRINGFIELD, IL\""), std::string::npos);
    EXPECT_NE(r.out.find("\"drop_format\": \"drop_doorsys\""), std::string::npos);
    EXPECT_EQ(r.out.find("password"), std::string::npos);
    EXPECT_EQ(r.out.find("SECRET"), std::string::npos);
    EXPECT_EQ(slurp("door.sys"), text) << "the drop file is only read";
}

TEST_F(Dropinfo, LocalConnectSpeedMakesALocalCall) {
    put_file("pcboard.sys", Pcboard().put(18, "Local").bytes);
    ToolRun r = run_dropinfo("pcboard.sys");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"local_mode\": 1,"), std::string::npos);
    EXPECT_NE(r.out.find("\"conferences_joined\": \"0102030405\""), std::string::npos);
    EXPECT_NE(r.out.find("\"time_used_today\": 30,"), std::string::npos);
    EXPECT_NE(r.out.find("\"minutes_left_at_start\": 45,"), std::string::npos) << "no time adjustment";
    EXPECT_EQ(r.out.find("SECRET"), std::string::npos);
}

TEST_F(Dropinfo, ReadsADoor32SysAndSaysWhenAFileIsNotOne) {
    // The handle need not be open here: dropinfo only reads the file.
    put_file("door32.sys",
             lines_of({"2", "9", "38400", "Test BBS", "7", "John Q Public", "Johnny", "30", "55", "1", "2"}));
    ToolRun r = run_dropinfo("door32.sys");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"drop_format\": \"drop_door32\","), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"full_name\": \"John Q Public\","), std::string::npos);
    EXPECT_NE(r.out.find("\"alias\": \"Johnny\","), std::string::npos);

    put_file("door32.sys", fixture("DOOR.SYS"));
    ToolRun wrong = run_dropinfo("door32.sys");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err, "ERROR: Not a DOOR32.SYS: door32.sys\n");
}

TEST_F(Dropinfo, UnreadableFilePrintsTheReadersMessage) {
    ToolRun missing = run_dropinfo("nothere.sys");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "ERROR: Unable to open: nothere.sys (no such file)\n");

    std::filesystem::create_directory("folder.sys");
    EXPECT_EQ(run_dropinfo("folder.sys").err, "ERROR: Unable to open: folder.sys (not a file)\n");

    put_file("pcboard.sys", std::string(128, ' '));
    ToolRun blank = run_dropinfo("pcboard.sys");
    EXPECT_EQ(blank.status, 1);
    EXPECT_EQ(blank.err, "Error reading: pcboard.sys\n");
}

} // namespace
} // namespace caller_test
