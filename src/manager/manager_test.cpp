/*
 * Plays the engine's side of the plug-in host: it creates the named pipe, starts Manager.exe as a
 * process on a simulated node, sends requests as key trees turned to XML and compares the replies.
 * What the test plug-in does is set in plugin.conf and what it was called with is read back from
 * record.txt, so a test sees both ends of a call. The order matters: write the configuration,
 * create the pipe, start the host, accept its connection, then exchange messages and wait for the
 * exit code. The last test leaves out the host process and drives the host's pipe class directly.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "manager/named_pipe.h"
#include "manager/plugin_manager.h"
#include "platform/clock.h"
#include "platform/pipes.h"
#include "platform/process.h"
#include "platform/sim/builder.h"
#include "platform/sim/context.h"
#include "platform/text.h"
#include "support/built_files_testing.h"

namespace fs = std::filesystem;
namespace pm = plat::pipemsg;

namespace {

// A wait in simulated ms that lasts about ms of real time, so a hang fails instead of blocking.
std::uint32_t realMs(double ms) { return std::uint32_t(ms / plat::timeScale()); }

using KeyPtr = DbKeyPtr;

using Replies = std::vector<std::wstring>;

// A null details with withDetails true still sends a details key, only an empty one. With
// withDetails false the key is left out, and the host then hands the handler the details it kept
// from the request before. LargeRequestsAndRequestsWithoutDetails depends on that difference.
std::wstring requestText(int type, int level, int action, const DbKey* details,
                         bool withDetails = true) {
    KeyPtr root(createDbKey(pm::kRoot));
    root->setIntProperty(pm::kMsgType, type);
    root->setIntProperty(pm::kMsgLevel, level);
    root->setIntProperty(pm::kAction, action);
    if (withDetails) {
        DbKey* d = root->addKey(pm::kDetails);
        // The tree gets a clone, so the caller's key stays its own and can be used again to build
        // the expected record.
        if (details) (void)d->addChild(details->clone());
    }
    return KeyConverter().convertDbKeyToXML(root.get());
}

// The details text a handler gets, as the test plug-in records it.
std::string recorded(const DbKey* detailsKey) {
    // Line ends and tabs of the XML become visible escapes, so one call stays on one line of the
    // record and record() can split the file by lines.
    std::string out;
    for (wchar_t c : KeyConverter().convertDbKeyToXML(detailsKey)) {
        if (c == L'\r')
            out += "\\r";
        else if (c == L'\n')
            out += "\\n";
        else if (c == L'\t')
            out += "\\t";
        else
            out += plat::toUtf8(std::wstring(1, c));
    }
    return out;
}

// Comes after whatever the handler sent itself and before the closing DONE or CLOSE. It is missing
// when the slot is empty or the handler threw.
const wchar_t* const kSuccess = L"LOG:Manager : Plug-in Call Success.";

// The defaults match those of request(): type 0 is PRE and level 1 is HOST. The number logged is
// the engine's action and not the slot: calling(3) ends in "MsgType 0, MsgLevel 1, MsgAction 3",
// though the plug-in is called in slot 2.
std::wstring calling(int action, int type = 0, int level = 1) {
    return L"LOG:Manager : Calling Plugin .\\TestPlug\\TestPlug.dll function - MsgType " +
           std::to_wstring(type) + L", MsgLevel " + std::to_wstring(level) + L", MsgAction " +
           std::to_wstring(action);
}
// The full answer when the slot is filled and its handler sends nothing of its own.
Replies served(int action) { return {calling(action), kSuccess, L"DONE:Done"}; }
// The states seen from here are 2 before INIT, 3 after INIT and 4 after DISCOVERY. A refused
// request still ends with DONE, so the engine is not left waiting.
Replies ignored(int action, int state) {
    return {L"ERROR:Manager : Request ignored - MsgAction " + std::to_wstring(action) +
                L" is not expected in state " + std::to_wstring(state) + L".",
            L"DONE:Done"};
}

// The engine's side of one host: the pipe, the host process and the test plug-in's files.
class ManagerTest : public ::testing::Test {
protected:
    // The node has to exist before its drive folder can be asked for, and work_ before configure()
    // writes into it.
    void SetUp() override {
        sim_.node(L"MASTER").local();
        work_ = sim_.root() / "work";
        fs::create_directories(work_);
        // The host looks for .\<name>\<name>.dll below its working folder on the node.
        plugins_ = sim_.node(L"MASTER").driveDir(L'C') / "Plugins";
        fs::create_directories(plugins_);
        for (const char* name : {"TestPlug", "NoStart"})
            testing_support::placeBuilt(fs::path(MIREL_TEST_PLUGIN_DIR) / name, plugins_ / name);
        ::setenv(plat::kEnvProgramDir, MIREL_TEST_MEDIA_DIR, 1);
        ::setenv("MIREL_TESTPLUGIN_CONF", (work_ / "plugin.conf").c_str(), 1);
        configure("");
    }
    // A test that stopped at a failed assertion may leave its host running, so the process is
    // ended here. The variables are removed so that later tests in the same process do not inherit
    // them.
    void TearDown() override {
        if (host_.started()) (void)host_.kill();  // a host that ended needs no kill
        ::unsetenv(plat::kEnvProgramDir);
        ::unsetenv("MIREL_TESTPLUGIN_CONF");
    }

    // Each call replaces the whole file, so nothing of an earlier scenario's settings remains, and
    // the record path is written every time. The tests call it before they start the host.
    void configure(const std::string& lines) {
        std::ofstream(work_ / "plugin.conf")
            << "record = " << (work_ / "record.txt").string() << "\n"
            << lines << "\n";
    }
    // As the engine does: the pipe first, then the host, then wait for it to connect.
    void start(const std::wstring& name = L"TestPlug", fs::path folder = {}) {
        // The pipe's name is built from the plug-in's name, the one thing the host is told on its
        // command line.
        ASSERT_EQ(engine_.create(L"\\\\.\\pipe\\" + name), 0u);
        plat::SpawnOptions options;
        // The host finds plug-ins relative to this folder, so it decides which files a name can
        // reach. Only the case of a name with ".." passes another one.
        options.workingFolder = plat::fromUtf8((folder.empty() ? plugins_ : folder).string());
        ASSERT_EQ(host_.start(L"\"Manager.exe\"  " + name + L" ", options), 0u);
        ASSERT_EQ(engine_.accept(realMs(10000)), 0u);
    }
    // A failed send gives a list that equals no expected answer, so the comparison fails at once
    // instead of waiting for replies.
    Replies send(const std::wstring& text) {
        if (engine_.send(text) != 0) return {L"SEND FAILED"};
        return replies();
    }
    // Sends a details key in any case, empty when details is null. To leave the key out, call
    // send() with requestText().
    Replies request(int action, int type = pm::MSG_TYPE_PRE, int level = pm::MSG_LEVEL_HOST,
                    const DbKey* details = nullptr) {
        return send(requestText(type, level, action, details));
    }
    // Replies up to DONE or CLOSE, each as "TYPE:text".
    Replies replies() {
        // Indexed by the reply's type number, so the order must follow the client message numbers
        // in pm: type 1 reads as "UPDATE". The bound of 8 below must grow with this list.
        static const wchar_t* const names[] = {L"DONE",  L"UPDATE",    L"ERROR", L"WARN",
                                               L"CLOSE", L"CMDPARAMS", L"LOG",   L"DATA"};
        Replies out;
        for (;;) {
            std::wstring text;
            // The limit holds for one message, not for the whole answer.
            std::uint32_t rc = engine_.receive(text, realMs(10000));
            if (rc != 0) {
                // 258 is the Windows code for a wait that timed out; any other failure counts as
                // the host having gone. The replies read so far are kept in front of the mark,
                // which shows how far the host came.
                out.push_back(rc == 258 ? L"TIMEOUT" : L"GONE");
                return out;
            }
            KeyPtr key(KeyConverter().convertXMLToDbKey(text));
            // Stays -1 when the text does not parse or carries no type. Such a reply is listed as
            // "?:" and reading goes on.
            int type = -1;
            std::wstring message;
            if (key) {
                key->getIntProperty(pm::kClientMsgType, type);
                key->getStringProperty(pm::kClientMsg, message);
            }
            out.push_back((type >= 0 && type < 8 ? names[type] : L"?") + std::wstring(L":") +
                          message);
            if (type == pm::MSG_PLUGIN_DONE || type == pm::MSG_PLUGIN_CLOSE) return out;
        }
    }
    // The host's exit code once it ended; 999 when it did not end in time.
    std::uint32_t hostExit() {
        // The 999 asked for, or the host ended at last: its code tells.
        if (host_.wait(realMs(10000)) != 0) (void)host_.kill(999);
        return host_.exitCode();
    }
    // A missing file gives an empty list. Tests rely on this to show that no plug-in code ran.
    std::vector<std::string> record() {
        std::vector<std::string> lines;
        std::ifstream in(work_ / "record.txt");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Slots the plug-in was called in, in order.
    std::vector<int> calledSlots() {
        // In "call 12 0 1 ..." the number starts after the five characters of "call " and atoi
        // stops at the next blank, giving 12. The "startup" line has no such prefix and is passed
        // over.
        std::vector<int> slots;
        for (const auto& line : record())
            if (line.starts_with("call ")) slots.push_back(std::atoi(line.c_str() + 5));
        return slots;
    }

    // Declared first and so destroyed last: the host process and the pipe are gone before the
    // simulated domain they run in.
    plat::SimDomainBuilder sim_;
    fs::path work_;
    fs::path plugins_;  // C:\Plugins of the node: the test plug-ins, linked in
    plat::NamedPipe engine_;
    plat::Process host_;
};

}  // namespace

// Follows one run from INIT to FINISH and checks it from both sides, the replies on the pipe and
// the calls in the record.
TEST_F(ManagerTest, FullRunAnswersEveryRequestAndEnds) {
    // These numbers are slots of the plug-in, not actions of the engine: DISCOVERY is action 1 and
    // lands in slot 12, INSTALL is action 3 and slot 2, FINISH is action 14 and slot 1.
    configure(
        "fill = 0 12 2 1\n"
        "reply.0 = log:plug-in ready\n"
        "reply.12 = data:facts found\n"
        "reply.2 = update:Installing; cmdparams:/q ADDLOCAL=ALL\n"
        "reply.1 = log:bye");
    start();
    // Until the engine asks, the host sends nothing.
    std::string nothing;
    EXPECT_EQ(engine_.read(nothing, 20), 258u);  // below the clock's real floor: 20 ms real
    KeyPtr plan(createDbKey(L"Plan"));
    plan->setIntProperty(L"Version", 2);
    (void)plan->addKey(L"Components\\Mail");

    EXPECT_EQ(request(pm::MSG_ENGINE_INIT),
              (Replies{L"LOG:Manager : Calling Plugin .\\TestPlug\\TestPlug.dll function - "
                       L"MsgType 0, MsgLevel 1, MsgAction 0",
                       L"LOG:plug-in ready", kSuccess, L"DONE:Done"}));
    EXPECT_EQ(request(pm::MSG_ENGINE_DISCOVERY),
              (Replies{L"LOG:Manager : Calling Plugin .\\TestPlug\\TestPlug.dll function - "
                       L"MsgType 0, MsgLevel 1, MsgAction 1",
                       L"DATA:facts found", kSuccess, L"DONE:Done"}));
    EXPECT_EQ(
        request(pm::MSG_ENGINE_INSTALL, pm::MSG_TYPE_PRE, pm::MSG_LEVEL_PKG, plan.get()),
        (Replies{L"LOG:Manager : Calling Plugin .\\TestPlug\\TestPlug.dll function - "
                 L"MsgType 0, MsgLevel 2, MsgAction 3",
                 L"UPDATE:Installing", L"CMDPARAMS:/q ADDLOCAL=ALL", kSuccess, L"DONE:Done"}));
    // FINISH is answered with CLOSE in place of DONE, and the host then ends by itself with code
    // 0.
    EXPECT_EQ(request(pm::MSG_ENGINE_FINISH, pm::MSG_TYPE_POST, pm::MSG_LEVEL_HOST),
              (Replies{L"LOG:Manager : Calling Plugin .\\TestPlug\\TestPlug.dll function - "
                       L"MsgType 1, MsgLevel 1, MsgAction 14",
                       L"LOG:bye", kSuccess, L"CLOSE:Close"}));
    EXPECT_EQ(hostExit(), 0u);
    // Nothing follows CLOSE: the next read finds the pipe without a partner.
    EXPECT_EQ(replies(), Replies{L"GONE"});

    // A handler gets the details key as its text, not the whole request, so the expected texts are
    // built from that key down.
    KeyPtr empty(createDbKey(pm::kDetails));
    KeyPtr withPlan(createDbKey(pm::kDetails));
    (void)withPlan->addChild(plan->clone());
    // A call line holds slot, type, level and details: "call 2 0 2" is slot 2, PRE, package level.
    EXPECT_EQ(record(), (std::vector<std::string>{
                            "startup",
                            "call 0 0 1 " + recorded(empty.get()),
                            "call 12 0 1 " + recorded(empty.get()),
                            "call 2 0 2 " + recorded(withPlan.get()),
                            "call 1 1 1 " + recorded(empty.get()),
                        }));
}

// Each scenario runs a fresh host through a list of requests and checks the replies, the exit code
// and the slots called.
TEST_F(ManagerTest, StateTableAnswersEveryRequest) {
    struct Step {
        int action;
        Replies replies;
        const wchar_t* raw = nullptr;  // sent as it stands instead of a request
    };
    struct Scenario {
        const char* what;
        std::string conf;
        std::vector<Step> steps;
        std::vector<int> slots;  // the plug-in's calls, in order
    };
    using namespace pm;
    // The host does this operation itself. It logs the call like any other, but no slot is used,
    // so the first scenario has 13 steps and only 12 recorded calls.
    Replies msi{calling(MSG_ENGINE_INSTALLMSI), L"UPDATE:Update - Install MSI", kSuccess,
                L"DONE:Done"};
    // With slot 1 empty, FINISH is answered by CLOSE alone, as the second scenario shows.
    Replies closeServed{calling(MSG_ENGINE_FINISH), kSuccess, L"CLOSE:Close"};
    // The order of steps is part of each case, since the state decides the answer. In the second
    // scenario INIT leads to state 3 and FAILURE leaves it there, so INSTALL is refused until
    // DISCOVERY has been served. An unreadable text does not move the state either: DISCOVERY
    // right after it is accepted. An empty slot gives a bare DONE without log lines, yet the state
    // still advances.
    const Scenario scenarios[] = {
        {"every operation reaches its slot; INSTALLMSI is the host's own",
         "fill = 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19",
         {{MSG_ENGINE_INIT, served(MSG_ENGINE_INIT)},
          {MSG_ENGINE_DISCOVERY, served(MSG_ENGINE_DISCOVERY)},
          {MSG_ENGINE_INSTALL, served(MSG_ENGINE_INSTALL)},
          {MSG_ENGINE_UNINSTALL, served(MSG_ENGINE_UNINSTALL)},
          {MSG_ENGINE_UPGRADE, served(MSG_ENGINE_UPGRADE)},
          {MSG_ENGINE_ADDFEATURE, served(MSG_ENGINE_ADDFEATURE)},
          {MSG_ENGINE_REMOVEFEATURE, served(MSG_ENGINE_REMOVEFEATURE)},
          {MSG_ENGINE_REPAIR, served(MSG_ENGINE_REPAIR)},
          {MSG_ENGINE_INSTALL_PARAMS, served(MSG_ENGINE_INSTALL_PARAMS)},
          {MSG_ENGINE_INSTALL_CHECK, served(MSG_ENGINE_INSTALL_CHECK)},
          {MSG_ENGINE_UNINSTALL_CHECK, served(MSG_ENGINE_UNINSTALL_CHECK)},
          {MSG_ENGINE_INSTALLMSI, msi},
          {MSG_ENGINE_FINISH, closeServed}},
         {0, 12, 2, 3, 4, 5, 6, 7, 16, 17, 18, 1}},
        {"FAILURE keeps the state; a slot filled by INIT is called",
         "fill = 0 15\nfill_on_init = 12",
         {{MSG_ENGINE_INIT, served(MSG_ENGINE_INIT)},
          {MSG_ENGINE_FAILURE, served(MSG_ENGINE_FAILURE)},
          {MSG_ENGINE_INSTALL, ignored(MSG_ENGINE_INSTALL, 3)},
          {MSG_ENGINE_DISCOVERY, served(MSG_ENGINE_DISCOVERY)},
          {MSG_ENGINE_FAILURE, served(MSG_ENGINE_FAILURE)},
          {MSG_ENGINE_FINISH, {L"CLOSE:Close"}}},
         {0, 15, 12, 15}},
        {"empty slots, requests out of turn and a text that does not parse",
         "",
         {{MSG_ENGINE_INSTALL, ignored(MSG_ENGINE_INSTALL, 2)},
          {MSG_ENGINE_INIT, {L"DONE:Done"}},
          {MSG_ENGINE_INIT, ignored(MSG_ENGINE_INIT, 3)},
          {MSG_ENGINE_FINISH, ignored(MSG_ENGINE_FINISH, 3)},
          {MSG_ENGINE_INSTALLMSI, ignored(MSG_ENGINE_INSTALLMSI, 3)},
          {0,
           {L"ERROR:Manager Error : The request could not be read: it is no key tree.",
            L"DONE:Done"},
           L"not a key tree"},
          {MSG_ENGINE_DISCOVERY, {L"DONE:Done"}},
          {9, ignored(9, 4)},
          {MSG_ENGINE_INSTALL, {L"DONE:Done"}}},
         {}},
        {"a handler that throws is reported and the run goes on",
         "fill = 2 1\nthrow = 2 1\nreply.2 = warn:half way",
         {{MSG_ENGINE_INIT, {L"DONE:Done"}},
          {MSG_ENGINE_DISCOVERY, {L"DONE:Done"}},
          {MSG_ENGINE_INSTALL,
           {calling(MSG_ENGINE_INSTALL), L"WARN:half way",
            L"LOG:Manager Error : The plugin function threw an exception.", L"DONE:Done"}},
          {MSG_ENGINE_INSTALL,
           {calling(MSG_ENGINE_INSTALL), L"WARN:half way",
            L"LOG:Manager Error : The plugin function threw an exception.", L"DONE:Done"}},
          {MSG_ENGINE_FINISH,
           {calling(MSG_ENGINE_FINISH),
            L"LOG:Manager Error : The plugin function threw an exception.", L"CLOSE:Close"}}},
         {2, 2, 1}},
        {"callbacks with a null text send empty replies; replies from the startup are lost",
         "fill = 0\nstartup_reply = log:too early\n"
         "reply.0 = update!; error!; warn!; data!; log!; cmdparams!; update:text",
         {{MSG_ENGINE_INIT,
           {calling(MSG_ENGINE_INIT), L"UPDATE:", L"ERROR:", L"WARN:", L"DATA:", L"LOG:",
            L"CMDPARAMS:", L"UPDATE:text", kSuccess, L"DONE:Done"}}},
         {0}},
    };
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.what);
        configure(s.conf);
        start();
        for (const auto& step : s.steps) {
            SCOPED_TRACE(step.action);
            // The action of a raw step serves only the trace; the text is what gets sent.
            EXPECT_EQ(step.raw ? send(step.raw) : request(step.action), step.replies);
        }
        // Unless the host closed, the engine closing its end ends the host.
        if (s.steps.back().replies.back() != L"CLOSE:Close") engine_.close();
        EXPECT_EQ(hostExit(), 0u);
        EXPECT_EQ(calledSlots(), s.slots);
        // After a CLOSE scenario the engine's end is still open. It must go before the next
        // start() creates a pipe of the same name.
        engine_.close();
        host_ = plat::Process();
        // Otherwise this scenario's calls could show up in the next one's slots.
        fs::remove(work_ / "record.txt");
    }
}

// A start failure is told through the pipe and not through the exit code, which stays 0. The host
// keeps answering, so the engine gets a DONE for INIT and for what follows.
TEST_F(ManagerTest, APlugInThatCannotStartFailsInit) {
    // A copy of the plug-in one folder up, which a name with ".." would reach.
    const fs::path nodeWork = sim_.node(L"MASTER").driveDir(L'C') / "Work";
    fs::create_directories(nodeWork / "cwd");
    // The folder is needed for the path to resolve: from Work\cwd, .\../evil\../evil.dll goes into
    // Work\evil and back up to evil in Work. With the copy in place, only the check of the name
    // keeps it from being loaded.
    fs::create_directories(nodeWork / "evil");
    fs::copy_file(fs::path(MIREL_TEST_PLUGIN_DIR) / "TestPlug" / "TestPlug.so",
                  nodeWork / "evil.so");
    struct Case {
        std::wstring name;
        std::string conf;
        fs::path folder;
        std::wstring error;
        // Only the plug-in whose startup throws leaves a line. For the others the empty record
        // shows that the startup function was not run.
        std::vector<std::string> record;
    } cases[] = {
        {L"Missing",
         "",
         plugins_,
         L"Manager Error : The plug-in library .\\Missing\\Missing.dll could not be loaded "
         L"(error 126).",
         {}},
        {L"NoStart",
         "fill = 0",
         plugins_,
         L"Manager Error : The plug-in library .\\NoStart\\NoStart.dll does not export "
         L"MirelStartup.",
         {}},
        {L"TestPlug",
         "fill = 0\nstartup_throw = 1",
         plugins_,
         L"Manager Error : MirelStartup of the plug-in library .\\TestPlug\\TestPlug.dll threw "
         L"an exception.",
         {"startup"}},
        {L"../evil",
         "fill = 0",
         nodeWork / "cwd",
         L"Manager Error : The plug-in name \"../evil\" is refused: it must be a folder name of "
         L"at most 508 characters without path separators or \"..\".",
         {}},
        {L"TestPlug\\TestPlug",
         "fill = 0",
         plugins_,
         L"Manager Error : The plug-in name \"TestPlug\\TestPlug\" is refused: it must be a "
         L"folder name of at most 508 characters without path separators or \"..\".",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::toUtf8(c.name));
        configure(c.conf);
        start(c.name, c.folder);
        // The error is reported once, in answer to INIT. DISCOVERY is then in turn and gets a bare
        // DONE, as with a plug-in that filled no slot.
        EXPECT_EQ(request(pm::MSG_ENGINE_INIT), (Replies{L"ERROR:" + c.error, L"DONE:Done"}));
        EXPECT_EQ(request(pm::MSG_ENGINE_DISCOVERY), Replies{L"DONE:Done"});
        engine_.close();
        EXPECT_EQ(hostExit(), 0u);
        EXPECT_EQ(record(), c.record);
        host_ = plat::Process();
        fs::remove(work_ / "record.txt");
    }
}

TEST_F(ManagerTest, LargeRequestsAndRequestsWithoutDetails) {
    configure("fill = 0 12 2 16");
    start();
    KeyPtr big(createDbKey(L"Plan"));
    // 3,000 characters take 6,000 bytes in UTF-16, so the request spans several of the 1,024-byte
    // pieces the host reads and has to be put together before it can be parsed.
    big->setStringProperty(L"Notes", std::wstring(3000, L'n'));
    KeyPtr bigDetails(createDbKey(pm::kDetails));
    (void)bigDetails->addChild(big->clone());
    using namespace pm;

    // Before any request carried details, a handler gets the empty text.
    EXPECT_EQ(send(requestText(MSG_TYPE_PRE, MSG_LEVEL_HOST, MSG_ENGINE_INIT, nullptr, false)),
              served(MSG_ENGINE_INIT));
    // This request carries an empty details key, which is not the same as none: the handler gets
    // the XML of that key, where the INIT handler got no text at all.
    EXPECT_EQ(request(MSG_ENGINE_DISCOVERY), served(MSG_ENGINE_DISCOVERY));
    EXPECT_EQ(request(MSG_ENGINE_INSTALL, MSG_TYPE_PRE, MSG_LEVEL_HOST, big.get()),
              served(MSG_ENGINE_INSTALL));
    // A request without details: the handler gets those of the request before.
    EXPECT_EQ(
        send(requestText(MSG_TYPE_PRE, MSG_LEVEL_HOST, MSG_ENGINE_INSTALL_PARAMS, nullptr, false)),
        served(MSG_ENGINE_INSTALL_PARAMS));
    engine_.close();
    EXPECT_EQ(hostExit(), 0u);

    KeyPtr empty(createDbKey(pm::kDetails));
    // Slot 16 shows the same details as slot 2, kept from the INSTALL request because its own
    // request had none.
    EXPECT_EQ(record(), (std::vector<std::string>{
                            "startup",
                            "call 0 0 1 ",
                            "call 12 0 1 " + recorded(empty.get()),
                            "call 2 0 1 " + recorded(bigDetails.get()),
                            "call 16 0 1 " + recorded(bigDetails.get()),
                        }));
}

// A request too large to read is answered like one that cannot be parsed, so the engine does
// not wait for ever; the next request is served as usual.
TEST_F(ManagerTest, ARequestAboveTheLimitIsAnswered) {
    configure("fill = 0");
    start();
    // The engine's end has its limit raised first, so that it can send more than the usual
    // maximum.
    engine_.setMaxMessage(plat::kPipeMaxMessage + 2);
    // Two bytes over the limit are one UTF-16 character, the smallest excess that keeps the text
    // whole.
    ASSERT_EQ(engine_.sendBytes(std::string(plat::kPipeMaxMessage + 2, 'x')), 0u);
    Replies r = replies();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(r[0].starts_with(L"ERROR:Manager Error")) << plat::toUtf8(r[0]);
    EXPECT_EQ(r[1], L"DONE:Done");
    // INIT is still in turn, so the oversized request did not move the state.
    EXPECT_EQ(request(pm::MSG_ENGINE_INIT), served(pm::MSG_ENGINE_INIT));
}

// start() cannot be used here, because it waits for a connection that this host does not make.
TEST_F(ManagerTest, WithoutAnArgumentEndsAtOnce) {
    configure("fill = 0");
    ASSERT_EQ(engine_.create(L"\\\\.\\pipe\\TestPlug"), 0u);
    plat::SpawnOptions options;
    options.workingFolder = plat::fromUtf8(plugins_.string());
    ASSERT_EQ(host_.start(L"\"Manager.exe\"", options), 0u);
    EXPECT_EQ(hostExit(), 0u);
    // The timeout shows that the host ended without connecting to the waiting pipe.
    EXPECT_EQ(engine_.accept(1), 258u);
    EXPECT_TRUE(record().empty());
}

// Both ends live in the test process here, so the return values of the host's pipe class can be
// checked directly.
TEST(HostPipe, PollsWholeMessagesAndNoticesTheEngineLeaving) {
    plat::SimDomainBuilder sim;
    sim.node(L"MASTER").local();
    plat::NamedPipe engine;
    ASSERT_EQ(engine.create(L"\\\\.\\pipe\\Piece"), 0u);
    CNamedPipe host(L"Piece");
    EXPECT_EQ(host.name(), L"\\\\.\\pipe\\Piece");
    ASSERT_EQ(host.Connect(), 0);
    ASSERT_EQ(engine.accept(realMs(10000)), 0u);

    std::wstring text = L"kept";
    // An empty pipe gives -1 at once and leaves the caller's text as it was, which is what lets
    // the host poll.
    EXPECT_EQ(host.Read(text), -1);
    EXPECT_EQ(text, L"kept");
    // 3,000 bytes arrive as 1024, 1024 and 952 and become 1,500 characters in order.
    std::wstring big;
    // A piece of 1,024 bytes is 512 characters, no multiple of 26, so swapped pieces would break
    // the run of letters and show.
    for (int i = 0; i < 1500; ++i) big += wchar_t(L'A' + i % 26);
    ASSERT_EQ(engine.sendBytes(plat::toUtf16le(big)), 0u);
    // The result is the size of the last piece, 3,000 - 2,048 = 952, and not the total. The
    // characters are appended to what the string already held.
    EXPECT_EQ(host.Read(text), 952);
    EXPECT_EQ(text, L"kept" + big);

    // A write counts the closing zero, two bytes a character: "abc" gives (3 + 1) * 2 = 8, and the
    // empty text still travels as a message of 2 bytes. A null text gives -1, and the loop expects
    // nothing on the pipe for it.
    struct Case {
        const wchar_t* text;
        int result;
    } writes[] = {{L"", 2}, {nullptr, -1}, {L"abc", 8}};
    for (const auto& w : writes) {
        EXPECT_EQ(host.Write(w.text), w.result);
        if (w.result < 0) continue;
        std::size_t waiting = 0;
        EXPECT_EQ(engine.peek(waiting), 0u);
        EXPECT_EQ(waiting, std::size_t(w.result));
        std::wstring got;
        EXPECT_EQ(engine.receive(got, realMs(10000)), 0u);
        // The closing zero counted in the waiting bytes is not part of the text received.
        EXPECT_EQ(got, w.text);
    }

    engine.close();
    // With the engine's end closed, the answer is kGone instead of the -1 that an open but empty
    // pipe gave above.
    EXPECT_EQ(host.Read(text), CNamedPipe::kGone);
    // No pipe of this name was created. Connect reports the failure, and a read without a
    // connection counts as gone, so a polling caller can stop.
    CNamedPipe nobody(L"Nobody");
    EXPECT_EQ(nobody.Connect(), -1);
    EXPECT_EQ(nobody.Read(text), CNamedPipe::kGone);
}
