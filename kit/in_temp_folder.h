// A test that works in a fresh folder of its own, the current directory while it runs, removed after.
#pragma once

#include <gtest/gtest.h>

#include "kit/scratch_folder.h"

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
        ASSERT_TRUE(scratch.made());
        dir = scratch.path();
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::current_path(old_cwd, ec);
    }
    // The folder's names, sorted, but the one named skip.
    std::vector<std::string> entries(const std::string &skip = "") const {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(dir))
            if (e.path().filename() != skip) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    ScratchFolder scratch{"vorasin_test"};
    std::filesystem::path dir, old_cwd;
};

} // namespace harness
