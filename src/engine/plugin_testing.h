// Test support for plug-ins: a folder of a node's drive holding copies of the test plug-in, each
// under its own name and with its own configuration, made this process's working folder so the
// hosts it starts find them as .\<name>\<name>.dll below their working folder on the node; the
// host program from the staged media. Header only.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sim/context.h"
#include "platform/sim/host.h"
#include "platform/text.h"

namespace enginetest {

class PluginFolder {
public:
    // C:\<name> of the node this process runs as.
    explicit PluginFolder(const std::string& name)
        : work_(plat::hostPath(L"C:\\" + plat::fromUtf8(name))) {
        EXPECT_FALSE(work_.empty()) << "no C: drive for " << name;
        std::filesystem::create_directories(work_);
        oldCwd_ = std::filesystem::current_path();
        std::filesystem::current_path(work_);
        ::setenv(plat::kEnvProgramDir, MIREL_TEST_MEDIA_DIR, 1);
        ::setenv("MIREL_TESTPLUGIN_CONF", (work_ / "{plugin}.conf").c_str(), 1);
    }
    ~PluginFolder() {
        killHosts();
        std::filesystem::current_path(oldCwd_);
        ::unsetenv(plat::kEnvProgramDir);
        ::unsetenv("MIREL_TESTPLUGIN_CONF");
    }
    PluginFolder(const PluginFolder&) = delete;
    PluginFolder& operator=(const PluginFolder&) = delete;

    // A plug-in of that name with its configuration lines (testplugin.cpp).
    void add(const std::string& name, const std::string& lines) {
        std::filesystem::create_directories(work_ / name);
        std::filesystem::copy_file(
            std::filesystem::path(MIREL_TEST_PLUGIN_DIR) / "TestPlug" / "TestPlug.so",
            work_ / name / (name + ".so"), std::filesystem::copy_options::overwrite_existing);
        std::ofstream(work_ / (name + ".conf"))
            << "record = " << (work_ / (name + ".record")).string() << "\n"
            << "pid = " << (work_ / (name + ".pid")).string() << "\n"
            << lines << "\n";
        names_.push_back(name);
    }
    // The calls the plug-in recorded ("call <slot> <type> <level> <details>").
    std::vector<std::string> calls(const std::string& name) const {
        std::vector<std::string> out;
        std::ifstream in(work_ / (name + ".record"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("call ", 0) == 0) out.push_back(line);
        return out;
    }
    // Ends every host still running.
    void killHosts() {
        for (const auto& n : names_) {
            std::ifstream in(work_ / (n + ".pid"));
            long pid = 0;
            if (in >> pid && pid > 0) ::kill(pid_t(pid), SIGKILL);
        }
    }

private:
    std::filesystem::path work_, oldCwd_;
    std::vector<std::string> names_;
};

// The start of a recorded call: slot, message type and level.
inline std::string callOf(int slot, int type, int level) {
    return "call " + std::to_string(slot) + " " + std::to_string(type) + " " +
           std::to_string(level) + " ";
}

}  // namespace enginetest
