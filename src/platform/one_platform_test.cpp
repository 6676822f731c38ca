// A process has one platform: a library of ours, loaded through the platform, sees the same
// loaded modules, registry and clock as the program that loaded it.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/clock.h"
#include "platform/library.h"
#include "platform/registry.h"
#include "platform/sim/access_counter.h"
#include "platform/sim/builder.h"
#include "platform/text.h"

using namespace plat;

namespace {

struct Probe {
    std::uint32_t (*load)(const wchar_t*, HMODULE*) = nullptr;
    bool (*free)(HMODULE) = nullptr;
    std::uint32_t (*readString)(const wchar_t*, const wchar_t*, wchar_t*, std::uint32_t) = nullptr;
    std::uint64_t (*nodeAccesses)() = nullptr;
    void (*setClock)(double, const std::tm*) = nullptr;
};

class OnePlatform : public ::testing::Test {
protected:
    void SetUp() override {
        sim_.node(L"MASTER").regString(L"HKLM\\SOFTWARE\\Probe", L"Seen", L"by the program");
        ASSERT_EQ(loadLibrary(fromUtf8(MIREL_TEST_PLATFORM_PROBE), probeModule_), 0u);
        ASSERT_EQ(getProcAddress(probeModule_, "ProbeLoadLibrary", probe_.load), 0u);
        ASSERT_EQ(getProcAddress(probeModule_, "ProbeFreeLibrary", probe_.free), 0u);
        ASSERT_EQ(getProcAddress(probeModule_, "ProbeReadString", probe_.readString), 0u);
        ASSERT_EQ(getProcAddress(probeModule_, "ProbeNodeAccesses", probe_.nodeAccesses), 0u);
        ASSERT_EQ(getProcAddress(probeModule_, "ProbeSetClock", probe_.setClock), 0u);
    }
    void TearDown() override {
        setTimeScale(scale_);
        setFixedLocalTime(std::nullopt);
        if (probeModule_) freeLibrary(probeModule_);
    }

    SimDomainBuilder sim_;
    HMODULE probeModule_ = nullptr;
    Probe probe_;
    const double scale_ = timeScale();
};

TEST_F(OnePlatform, ALoadedLibrarySharesModulesRegistryAndClock) {
    // Loaded modules: the library's load and the program's are one module, counted twice.
    const std::wstring lexicon = fromUtf8(MIREL_TEST_MEDIA_DIR) + L"/enu/lexicon.so";
    HMODULE byProbe = nullptr, byProgram = nullptr;
    ASSERT_EQ(probe_.load(lexicon.c_str(), &byProbe), 0u);
    ASSERT_EQ(loadLibrary(lexicon, byProgram), 0u);
    EXPECT_EQ(byProbe, byProgram);
    EXPECT_TRUE(freeLibrary(byProbe));  // the program's table knows the library's handle
    EXPECT_TRUE(probe_.free(byProgram));

    // Registry: the library reads what the program wrote, and its look-ups of the node count in
    // the program's tables.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Probe", KEY_ALL_ACCESS, &key), 0u);
    const std::wstring written = L"by the program, later";
    ASSERT_EQ(RegSetValueEx(key, L"Seen", REG_SZ, written.c_str(),
                            std::uint32_t((written.size() + 1) * sizeof(wchar_t))),
              0u);
    RegCloseKey(key);
    const std::uint64_t before = simNodeAccesses();
    EXPECT_EQ(probe_.nodeAccesses(), before);
    wchar_t seen[64] = {};
    ASSERT_EQ(probe_.readString(L"SOFTWARE\\Probe", L"Seen", seen, 64), 0u);
    EXPECT_EQ(std::wstring(seen), written);
    EXPECT_GT(simNodeAccesses(), before);

    // Clock: the library sets the scale and fixes the local time; the program sees both.
    std::tm fixed{};
    fixed.tm_year = 2006 - 1900;
    fixed.tm_mon = 4;
    fixed.tm_mday = 17;
    fixed.tm_hour = 9;
    probe_.setClock(0.5, &fixed);
    EXPECT_EQ(timeScale(), 0.5);
    EXPECT_EQ(localNow().tm_year, 2006 - 1900);
    EXPECT_EQ(localNow().tm_mday, 17);
}

}  // namespace
