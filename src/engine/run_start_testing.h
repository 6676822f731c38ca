// Test support for the start of a run: a domain whose local node MASTER holds the product key
// (LogPath) and the common-files folder, the program folder pointed at the staged media (or a copy
// of its product description on MASTER's drive), a fresh process repository per test, and the
// console output of a call.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "foundation/command_line.h"
#include "foundation/messages.h"
#include "platform/sim/builder.h"
#include "platform/sim/context.h"
#include "platform/text.h"
#include "repository/repository.h"

namespace run_start_testing {

inline constexpr const wchar_t* kProductKey = L"HKLM\\SOFTWARE\\Calvory\\Mirel";

inline std::filesystem::path mediaDir() { return MIREL_TEST_MEDIA_DIR; }

// The text a call wrote to standard output.
inline std::string consoleOf(const std::function<void()>& call) {
    ::testing::internal::CaptureStdout();
    call();
    return ::testing::internal::GetCapturedStdout();
}

inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::filesystem::path testData(const char* name) {
    return std::filesystem::path(MIREL_TEST_SOURCE_DIR) / "testdata" / name;
}

class RunStartTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(loadMessageLibrary(L"lexicon.dll", plat::fromUtf8(mediaDir().string()) + L"/enu"),
                  0u);
    }

    void SetUp() override {
        saved_ = MirelDb;
        MirelDb = nullptr;
        sim_.node(L"MASTER")
            .local()
            .regString(kProductKey, L"LogPath", L"C:\\Logs\\Run1")
            .regString(L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion", L"CommonFilesDir",
                       L"C:\\Program Files\\Common Files");
        programDir(mediaDir());
    }
    void TearDown() override {
        delete MirelDb;
        MirelDb = saved_;
        ::unsetenv(plat::kEnvProgramDir);
    }

    static void programDir(const std::filesystem::path& dir) {
        ::setenv(plat::kEnvProgramDir, dir.c_str(), 1);
    }
    // Runs the program from C:\Media\Installer of MASTER, holding a copy of the product
    // description.
    void programOnNodeDrive() {
        std::filesystem::path dir = sim_.node(L"MASTER").driveDir(L'C') / "Media" / "Installer";
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(mediaDir() / "productInformation.xml",
                                   dir / "productInformation.xml");
        programDir(dir);
    }
    // The installer's parameter table with the line parsed into it.
    static void parse(CommandLineParams& params, std::wstring_view line) {
        std::wstring unknown;
        if (!line.empty()) {
            ASSERT_EQ(params.parseArgument(line, unknown), 0) << plat::toUtf8(line);
        }
    }
    // The sample product description as the process repository.
    static void loadSample() {
        MirelDb = new MirelRepository(std::wstring_view(L"MirelRepository"));
        ASSERT_EQ(MirelDb->initFromProdInfoXML(L"productInformation.xml", L"", nullptr), 0);
    }

    plat::SimDomainBuilder sim_;

private:
    MirelRepository* saved_ = nullptr;
};

}  // namespace run_start_testing
