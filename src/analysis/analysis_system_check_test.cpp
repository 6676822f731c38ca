// The system checks of a product against the node N1 (facts written by hand) and the installer
// computer MASTER.
#include <gtest/gtest.h>

#include <fstream>

#include "analysis/analysis.h"
#include "analysis/analysis_checks_testing.h"
#include "foundation/messages.h"
#include "platform/files.h"
#include "platform/sockets.h"
#include "platform/sockets_testing.h"
#include "platform/text.h"

namespace {

// Reads the expected text from the message table, so that the tests compare with what the table
// holds and not with a copy of the wording.
std::wstring text(std::uint32_t id) {
    std::wstring out;
    getMessageText(out, id);
    return out;
}

// What one DoSystemCheck call left.
struct Outcome {
    // Held by pointer, so an Outcome can be returned from run() by move while the CAnalysis stays
    // at one address. Each run gets a new one, so records and short result start empty every time.
    std::unique_ptr<CAnalysis> analysis = std::make_unique<CAnalysis>();
    std::vector<bool> errors, warnings;
    // Record 0 is the one to look at because run() passes index 0.
    const SolutionResult& record() { return analysis->ResultAt(0); }
    std::wstring detail() const { return analysis->GetDetailInfo(L"", L""); }
};

// N1 runs the service Run and has Stop installed but stopped.
class SystemCheck : public checks_testing::NodeFacts {
protected:
    // The base SetUp has to come first: it prepares the simulated nodes, and the file is written
    // into N1's directory. State 4 is running and 1 is stopped.
    void SetUp() override {
        NodeFacts::SetUp();
        std::ofstream(sim_.node(L"N1").dir() / "state" / "services.conf")
            << "[service]\nname = Run\nstart_type = 3\nstate = 4\n\n"
               "[service]\nname = Stop\nstart_type = 3\nstate = 1\n";
    }

    // Runs the entries (children of SystemChecks) of the product S, titled "Server", whose key
    // takes the attributes and the further children, in the mode against the node.
    Outcome run(std::wstring_view entries, int mode, const wchar_t* node = L"N1",
                std::wstring_view attributes = L"", std::wstring_view children = L"") {
        // The parsed tree replaces the one of the previous run, so pointers into an earlier
        // product are invalid after the next call. It is kept in the fixture because some tests
        // build their expected message from the same product.
        product_ = prodinfo_testing::parseTree(
            std::wstring(L"<_S_ _SolutionID_=\"S\" _DisplayTitle_=\"Server\" ") +
            std::wstring(attributes) + L"><_SystemChecks_>" + std::wstring(entries) +
            L"</_SystemChecks_>" + std::wstring(children) + L"</_S_>");
        Outcome out;
        // The analysis is set to N1 even when another node is passed to the check. That matters
        // for RuloConfig, which reads the node set here; the Service and RemoteConsole checks use
        // the argument.
        out.analysis->SetNode(L"WORKGROUP", L"N1");
        if (!product_) {
            ADD_FAILURE() << "bad product text";
            return out;
        }
        // The starting reason is empty, so the paragraphs in the record are exactly what the
        // checks wrote.
        out.analysis->DoSystemCheck(node, product_.get(),
                                    product_->getKey(L"SystemChecks")->getChildren(), &info_, 0,
                                    L"", out.errors, out.warnings, mode, L"Server");
        return out;
    }

    // One entry; each gets a key name of its own (keys of one name would merge).
    static std::wstring entry(std::wstring_view attributes) {
        // The counter is static and runs on through all tests in the process. Two entries joined
        // into one run get names such as E7 and E8 and stay separate keys in their order.
        static int count = 0;
        const std::wstring name = L"E" + std::to_wstring(++count);
        return L"<_" + name + L"_ " + std::wstring(attributes) + L"></_" + name + L"_>";
    }

