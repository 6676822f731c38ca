// Built programs and libraries put on a node's drive for a test.
#pragma once

#include <filesystem>
#include <system_error>

namespace testing_support {

// Puts a built file, or a folder of them, on a node's drive as a copy would: a hard link where
// the file system allows one (cheap, and the same file), else a copy. Never a symbolic link:
// the platform refuses a path on a drive that leads out of the domain's folder.
inline void placeBuilt(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    if (fs::is_directory(from)) {
        fs::create_directories(to);
        for (const auto& e : fs::directory_iterator(from))
            placeBuilt(e.path(), to / e.path().filename());
        return;
    }
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

}  // namespace testing_support
