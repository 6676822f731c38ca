// The node service program end to end: daRuzozuvod staged on node N1's drive with the plug-in
// host, the sample plug-ins and packages and a discovery library of the test tree, running the
// fixture plan testdata/plan.xml; the master (this process, MASTER) reads the communication file
// through N1's share.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine_testing.h"
#include "engine/file_communication.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/sim/builder.h"
#include "platform/sim/package_store.h"
#include "platform/sim/state.h"
#include "platform/text.h"
#include "support/built_files_testing.h"

namespace fs = std::filesystem;

namespace {

const wchar_t* const kFolder = L"C:\\Program Files\\Calvory\\Mirel";
const char* const kSub = "Program Files/Calvory/Mirel";
const char* const kNrp = "{490E14E9-16C6-4251-BFCB-DCD54807DC20}";
const std::vector<std::string> kCodes = {
    "{8786D94C-8631-461C-A730-34C99A040B14}",  // runtime (a program)
    "{0FAD8FC4-A8BE-4A2F-8547-199DF40B3E94}",  // volume manager, vmplug
    kNrp,                                      // replication, nrpplug
    "{0B5FFD13-DA2D-4C91-904B-D88833D56DF4}",  // cluster server, ruloplug
    "{7B61C718-270F-4B93-8CDE-205D37D736A1}",  // mail agent, mailplug
    "{455D7B63-4B54-42EF-BFCB-ED5D5E2A69DC}",  // database agent, dbplug
};
const std::vector<std::string> kPlugins = {"vmplug", "nrpplug", "ruloplug", "mailplug", "dbplug"};

// Polls on the scaled clock until cond holds: a whole run with its plug-in hosts takes longer than
// the shared helper waits (about a minute at most here).
template <typename F>
bool runEnds(F cond) {
    for (int i = 0; i < 60000; ++i) {
        if (cond()) return true;
        plat::sleepMs(1);
    }
    return cond();
}

// The staged media's entries, as hard links (copies where a link cannot be made).
void stage(const fs::path& from, const fs::path& to) { testing_support::placeBuilt(from, to); }

// A report as "<event>:<stage>:<detail>"; component progress is left out.
std::vector<std::string> reports(const std::vector<DetailedProgressEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
        if (!(e.event == 5 && e.stage == ProgressEvent::PROGRESS))
            out.push_back(std::to_string(e.event) + ":" + std::to_string(e.stage) + ":" +
                          std::to_string(unsigned(e.iDetails)));
    return out;
}

class NodeService : public ::testing::Test {
protected:
    void SetUp() override {
        sim_.domain(L"CORP");
        sim_.node(L"MASTER").local();
        sim_.node(L"N1").x64().regString(L"HKLM\\SOFTWARE\\Calvory\\Mirel", L"LogPath",
                                         L"C:\\Logs\\Run1");
        folder_ = sim_.node(L"N1").driveDir(L'C') / kSub;
        const fs::path media = MIREL_TEST_MEDIA_DIR;
        fs::create_directories(folder_);
        for (const char* entry : {"daRuzozuvod", "Manager", "plat.so", "enu", "Packages"})
            stage(media / entry, folder_ / entry);
        for (const std::string& p : kPlugins) stage(media / p, folder_ / p);
        const fs::path bin = fs::path(MIREL_TEST_BINARY_ROOT) / "bin";
        fs::copy_file(bin / "mirel-testdisc.so", folder_ / "vmdisc.so");
        // The maintenance pack's runner: C:\MP\Mirel.exe.
        fs::create_directories(mp());
        stage(bin / "mirel-testrunner", mp() / "Mirel");

        master_.SetMode(FileCommunication::kModeListen);
        ASSERT_EQ(master_.setCommunicationFile(L"\\\\N1\\C$\\Program Files\\Calvory\\Mirel\\"
                                               L"MirelCOMM.log"),
                  0);
        ASSERT_EQ(master_.RegisterMsgListener(&listener_), 0);
        ASSERT_EQ(master_.Connect(), 0);
        ASSERT_EQ(master_.Listen(), 0);
    }
    void TearDown() override {
        if (service_) plat::CloseServiceHandle(service_);
        if (scm_) plat::CloseServiceHandle(scm_);
        master_.StopListening();
        master_.disconnect();
        testsvc::killServices(sim_.node(L"N1").dir());
    }

    fs::path mp() { return sim_.node(L"N1").driveDir(L'C') / "MP"; }

