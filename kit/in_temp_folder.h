// A test that works in a fresh folder of its own, the current directory while it runs, removed after.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace harness {

class InTempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vorasin_test_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::current_path(old_cwd, ec);
        // A test may have taken its own rights away.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(dir, ec);
    }
    // The folder's names, sorted, but the one named skip.
    std::vector<std::string> entries(const std::string &skip = "") const {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(dir))
            if (e.path().filename() != skip) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path dir, old_cwd;
};

} // namespace harness