    // The product of the latest run; it must outlive DoSystemCheck, which works on raw pointers
    // into it.
    std::unique_ptr<DbKey> product_;
};

// Two member nodes make the Cluster check fail, which serves several tests as a failure that needs
// no parameters. The check looks at the node list, not at the cluster name.
constexpr const wchar_t* kClusterNode =
    L"<_ClusterDetails_ _ClusterName_=\"C\"><_N1_></_N1_><_N2_></_N2_></_ClusterDetails_>";

// The same failing fact is kept on the node throughout, so whether an error appears depends only
// on whether the entry was run. Modes 1, 4 and 5 are tried against entries with mode 10, with a
// mode of their own and with none.
TEST_F(SystemCheck, EntriesRunByModeValueAndExactName) {
    nodeWith(L"", kClusterNode);
    struct Case {
        const wchar_t* attributes;
        int mode;
        bool fails;
    } cases[] = {
        {L"_Name_=\"Cluster\" _Mode_=\"10\" _Value_=\"1\"", 1, true},
        {L"_Name_=\"Cluster\" _Mode_=\"10\" _Value_=\"1\"", 4, true},
        {L"_Name_=\"Cluster\" _Mode_=\"10\" _Value_=\"1\"", 5, true},
        {L"_Name_=\"Cluster\" _Value_=\"1\"", 1, true},  // no Mode: install only
        {L"_Name_=\"Cluster\" _Value_=\"1\"", 4, false},
        {L"_Name_=\"Cluster\" _Value_=\"1\"", 5, false},
        {L"_Name_=\"Cluster\" _Mode_=\"5\" _Value_=\"1\"", 5, true},
        {L"_Name_=\"Cluster\" _Mode_=\"5\" _Value_=\"1\"", 1, false},
        {L"_Name_=\"Cluster\" _Mode_=\"1\"", 1, false},  // no Value: never
        {L"_Name_=\"Cluster\" _Mode_=\"1\" _Value_=\"0\"", 1, false},
        {L"_Name_=\"cluster\" _Mode_=\"1\" _Value_=\"1\"", 1, false},  // names match exactly
    };
    for (const Case& c : cases) {
        Outcome out = run(entry(c.attributes), c.mode);
        EXPECT_EQ(out.errors.size(), c.fails ? 1u : 0u)
            << plat::toUtf8(c.attributes) << " mode " << c.mode;
        EXPECT_TRUE(out.warnings.empty());
        // An entry that is skipped must not even set the title, because the title is written only
        // when a failure is filed.
        if (!c.fails) {
            EXPECT_TRUE(out.record().title.empty());
            EXPECT_TRUE(out.detail().empty());
            continue;
        }
        EXPECT_EQ(out.record().title, L"Server");
        EXPECT_EQ(out.record().errorCaption, L"Config error");
        EXPECT_EQ(out.record().errors, std::vector<std::wstring>{text(0x4009004E)});
        EXPECT_EQ(out.detail(), L"Config error");
    }
    // A cluster record without member nodes.
    nodeWith(L"", L"<_ClusterDetails_ _ClusterName_=\"C\"></_ClusterDetails_>");
    // The check asks for member nodes, so a cluster name alone passes.
    EXPECT_TRUE(run(entry(L"_Name_=\"Cluster\" _Value_=\"1\""), 1).errors.empty());
}

// Covers each release value against a 32-bit, a 64-bit and an unknown node. Release 0 accepts only
// x86, release 1 refuses only x86, and release 2 matches neither rule and passes everywhere.
TEST_F(SystemCheck, ArchitectureOfTheReleaseAndTheNode) {
    const std::wstring check = entry(L"_Name_=\"OSArch\" _Mode_=\"10\" _Value_=\"1\"");
    // The address width of 32 is enough to make the node x86; no architecture value is given.
    constexpr const wchar_t* x86 = L"<_OS_ _ProcessorAddressWidth_=\"32\"></_OS_>";
    constexpr const wchar_t* x64 =
        L"<_OS_ _ProcessorAddressWidth_=\"64\" _ProcessorArchitecture_=\"9\"></_OS_>";
    // Architecture 4 is not x86. That is why the same node passes release 1 and fails release 0.
    constexpr const wchar_t* unknown = L"";  // no OS record: architecture 4
    struct Case {
        int release;
        const wchar_t* os;
        int flag;  // -1 passes, else the architecture message's flag
    } cases[] = {
        {1, x86, 1},     {1, x64, -1}, {1, unknown, -1}, {0, x86, -1}, {0, x64, 0},
        {0, unknown, 0}, {2, x86, -1}, {2, unknown, -1}, {2, x64, -1},
    };
    for (const Case& c : cases) {
        // The release is a property of the shared repository, so it is set anew for each case
        // before the check runs.
        repo_.setReleaseArch(c.release);
        nodeWith(L"", c.os);
        Outcome out = run(check, 1);
        const std::string where = "release " + std::to_string(c.release) + " " +
                                  plat::toUtf8(std::wstring_view(c.os).substr(0, 30));
        if (c.flag < 0) {
            EXPECT_TRUE(out.errors.empty()) << where;
            continue;
        }
        ASSERT_EQ(out.errors.size(), 1u) << where;
        // The flag is 1 for a 64-bit release on x86 and 0 for a 32-bit release on something else,
        // which selects the wording of the message.
        EXPECT_EQ(out.record().errors[0], CAnalysis::FormatArchitectureMessage(c.flag)) << where;
        EXPECT_EQ(out.record().errorCaption, text(0x40090078));
        EXPECT_EQ(out.detail(), text(0x40090078));
    }
}

// The node has edition index 10 in every row. The first row passes because setting 1 is below the
// minimum 2; the second warns because setting 1 may be softened by Param3=1; the third has setting
// 2 and fails. The last two rows differ only in the edition bound, 11 against 10, and show that an
// equal index is enough for the check to apply.
TEST_F(SystemCheck, DriverSigningPolicyAndEdition) {
    struct Case {
        const wchar_t* params;
        int setting;
        int outcome;  // 0 nothing, 1 warning, 2 error
    } cases[] = {
        {L"_Param1_=\"2\" _Param2_=\"4\" _Param3_=\"0\"", 1, 0},
        {L"_Param1_=\"1\" _Param2_=\"4\" _Param3_=\"1\"", 1, 1},
        {L"_Param1_=\"1\" _Param2_=\"4\" _Param3_=\"0\"", 2, 2},
        {L"_Param1_=\"1\" _Param2_=\"4\" _Param3_=\"1\"", 2, 2},  // only Warn may warn
        {L"_Param1_=\" 1x\" _Param2_=\"4\"", 1, 2},               // numbers read as far as they go
        {L"_Param1_=\"1\" _Param2_=\"11\"", 2, 0},                // edition index 10 below 11
        {L"_Param1_=\"1\" _Param2_=\"10\"", 2, 2},
    };
    for (const Case& c : cases) {
        // OS type 9: name index 10.
        nodeWith(L"_DriverSigning_=\"" + std::to_wstring(c.setting) + L"\"",
                 L"<_OS_ _Value_=\"9\"></_OS_>");
        // The entries carry no Mode, so they count as install entries and the run uses mode 1.
        Outcome out =
            run(entry(std::wstring(L"_Name_=\"DriverSigning\" _Value_=\"1\" ") + c.params), 1);
        const std::string where = plat::toUtf8(c.params) + " setting " + std::to_string(c.setting);
        EXPECT_EQ(out.warnings.size(), c.outcome == 1 ? 1u : 0u) << where;
        EXPECT_EQ(out.errors.size(), c.outcome == 2 ? 1u : 0u) << where;
        if (c.outcome == 1) {
            EXPECT_EQ(out.record().warnings, std::vector<std::wstring>{text(0x4009008B)});
            EXPECT_EQ(out.record().warningCaption, L"Warning!");
            // A driver signing warning passes no detail text, so the short result stays empty
            // although the record has a paragraph and a caption.
            EXPECT_TRUE(out.detail().empty());
        } else if (c.outcome == 2) {
            EXPECT_EQ(out.record().errors,
                      std::vector<std::wstring>{CAnalysis::FormatDriverSigningMessage()});
            EXPECT_EQ(out.record().errorCaption, L"Driver signing error  ");
            EXPECT_EQ(out.detail(), L"Driver signing error  ");
        }
    }
}

// Run is running and Stop is stopped, while Gone does not exist. The table tries these three
// against the states an entry can name; the second part adds the port condition.
TEST_F(SystemCheck, ServiceStatesAndPort) {
    // The cluster facts play no part in the table. They are there for the last run, where a
    // Cluster entry follows the port entry.
    nodeWith(L"", kClusterNode);
    constexpr std::uint32_t kMsg = 1074331703;  // takes the service name as its insert
    // The expected paragraph is formatted with the service name as insert, the same way the check
    // passes Param1 to the message.
    const std::wstring withMsg = FormatResourceMessage(kMsg, std::wstring(L"Run"));
    ASSERT_FALSE(withMsg.empty());
    struct Case {
        const wchar_t* attributes;
        int outcome;  // 0 nothing, 1 warning, 2 error
        bool message;
    } cases[] = {
        {L"_Param1_=\"Run\" _Param2_=\"RUNNING\" _MsgID_=\"1074331703\"", 2, true},
        {L"_Param1_=\"Run\" _Param2_=\"RUNNING\" _MsgID_=\"1074331703\" _Type_=\"1\"", 1, true},
        {L"_Param1_=\"Run\" _Param2_=\"INSTALLED\"", 0, false},  // never reported as such
        {L"_Param1_=\"Stop\" _Param2_=\"INSTALLED\"", 0, false},
        {L"_Param1_=\"Run\" _Param2_=\"NOTRUNNING\"", 0, false},
        {L"_Param1_=\"Stop\" _Param2_=\"NOTRUNNING\"", 2, false},  // no MsgID: the service named
        {L"_Param1_=\"Gone\" _Param2_=\"NOTINSTALLED\" _MsgID_=\"0\"", 2, false},
        {L"_Param1_=\"Gone\" _Param2_=\"RUNNING\"", 0, false},
        {L"_Param2_=\"NOTINSTALLED\"", 0, false},  // no service name
    };
    for (const Case& c : cases) {
        Outcome out =
            run(entry(std::wstring(L"_Name_=\"Service\" _Value_=\"1\" ") + c.attributes), 1);
        const std::string where = plat::toUtf8(c.attributes);
        EXPECT_EQ(out.warnings.size(), c.outcome == 1 ? 1u : 0u) << where;
        EXPECT_EQ(out.errors.size(), c.outcome == 2 ? 1u : 0u) << where;
        if (c.outcome == 0) continue;
        // The Type of the entry decides which of the two lists holds the paragraph; the text is
        // the same in both.
        const auto& paragraphs = c.outcome == 1 ? out.record().warnings : out.record().errors;
        // A verdict never shows an empty reason: without a text of its own, the entry's reason
        // names the service.
        const std::wstring service = where.find("Stop") != std::string::npos ? L"Stop" : L"Gone";
        EXPECT_EQ(
            paragraphs,
            std::vector<std::wstring>{c.message ? withMsg : text(0xC0090082) + L"\r\n\t" + service})
            << where;
        // The Service check passes no caption of its own, so a record without earlier failures
        // keeps empty captions while the short result still names the kind of failure.
        EXPECT_TRUE(out.record().errorCaption.empty());
        EXPECT_TRUE(out.record().warningCaption.empty());
        EXPECT_EQ(out.detail(), L"Windows service error");
    }

    // With a port, the service in the failing state fails only while the port is in use. A
    // free port leaves no text behind for the next paragraph.
    plat::HostEntry host;
    // The listener has to sit on the address that N1 resolves to, since the check asks for the
    // port on the node and not on this computer.
    ASSERT_EQ(plat::resolveHost(L"N1", host), 0u);
    ASSERT_FALSE(host.addresses.empty());
    plat_testing::TcpListener listener(plat::toUtf8(plat::addressText(host.addresses[0])));
    ASSERT_NE(listener.port(), 0);
    // The port is whatever the listener was given, so it is written into the entry at run time.
    const std::wstring portEntry = entry(
        L"_Name_=\"Service\" _Value_=\"1\" _Param1_=\"Run\" _Param2_=\"RUNNING\" "
        L"_MsgID_=\"1074331703\" _Port_=\"" +
        std::to_wstring(listener.port()) + L"\"");
    Outcome busy = run(portEntry, 1);
    EXPECT_EQ(busy.errors.size(), 1u);
    EXPECT_EQ(busy.record().errors, std::vector<std::wstring>{withMsg});
    // Closing the listener frees the port while the service keeps running, so the port is the only
    // thing that changes between the two runs.
    listener.close();
    // The port entry passes after its text was already appended, and the Cluster entry then files
    // its own. The record must hold the cluster text alone; a leftover of the service message
    // would show up in front of it.
    Outcome idle = run(portEntry + entry(L"_Name_=\"Cluster\" _Value_=\"1\""), 1);
    EXPECT_EQ(idle.errors.size(), 1u);
    EXPECT_EQ(idle.record().errors, std::vector<std::wstring>{text(0x4009004E)});
    EXPECT_EQ(idle.detail(), L"Config error");
}

// First calls IsOSCompatible directly with each bound moved by itself, then runs the OS entry to
// see which message a mismatch gives.
TEST_F(SystemCheck, PlatformMatch) {
    // Three platforms with different gaps: Sp1 sets level and service pack, NoLevel leaves both
    // out and so gets level 23 and service pack -1, and Core is the one that asks for server core.
    auto platforms = prodinfo_testing::parseTree(
        L"<_P_><_Sp1_ _MajorVersion_=\"5\" _MinorVersion_=\"2\" _OSLevel_=\"10\" "
        L"_ServicePack_=\"1\"></_Sp1_><_NoLevel_ _MajorVersion_=\"6\" _MinorVersion_=\"1\">"
        L"</_NoLevel_><_Core_ _MajorVersion_=\"6\" _MinorVersion_=\"0\" _OSLevel_=\"14\" "
        L"_ServerCore_=\"1\"></_Core_></_P_>");
    ASSERT_TRUE(platforms);
    struct Case {
        int major, minor, level, servicePack, serverCore, expected;
    } cases[] = {
        {5, 2, 9, 1, 0, 1},  {5, 2, 9, 0, 0, 0},   // a node without a service pack
        {5, 2, 8, 1, 0, 0},  {5, 2, 30, 5, 0, 0},  // edition below; unknown level
        {5, 2, 9, 1, 1, 0},                        // server core differs
        {6, 1, 21, 0, 0, 0}, {6, 1, 22, 0, 0, 1},  // no OSLevel: only level 22
        {6, 0, 14, 0, 1, 1}, {6, 0, 14, 0, 0, 0}, {5, 1, 9, 1, 0, 0},
    };
    CAnalysis analysis;
    // Level 9 gives index 10 and meets the OSLevel of 10, level 8 stays below it. For 6.1 the
    // default of 23 is met by level 22 and missed by level 21.
    for (const Case& c : cases)
        EXPECT_EQ(analysis.IsOSCompatible(platforms->getChildren(), c.major, c.minor, c.level,
                                          c.servicePack, c.serverCore),
                  c.expected)
            << c.major << "." << c.minor << " level " << c.level << " sp " << c.servicePack
            << " core " << c.serverCore;

    // The OS kind: the MsgID text, after the title for an option; else the built reason.
    nodeWith(L"", L"<_OS_ _MajorVersion_=\"5\" _MinorVersion_=\"2\" _Value_=\"9\"></_OS_>");
    // The version and level fit N1, but the entry asks for service pack 1 and the node has none.
    // The mismatch therefore comes from the service pack alone.
    const std::wstring platformList =
        L"<_SupportedPlatforms_><_Sp1_ _MajorVersion_=\"5\" _MinorVersion_=\"2\" _OSLevel_=\"10\" "
        L"_ServicePack_=\"1\"></_Sp1_></_SupportedPlatforms_>";
    const std::wstring withMsg = entry(L"_Name_=\"OS\" _Value_=\"1\" _MsgID_=\"1074331655\"");
    const std::wstring msg = text(1074331655);
    // This product has no KeyType, so the message stands without the title in front of it.
    Outcome solution = run(withMsg, 1, L"N1", L"", platformList);
    ASSERT_EQ(solution.errors.size(), 1u);
    EXPECT_EQ(solution.record().errors[0], msg);
    EXPECT_EQ(solution.record().errorCaption, L"OS error  ");
    EXPECT_EQ(solution.detail(), L"OS error  ");
    Outcome option = run(withMsg, 1, L"N1", L"_KeyType_=\"3\"", platformList);
    ASSERT_EQ(option.errors.size(), 1u);
    EXPECT_EQ(option.record().errors[0], L"Server\r\n\t" + msg);
    Outcome built = run(entry(L"_Name_=\"OS\" _Value_=\"1\""), 1, L"N1", L"", platformList);
    ASSERT_EQ(built.errors.size(), 1u);
    // product_ is still the tree of the run just made, so the expected text is built from the same
    // product, with OS type 9, no service pack and no server core.
    EXPECT_EQ(built.record().errors[0], CAnalysis::FormatOSMessageForKey(product_.get(), 9, 0, 0));
    // Without a platform list the entry does nothing.
    EXPECT_TRUE(run(withMsg, 1).errors.empty());
}

// The language is changed on MASTER, where the process runs, and N1 stays as it is. This shows
// that the check does not look at the node's own facts.
TEST_F(SystemCheck, LocaleOfTheInstallerComputer) {
    nodeWith(L"", L"");
    // The space after the comma belongs to the case: 1041 must still be read as the second id.
    const std::wstring list = L"_Name_=\"SystemLocale\" _Value_=\"1\" _Param1_=\"1033, 1041\" ";
    sim_.node(L"MASTER").language(1041);
    EXPECT_TRUE(run(entry(list), 1).errors.empty());
    EXPECT_TRUE(run(entry(list), 1, L"N2").errors.empty());  // whichever node is checked
    sim_.node(L"MASTER").language(1036);
    // The same failure is run as a warning and as an error. The warning leaves the short result
    // empty; the error adds the reason text itself to it, where most other checks add their
    // caption.
    Outcome warned = run(entry(list + L"_Type_=\"1\""), 1);
    EXPECT_EQ(warned.warnings.size(), 1u);
    EXPECT_EQ(warned.record().warnings, std::vector<std::wstring>{text(0x4009009E)});
    EXPECT_EQ(warned.record().warningCaption, L"Warning");
    EXPECT_TRUE(warned.detail().empty());
    Outcome failed = run(entry(list), 1);
    EXPECT_EQ(failed.errors.size(), 1u);
    EXPECT_EQ(failed.record().errorCaption, L"Error");
    EXPECT_EQ(failed.detail(), text(0x4009009E));
}

// The order matters: the first run needs the console session that MASTER starts with, and
// remoteSession() switches it for all runs after it. Each passing run then breaks one condition,
// first the node and then the version.
TEST_F(SystemCheck, RemoteDesktopOnTheLocalNode) {
    nodeWith(L"", L"<_OS_ _MajorVersion_=\"5\" _MinorVersion_=\"2\"></_OS_>");
    const std::wstring check =
        L"_Name_=\"RemoteConsole\" _Value_=\"1\" _Param1_=\"5\" _Param2_=\"2\" ";
    EXPECT_TRUE(run(entry(check), 1, L"MASTER").errors.empty()) << "console session";
    sim_.node(L"MASTER").remoteSession();
    EXPECT_TRUE(run(entry(check), 1, L"N1").errors.empty()) << "not this computer";
    EXPECT_TRUE(run(entry(L"_Name_=\"RemoteConsole\" _Value_=\"1\" _Param1_=\"5\" _Param2_=\"0\""),
                    1, L"MASTER")
                    .errors.empty())
        << "another OS version";
    // The lower-case name has to count as the local node too, since node names are compared
    // without regard to case.
    Outcome warned = run(entry(check + L"_Type_=\"1\""), 1, L"master");
    EXPECT_EQ(warned.warnings.size(), 1u);
    EXPECT_EQ(warned.record().warnings, std::vector<std::wstring>{text(0x4009009C)});
    EXPECT_EQ(warned.record().warningCaption, L"Warning");
    Outcome failed = run(entry(check), 1, L"MASTER");
    EXPECT_EQ(failed.errors.size(), 1u);
    EXPECT_EQ(failed.record().errorCaption, L"Error");
    EXPECT_EQ(failed.detail(), text(0x4009009C));
}

// Two different reasons give two counted errors and two paragraphs, in the order of the entries.
// The record has room for one caption and shows the later one; both captions survive in the short
// result, joined without a separator.
TEST_F(SystemCheck, TwoFailuresOfOneSolutionKeepBothCaptions) {
    repo_.setReleaseArch(0);
    // Architecture 9 is not x86, so with release 0 the OSArch entry fails next to the Cluster
    // entry.
    nodeWith(L"", std::wstring(kClusterNode) + L"<_OS_ _ProcessorArchitecture_=\"9\"></_OS_>");
    Outcome out = run(
        entry(L"_Name_=\"Cluster\" _Value_=\"1\"") + entry(L"_Name_=\"OSArch\" _Value_=\"1\""), 1);
    EXPECT_EQ(out.errors.size(), 2u);
    EXPECT_EQ(out.record().errors, (std::vector<std::wstring>{
                                       text(0x4009004E), CAnalysis::FormatArchitectureMessage(0)}));
    EXPECT_EQ(out.record().errorCaption, text(0x40090078));
    EXPECT_EQ(out.detail(), L"Config error" + text(0x40090078));
}

// The stale cluster configuration: the solution S installed on N1 in C:\Apps\S, its config
// folder "config.stale" holding the writable marker file ".stale".
TEST_F(SystemCheck, StaleClusterConfigurationWarnsWithItsTextAmongTheErrors) {
    // The install location ends in backslashes on purpose: the check has to strip them before it
    // adds the path of the config folder.
    const std::wstring installed =
        L"<_Software_><_Calvory_><_Mirel_><_R1_><_Solutions_><_S_ _Version_=\"1.0\" "
        L"_InstallLocation_=\"C:\\Apps\\S\\\\\"></_S_></_Solutions_></_R1_></_Mirel_></_Calvory_>"
        L"</_Software_>";
    // Mode 4 is given to both the entry and the runs, so the entry is examined each time and a
    // missing warning comes from the check itself.
    const std::wstring check = entry(
        L"_Name_=\"RuloConfig\" _Mode_=\"4\" _Value_=\"1\" "
        L"_Param1_=\".stale\"");
    constexpr const wchar_t* kMarker = L"C:\\Apps\\S\\rulo server\\conf\\config.stale\\.stale";
    nodeWith(L"", installed);
    // The marker and the installed solution are in place before the first run, so the missing
    // Hosts key is the only reason for it to pass.
    sim_.node(L"N1").file(kMarker, "x");
    EXPECT_TRUE(run(check, 4).warnings.empty()) << "no node object";

    (void)repo_.addKey(L"Hosts\\N1");
    Outcome out = run(check, 4);
    // The failure counts as a warning, so errors stays empty, yet its paragraph and caption are in
    // the error part of the record. Code that looks only at the record would take it for an error.
    EXPECT_EQ(out.warnings.size(), 1u);
    EXPECT_TRUE(out.errors.empty());
    EXPECT_EQ(out.record().errors, std::vector<std::wstring>{text(0x40090096)});
    EXPECT_TRUE(out.record().warnings.empty());
    EXPECT_EQ(out.record().errorCaption, L"Config error");
    EXPECT_EQ(out.detail(), L"Config error");

    // The marker file held open elsewhere cannot be written: not stale.
    {
        // The handle is opened with no sharing, so the check's own exclusive open fails while it
        // exists. The block ends its life before the next run. The path is the remote form of the
        // same file on N1.
        plat::File held;
        ASSERT_EQ(held.open(L"\\\\N1\\C$\\Apps\\S\\rulo server\\conf\\config.stale\\.stale",
                            plat::kAccessRead, plat::kShareNone, plat::Disposition::OpenExisting),
                  0u);
        EXPECT_TRUE(run(check, 4).warnings.empty());
    }
    // Another marker, and a solution that is not installed.
    EXPECT_TRUE(run(entry(L"_Name_=\"RuloConfig\" _Mode_=\"4\" _Value_=\"1\" _Param1_=\".old\""), 4)
                    .warnings.empty());
    // The marker file and the Hosts key are still there; only the record of the installed solution
    // is gone. The check must stop at the ID comparison and report nothing.
    nodeWith(L"", L"");
    EXPECT_TRUE(run(check, 4).warnings.empty());
}

}  // namespace