    // The node service as the master registers it on N1.
    plat::SC_HANDLE service() {
        if (service_) return service_;
        EXPECT_EQ(plat::OpenSCManager(L"N1", nullptr, plat::SC_MANAGER_ALL_ACCESS, &scm_), 0u);
        const std::wstring path = L"\"" + std::wstring(kFolder) + L"\\daRuzozuvod.exe\"";
        EXPECT_EQ(plat::CreateService(scm_, L"daRuzozuvod", L"daRuzozuvod",
                                      plat::SERVICE_ALL_ACCESS, plat::SERVICE_WIN32_OWN_PROCESS,
                                      plat::SERVICE_DEMAND_START, plat::SERVICE_ERROR_IGNORE,
                                      path.c_str(), nullptr, nullptr, nullptr, nullptr, &service_),
                  0u);
        return service_;
    }
    plat::ServiceStatus waitStopped() {
        plat::ServiceStatus st;
        runEnds([&] {
            return plat::QueryServiceStatus(service(), &st) == 0 &&
                   st.currentState == plat::SERVICE_STOPPED;
        });
        return st;
    }

    // The fixture plan's text with every component's operation code, and optionally a
    // maintenance pack before them.
    static std::string planText(int mode, bool withPack = false) {
        std::ifstream in(fs::path(MIREL_TEST_SOURCE_DIR) / "testdata" / "plan.xml");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        replaceAll(text, "@DIR@", plat::toUtf8(kFolder));
        replaceAll(text, "@MODE@", std::to_string(mode));
        if (withPack)
            replaceAll(text, "</_MirelRepository_>",
                       "\t<_MP_PRE_\n\t\t_CommandLine_=\"C:\\MP\\Setup.exe /q\"\n\t\t"
                       "_InstallMode_=\"1\"\n\t>\n\t</_MP_PRE_>\n</_MirelRepository_>");
        return text;
    }
    static void replaceAll(std::string& text, const std::string& what, const std::string& with) {
        for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
            text.replace(at, what.size(), with);
    }
    // The text as install.xml beside the program (UTF-16LE, as the master copies it).
    void writePlanText(const std::string& text) {
        std::ofstream(folder_ / "install.xml", std::ios::binary)
            << plat::toUtf16le(plat::fromUtf8(text));
    }
    void writePlan(int mode, bool withPack = false) { writePlanText(planText(mode, withPack)); }

    // "daRuzozuvod -c -f" as a process of N1 in its folder: its exit code.
    std::uint32_t runForeground() {
        plat::Process p;
        plat::SpawnOptions options;
        options.node = L"N1";
        options.workingFolder = plat::fromUtf8(folder_.string());
        options.environment = {{"MIREL_PROGRAM_DIR", ""}};
        EXPECT_EQ(
            p.start({plat::fromUtf8((folder_ / "daRuzozuvod").string()), L"-c", L"-f"}, options),
            0u);
        EXPECT_EQ(p.wait(enginetest::realMs(120000)), 0u);
        return p.exitCode();
    }

    // The reports after the first `from` once a final whole-operation report has been read
    // after them.
    std::vector<std::string> finalReports(std::size_t from = 0) {
        std::vector<DetailedProgressEvent> events;
        runEnds([&] {
            events = listener_.events();
            return events.size() > from && events.back().event == 11 && events.back().stage != 0;
        });
        events.erase(events.begin(),
                     events.begin() + std::ptrdiff_t(std::min(from, events.size())));
        return reports(events);
    }

    std::vector<std::string> products() {
        std::vector<std::string> out;
        for (const auto& p : plat::pkgstore::products(sim_.node(L"N1").dir()))
            out.push_back(p.value("code"));
        std::sort(out.begin(), out.end());
        return out;
    }
    // Whether N1's registry has the key, and the DWORD value when one is named (0 when missing).
    bool nodeKey(const std::wstring& path, const wchar_t* name = nullptr,
                 std::uint32_t* value = nullptr) {
        plat::HKEY root = nullptr, key = nullptr;
        if (plat::regOpenNodeRoot(L"N1", plat::HKEY_LOCAL_MACHINE, &root) != 0) return false;
        const bool opened = plat::RegOpenKeyEx(root, path.c_str(), plat::KEY_READ, &key) == 0;
        plat::RegCloseKey(root);
        if (!opened) return false;
        std::uint32_t type = 0, size = sizeof *value;
        if (name && value && plat::RegQueryValueEx(key, name, &type, value, &size) != 0) *value = 0;
        plat::RegCloseKey(key);
        return true;
    }
    // The package's own uninstall entry is hidden (SystemComponent 1).
    bool hidden(const std::string& code) {
        std::uint32_t value = 0;
        return nodeKey(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
                           plat::fromUtf8(code),
                       L"SystemComponent", &value) &&
               value == 1;
    }
    // The calls a sample plug-in logged in the node's log folder.
    std::vector<std::string> pluginCalls(const std::string& name) {
        std::vector<std::string> out;
        std::ifstream in(sim_.node(L"N1").driveDir(L'C') / "Logs" / "Run1" / (name + ".log"));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            out.push_back(line);
        }
        return out;
    }

