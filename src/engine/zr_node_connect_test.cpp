#include <gtest/gtest.h>

#include "engine/engine_run_testing.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/sim/state.h"

using namespace enginerun;

namespace {

class NodeConnect : public EngineRunTest {
protected:
    // A value below SOFTWARE\[Wow6432Node\]Calvory\Mirel of the node; nullopt when missing.
    std::optional<std::wstring> value(const wchar_t* node, const wchar_t* name, bool wow = false) {
        plat::HKEY root = nullptr, key = nullptr;
        if (plat::regOpenNodeRoot(node, plat::HKEY_LOCAL_MACHINE, &root) != 0) return std::nullopt;
        const std::wstring path =
            wow ? L"SOFTWARE\\Wow6432Node\\Calvory\\Mirel" : L"SOFTWARE\\Calvory\\Mirel";
        std::optional<std::wstring> out;
        if (plat::RegOpenKeyEx(root, path.c_str(), plat::KEY_READ, &key) == 0) {
            std::uint32_t type = 0, size = 0;
            if (plat::RegQueryValueEx(key, name, &type, nullptr, &size) == 0) {
                std::string data(size, '\0');
                EXPECT_EQ(plat::RegQueryValueEx(key, name, &type, data.data(), &size), 0u);
                std::wstring text = plat::fromUtf16le(data);
                if (!text.empty() && text.back() == L'\0') text.pop_back();
                out = text;
            }
            plat::RegCloseKey(key);
        }
        plat::RegCloseKey(root);
        return out;
    }
};

}  // namespace

TEST_F(NodeConnect, ACachedNodeIsNotDiscoveredAgainAndADiscoveryFailureIsReturned) {
    zrNode* n1 = addHost(L"N1");
    zrNode* n2 = addHost(L"N2");
    DiscoveryInfo info;
    ASSERT_EQ(disc_.Discover(L"", L"N1", &info, kPhaseRegistry, false), 0);
    sim_.node(L"N1").offline();
    sim_.node(L"N2").offline();
    EXPECT_EQ(n1->Connect(), 0);
    EXPECT_EQ(std::uint32_t(n2->Connect()), kDiscCannotConnect);

    // The master's end of the channel: the node's file through its share, read by the node.
    std::wstring folder;
    n1->getMirelDirectory(folder);
    EXPECT_EQ(n1->communication().path(), L"\\\\N1\\C$" + folder.substr(2) + L"\\MirelCOMM.log");
    EXPECT_EQ(n1->communication().mode(), FileCommunication::kModeListen);

    // An installer folder without a drive letter has no path on the share.
    ui().setInstallPath(L"N1", L"Program Files");
    EXPECT_EQ(n1->Connect(), 87);
}

// A node discovered again goes where its look-up fell back (WORKGROUP, no key of the node's own
// domain existing): a key of that domain would hide the facts of every other node.
TEST_F(NodeConnect, ANodeDiscoveredAgainKeepsTheOtherNodesFactsInSight) {
    addHost(L"N1");
    zrNode* n2 = addHost(L"N2");
    DiscoveryInfo info;
    ASSERT_EQ(disc_.Discover(L"", L"N1", &info, kPhaseRegistry, false), 0);
    ASSERT_NE(DiscoveryInfo().CacheNodeInfo(L"CORP", L"N2"), 0);
    EXPECT_EQ(n2->Connect(), 0);
    EXPECT_EQ(repo_.getKey(L"Discovery\\CORP"), nullptr);
    EXPECT_NE(repo_.getKey(L"Discovery\\WORKGROUP\\N2"), nullptr);
    EXPECT_EQ(DiscoveryInfo().CacheNodeInfo(L"CORP", L"N1"), 0);
}

TEST_F(NodeConnect, LogFolderAndTheProductValuesOfTheNode) {
    repo_.addKey(L"Solutions\\zelt.soln.vod.server.lp")->setIntProperty(L"Selected", 0);
    struct Case {
        int mode;
        bool languagePack;
        const wchar_t* before;  // InstalledLanguage on the node before, null for none
        const wchar_t* after;   // after, null for none
    } cases[] = {
        {1, false, nullptr, L"1033"}, {1, false, L"1031", L"1031"}, {1, true, L"1031", L"1041"},
        {1, true, nullptr, L"1041"},  {3, false, nullptr, nullptr}, {4, true, L"1031", L"1031"},
    };
    zrNode* node = addHost(L"N1");
    ASSERT_EQ(node->Connect(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode * 10 + c.languagePack);
        plat::HKEY root = nullptr;
        ASSERT_EQ(plat::regOpenNodeRoot(L"N1", plat::HKEY_LOCAL_MACHINE, &root), 0u);
        // Gone or never there: either way the node is without it.
        (void)plat::SHDeleteKey(root, L"SOFTWARE\\Calvory");
        plat::RegCloseKey(root);
        if (c.before) sim_.node(L"N1").regString(kProductKey, L"InstalledLanguage", c.before);
        ui().setInstallMode(c.mode);
        repo_.getKey(L"Solutions\\zelt.soln.vod.server.lp")
            ->setIntProperty(L"Selected", c.languagePack ? 1 : 0);

        ASSERT_EQ(node->CreateLogDirectory(), 0);
        const std::wstring logFolder = L"C:\\ProgramData\\Calvory\\Mirel\\log\\20240102_030405";
        EXPECT_TRUE(fs::is_directory(hostPath(L"N1", logFolder)));
        EXPECT_EQ(value(L"N1", L"LogPath"), logFolder);
        std::wstring folder;
        node->getMirelDirectory(folder);
        EXPECT_EQ(value(L"N1", L"DestinationPath"), folder);
        EXPECT_EQ(value(L"N1", L"InstallerLanguage"), L"1033");
        EXPECT_EQ(value(L"N1", L"InstalledLanguage"),
                  c.after ? std::optional<std::wstring>(c.after) : std::nullopt);
    }
}

