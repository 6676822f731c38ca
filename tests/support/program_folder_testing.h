// A program folder of a test's own: the build's staged installer folder linked in entry by entry,
// so that what a run writes beside its program (plans, results, discovery, reports) stays out of
// the build's media, which tests running at the same time read. Header only; tests include it.
#pragma once

#include <filesystem>

namespace programfolder {

// Links every entry of the build's media into folder, made when missing; entries already there
// (a test's own files) stay as they are.
inline void linkMedia(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    for (const auto& e : fs::directory_iterator(MIREL_TEST_MEDIA_DIR)) {
        const fs::path link = folder / e.path().filename();
        if (!fs::exists(fs::symlink_status(link))) fs::create_symlink(e.path(), link);
    }
}

// The program of the build's media in folder, linked with the rest of the media (linkMedia).
inline std::filesystem::path linkedProgram(const std::filesystem::path& folder, const char* name) {
    linkMedia(folder);
    return folder / name;
}

}  // namespace programfolder