    plat::SimDomainBuilder sim_;
    fs::path folder_;
    FileCommunication master_;
    enginetest::RecordingListener listener_;
    plat::SC_HANDLE scm_ = nullptr;
    plat::SC_HANDLE service_ = nullptr;
};

}  // namespace

TEST_F(NodeService, RunsThePlanInTheForeground) {
    writePlan(1);
    EXPECT_EQ(runForeground(), 0u);
    const std::string completed = std::to_string(0x40020005u);
    EXPECT_EQ(finalReports(),
              (std::vector<std::string>{"11:0:0", "2:0:0", "2:1:0", "17:1:0", "17:1:0", "5:1:0",
                                        "5:1:0", "5:1:0", "5:1:0", "5:1:0", "5:1:0", "9:0:0",
                                        "11:1:" + completed}));
    EXPECT_EQ(listener_.events().front().component, L"START");

    std::vector<std::string> codes = kCodes;
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(products(), codes);
    for (const std::string& code : kCodes) EXPECT_TRUE(hidden(code)) << code;
    // The components' registry operations and the post-action ones.
    EXPECT_TRUE(nodeKey(L"SOFTWARE\\Calvory\\Mirel\\Components\\zelt.comp.dbagent.x64"));
    EXPECT_TRUE(nodeKey(L"SOFTWARE\\Calvory\\Mirel\\Solutions"));
    const auto registered = plat::updateRegistrations(sim_.node(L"N1").dir());
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].id, L"{3C0E5D3A-52A4-4C7B-9B1E-8F6C2E7A4D11}");
    EXPECT_EQ(registered[0].name, L"Mirel Volume Manager HA");
    // The discovery library wrote its file; the runtime program its log in the log folder.
    EXPECT_TRUE(fs::exists(folder_ / "N1-vm-discovery.xml"));
    EXPECT_TRUE(fs::exists(sim_.node(L"N1").driveDir(L'C') / "Logs" / "Run1" / "runtime.log"));
    EXPECT_TRUE(fs::exists(sim_.node(L"N1").driveDir(L'C') / "Logs" / "Run1" / "daRuzozuvod.log"));

    const std::vector<std::string> expected = {
        "PRE INIT",    "PRE DISCOVERY", "PRE INSTALL",  "PRE INSTALL_CHECK", "PRE INSTALL_PARAMS",
        "PRE INSTALL", "POST INSTALL",  "POST INSTALL", "POST FINISH"};
    for (const std::string& p : kPlugins) EXPECT_EQ(pluginCalls(p), expected) << p;
}

TEST_F(NodeService, RunsAsTheNodesService) {
    // The run is held in its maintenance pack while the service is looked at: it runs and does
    // not take a stop.
    writePlan(1, true);
    std::ofstream(mp() / "Mirel.hold") << "\n";
    ASSERT_EQ(plat::StartService(service()), 0u);
    plat::ServiceStatus st;
    EXPECT_TRUE(enginetest::eventually([&] {
        return plat::QueryServiceStatus(service(), &st) == 0 &&
               st.currentState == plat::SERVICE_RUNNING;
    }));
    EXPECT_EQ(st.controlsAccepted, 0u);
    EXPECT_EQ(plat::ControlService(service(), plat::SERVICE_CONTROL_STOP, nullptr),
              plat::kErrServiceCannotAcceptCtrl);
    fs::remove(mp() / "Mirel.hold");
    st = waitStopped();
    EXPECT_EQ(st.currentState, plat::SERVICE_STOPPED);
    EXPECT_EQ(st.win32ExitCode, 0u);
    EXPECT_EQ(st.serviceSpecificExitCode, 0u);
    const std::vector<std::string> got = finalReports();
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 6),
              (std::vector<std::string>{"11:0:0", "2:0:0", "2:1:0", "17:1:0", "17:1:0", "15:1:0"}));
    EXPECT_EQ(got.back(), "11:1:" + std::to_string(0x40020005u));
    EXPECT_EQ(products().size(), kCodes.size());
}