// The node gets the language the master's installer runs in: its own value, or English where it
// has none (an empty value would leave the node's wizard without a language module).
TEST_F(NodeConnect, TheNodeGetsTheLanguageTheMasterRunsIn) {
    zrNode* node = addHost(L"N1");
    zrNode* local = addHost(L"MASTER");
    ASSERT_EQ(node->Connect(), 0);
    ASSERT_EQ(local->Connect(), 0);
    const struct {
        const wchar_t* master;  // null: no value on the master
        const wchar_t* written;
    } cases[] = {{L"1041", L"1041"}, {nullptr, L"1033"}, {L"", L"1033"}};
    for (const auto& c : cases) {
        for (zrNode* target : {node, local}) {
            const wchar_t* name = target == node ? L"N1" : L"MASTER";
            SCOPED_TRACE(plat::toUtf8(std::wstring(name) + L" " + (c.master ? c.master : L"none")));
            plat::HKEY root = nullptr;
            ASSERT_EQ(plat::regOpenNodeRoot(L"MASTER", plat::HKEY_LOCAL_MACHINE, &root), 0u);
            // Gone or never there: either way the master is without it.
            (void)plat::SHDeleteKey(root, L"SOFTWARE\\Calvory");
            plat::RegCloseKey(root);
            if (c.master)
                sim_.node(L"MASTER").regString(kProductKey, L"InstallerLanguage", c.master);
            ASSERT_EQ(target->CreateLogDirectory(), 0);
            EXPECT_EQ(value(name, L"InstallerLanguage"), std::optional<std::wstring>(c.written));
        }
    }
}

TEST_F(NodeConnect, TheThirtyTwoBitViewOnlyFromAThirtyTwoBitMasterOnASixtyFourBitSystem) {
    zrNode* node = addHost(L"N1");
    zrNode* local = addHost(L"MASTER");
    sim_.node(L"N1").fault("wow64_redirect", "on");
    sim_.node(L"MASTER").fault("wow64_redirect", "on");
    // A 64-bit node has its 32-bit view.
    sim_.node(L"N1").regString(L"HKLM\\SOFTWARE\\Wow6432Node", L"Mark", L"x");
    ASSERT_EQ(node->Connect(), 0);
    ASSERT_EQ(local->Connect(), 0);
    struct Case {
        int bits;
        bool masterX64;
        zrNode* target;
        bool wow;
    } cases[] = {
        {64, true, node, false},
        {32, true, node, true},
        {32, false, node, false},
        {32, true, local, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits * 10 + c.masterX64);
        const wchar_t* name = c.target == node ? L"N1" : L"MASTER";
        plat::HKEY root = nullptr;
        ASSERT_EQ(plat::regOpenNodeRoot(name, plat::HKEY_LOCAL_MACHINE, &root), 0u);
        // Gone or never there: either way the node is without it.
        (void)plat::SHDeleteKey(root, L"SOFTWARE\\Calvory");
        // Gone or never there: either way the node is without it.
        (void)plat::SHDeleteKey(root, L"SOFTWARE\\Wow6432Node\\Calvory");
        plat::RegCloseKey(root);
        if (c.masterX64)
            sim_.node(L"MASTER").x64();
        else
            sim_.node(L"MASTER").x86();
        sim_.node(L"MASTER").regString(kProductKey, L"InstallerLanguage", L"1033");
        sim_.processBits(c.bits);

        ASSERT_EQ(c.target->CreateLogDirectory(), 0);
        EXPECT_EQ(value(name, L"LogPath", true).has_value(), c.wow);
    }
}

TEST_F(NodeConnect, AnUnusableMasterLogFolderChangesNothingOnTheNode) {
    zrNode* node = addHost(L"N1");
    ASSERT_EQ(node->Connect(), 0);
    for (const wchar_t* log : {L"", L"\\", L"\\stamp"}) {
        repo_.setLogPath(log);
        EXPECT_EQ(node->CreateLogDirectory(), 11);
    }
    EXPECT_FALSE(value(L"N1", L"LogPath").has_value());
    // A node whose registry cannot be reached from here.
    repo_.setLogPath(kMasterLog);
    sim_.node(L"N1").fault("registry_remote_down");
    EXPECT_EQ(node->CreateLogDirectory(), 1722);
}
