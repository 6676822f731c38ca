// The platform's opening of host folders for a test binary, called from above the platform.
#include <filesystem>

namespace plat {
void openHostFolderForTests(const std::filesystem::path& folder);
}

void openTheHost() { plat::openHostFolderForTests("/"); }