TEST_F(NodeService, AFailingPackageStopsTheServiceWithItsCode) {
    sim_.node(L"N1").fault("package_fail.nrp_x64.msi", "1603");
    writePlan(1);
    ASSERT_EQ(plat::StartService(service()), 0u);
    const plat::ServiceStatus st = waitStopped();
    EXPECT_EQ(st.currentState, plat::SERVICE_STOPPED);
    EXPECT_EQ(st.win32ExitCode, plat::kErrServiceSpecificError);
    EXPECT_EQ(st.serviceSpecificExitCode, 1603u);
    // The run ends with its code, without the post-operation tasks.
    EXPECT_EQ(finalReports(),
              (std::vector<std::string>{"11:0:0", "2:0:0", "2:1:0", "17:1:0", "17:1:0", "5:1:0",
                                        "5:1:0", "5:2:1603", "11:2:1603"}));
    const std::vector<std::string> installed = products();
    EXPECT_EQ(installed.size(), 2u);
    EXPECT_EQ(std::count(installed.begin(), installed.end(), std::string(kNrp)), 0);
    EXPECT_TRUE(plat::updateRegistrations(sim_.node(L"N1").dir()).empty());
    // The plug-ins never got their post phase or FINISH.
    for (const std::string& p : kPlugins) {
        const std::vector<std::string> calls = pluginCalls(p);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("POST FINISH")), 0) << p;
    }
}

