// A scratch folder of its own for a test, a bench or a call of the test kit: made fresh under the
// system's temporary folder, and removed with everything in it when the object goes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace harness {

class ScratchFolder {
public:
    explicit ScratchFolder(const std::string &prefix = "vorasin-test") {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        std::string name = ((ec ? std::filesystem::path("/tmp") : base) / (prefix + "-XXXXXX")).string();
        if (mkdtemp(name.data())) path_ = name;
    }
    ~ScratchFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        // A test may have taken its own rights away.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    // Empty when no folder could be made.
    const std::filesystem::path &path() const { return path_; }
    bool made() const { return !path_.empty(); }

private:
    std::filesystem::path path_;
};

// A folder as the current directory while this lives; the one before it afterwards.
class InFolder {
public:
    explicit InFolder(const std::filesystem::path &folder) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~InFolder() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
    }
    InFolder(const InFolder &) = delete;
    InFolder &operator=(const InFolder &) = delete;

private:
    std::filesystem::path old_;
};

} // namespace harness