TEST_F(NodeService, AConfigurationCheckPlanWithPluginsFinishes) {
    writePlan(9);
    EXPECT_EQ(runForeground(), 0u);
    EXPECT_EQ(finalReports().back(), "11:1:" + std::to_string(0x40020005u));
    EXPECT_TRUE(products().empty());
    // The check action is the host's to ignore: the plug-in never sees it.
    const std::vector<std::string> calls = pluginCalls("vmplug");
    EXPECT_EQ(calls, (std::vector<std::string>{"PRE INIT", "PRE DISCOVERY", "PRE INSTALL_CHECK",
                                               "PRE INSTALL_PARAMS", "POST FINISH"}));

    // A run that fails ends the foreground program with 1; the final report has the code.
    struct Case {
        const char* fault;
        const char* value;
        std::string last;
    } cases[] = {
        {"package_fail.vmbase_x64.msi", "1603", "11:2:1603"},
        {"plugin_error.nrpplug", "DISCOVERY", "11:2:" + std::to_string(0x40090014u)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        sim_.node(L"N1").fault(c.fault, c.value);
        writePlan(1);
        const std::size_t from = listener_.events().size();
        EXPECT_EQ(runForeground(), 1u);
        EXPECT_EQ(finalReports(from).back(), c.last);
        sim_.node(L"N1").clearFault(c.fault);
    }
}

TEST_F(NodeService, APlanOfDiscoveryTasksAloneRunsOnlyThem) {
    const std::string plan =
        "<_InstallXML_>\r\n<_GlobalSettings_\r\n_InstallMode_=\"9\"\r\n_TargetHost_=\"N1\"\r\n>\r\n"
        "</_GlobalSettings_>\r\n<_DiscoveryAction_>\r\n<_VolumeHealthDiscovery_\r\n"
        "_DiscoveryDLL_=\"vmdisc.dll\"\r\n_DiscoveryID_=\"40\"\r\n>\r\n"
        "</_VolumeHealthDiscovery_>\r\n</_DiscoveryAction_>\r\n</_InstallXML_>";
    std::ofstream(folder_ / "install.xml", std::ios::binary)
        << plat::toUtf16le(plat::fromUtf8(plan));
    EXPECT_EQ(runForeground(), 0u);
    std::vector<std::string> got = finalReports();
    EXPECT_EQ(got.back(), "11:1:" + std::to_string(0x40020005u));
    EXPECT_NE(std::find(got.begin(), got.end(), "17:1:0"), got.end());
    // No pre-operation tasks, no plug-in host, nothing installed.
    EXPECT_EQ(std::find(got.begin(), got.end(), "2:0:0"), got.end());
    EXPECT_TRUE(pluginCalls("vmplug").empty());
    EXPECT_TRUE(products().empty());
    EXPECT_TRUE(fs::exists(folder_ / "N1-vm-discovery.xml"));

    // A failed discovery is the run's failure.
    std::ofstream(folder_ / "vmdisc.result") << "0xC0060001";
    const std::size_t from = listener_.events().size();
    EXPECT_EQ(runForeground(), 1u);
    got = finalReports(from);
    EXPECT_EQ(got.back(), "11:2:" + std::to_string(0xC0060001u));
    EXPECT_NE(std::find(got.begin(), got.end(), "17:2:" + std::to_string(0xC0060001u)), got.end());
}

// A plan the node cannot carry out as written fails the run: cut short or without a section it
// needs (before anything is done), a registry entry of the pre-action under an unknown root or
// below a key that is not there, an uninstall whose product's state the engine cannot tell.
TEST_F(NodeService, APlanItCannotCarryOutFailsTheRun) {
    const std::string preEntries = "<_RegEntries_>\n\t\t</_RegEntries_>\n\t</_preAction_>";
    auto preEntry = [&](const std::string& location) {
        std::string text = planText(1);
        replaceAll(text, preEntries,
                   "<_RegEntries_><_Entry1_ _Location_=\"" + location +
                       "\" _Operation_=\"3\"><_Key_ _A_=\"1\"></_Key_></_Entry1_>"
                       "</_RegEntries_></_preAction_>");
        return text;
    };
    struct Case {
        const char* label;
        std::string plan;
        std::string last;  // the final report
        bool installedFirst = false;
    } cases[] = {
        {"cut before its third component",
         planText(1).substr(0, planText(1).find("<_zelt.comp.nrp.x64_")),
         "11:2:" + std::to_string(plat::kErrInvalidData)},
        {"without its PostAction",
         [&] {
             std::string text = planText(1);
             text.erase(text.find("<_PostAction_"),
                        text.find("</_PostAction_>") + 15 - text.find("<_PostAction_"));
             return text;
         }(),
         "11:2:" + std::to_string(plat::kErrInvalidData)},
        {"a registry entry under an unknown root", preEntry("HKEY_NOWHERE\\SOFTWARE"), "11:2:11"},
        {"a registry entry below a key that is not there",
         preEntry("HKEY_LOCAL_MACHINE\\SOFTWARE\\NoSuchVendor"), "11:2:11"},
        {"an uninstall whose product's state cannot be read", planText(5), "11:2:1603", true},
    };
    ASSERT_NE(cases[0].plan.find("<_zelt.comp.vm.x64_"), std::string::npos);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.installedFirst) {
            writePlan(1);
            ASSERT_EQ(runForeground(), 0u);
            sim_.node(L"N1").fault("product_state_unreadable");
        }
        writePlanText(c.plan);
        const std::size_t from = listener_.events().size();
        EXPECT_EQ(runForeground(), 1u);
        const std::vector<std::string> got = finalReports(from);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), c.last);
        if (c.installedFirst) {
            // The volume manager is the first package the engine is asked to remove: it, and
            // every package after it, stay.
            const std::vector<std::string> now = products();
            for (std::size_t i = 1; i < kCodes.size(); ++i)
                EXPECT_EQ(std::count(now.begin(), now.end(), kCodes[i]), 1) << kCodes[i];
            sim_.node(L"N1").clearFault("product_state_unreadable");
        } else {
            // Nothing was done: no component, no pre-operation report.
            EXPECT_TRUE(products().empty());
            EXPECT_EQ(std::count(got.begin(), got.end(), "5:1:0"), 0);
        }
    }
    // The run's log says why it did not start.
    std::ifstream log(sim_.node(L"N1").driveDir(L'C') / "Logs" / "Run1" / "daRuzozuvod.log",
                      std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(log)),
                            std::istreambuf_iterator<char>());
    const std::string text =
        bytes.size() > 1 && bytes[1] == '\0' ? plat::toUtf8(plat::fromUtf16le(bytes)) : bytes;
    EXPECT_NE(text.find("install.xml is cut short; nothing was done. The run cannot start."),
              std::string::npos);
    EXPECT_NE(text.find("install.xml lacks PostAction; nothing was done."), std::string::npos);
}
