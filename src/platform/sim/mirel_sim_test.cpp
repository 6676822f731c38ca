/*
 * Runs the built mirel-sim program as a child process and judges it from outside: by its exit
 * code, its two output streams and the files it leaves behind. A test takes a temporary folder
 * from SimDomainBuilder, creates a domain in it with init and then runs further commands on that
 * same domain, so later steps rely on earlier ones. The expected codes follow one scheme: 0 for
 * success, 1 for a request the domain or the media cannot satisfy, 2 for a malformed command line.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/sim/builder.h"
#include "platform/sim/conf.h"
#include "platform/sim/node.h"

extern char** environ;
namespace fs = std::filesystem;
using namespace plat;

namespace {

// The exit code stays -1 when a pipe, the spawn or the wait fails, or when a signal ended the
// child, so such a run cannot match an expected 0, 1 or 2.
struct ToolRun {
    int exit = -1;
    std::string out, err;
};

// Runs the built mirel-sim with the arguments, collecting its output.
ToolRun mirelSim(std::vector<std::string> args) {
    std::string exe = std::string(MIREL_TEST_BINARY_ROOT) + "/bin/mirel-sim";
    args.insert(args.begin(), exe);
    // These pointers lead into the strings of args, so args must not change or go away before the
    // spawn. The list ends with a null pointer, as the exec family requires.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    ToolRun r;
    if (::pipe(out) != 0 || ::pipe(err) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The actions run in the child in this order: its standard output and error become the write
    // ends, then it drops the read ends that belong to the parent.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
    // The parent drops its own write ends next, before it reads: a pipe reports end of file only
    // when no process holds its write end any more, and the loop below waits for that.
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    if (rc == 0) {
        // Both pipes are watched together. Reading one to its end first could block forever, with
        // the child stuck on writing to the other, full one.
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        int open = 2;
        // The 30 seconds limit one wait for output, not the whole run.
        while (open > 0 && ::poll(fds, 2, 30000) > 0) {
            for (auto& p : fds) {
                // A hang-up counts as readable too: a closed pipe with nothing left may report
                // just that, and the read then returns 0 and ends the stream.
                if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP))) continue;
                char buf[4096];
                ssize_t n = ::read(p.fd, buf, sizeof buf);
                if (n <= 0) {
                    // poll skips a negative descriptor, so the finished stream drops out while
                    // out[0] and err[0] keep the real numbers for closing.
                    p.fd = -1;
                    --open;
                } else {
                    (p.fd == out[0] ? r.out : r.err).append(buf, std::size_t(n));
                }
            }
        }
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exit = WEXITSTATUS(status);
    }
    ::close(out[0]);
    ::close(err[0]);
    return r;
}

// Follows one domain from init through display and changes to a table of refused commands. NODE3,
// added in the middle, is what the table's duplicate add-node and its bad set-offline value work
// on.
TEST(MirelSimTool, InitFromTheSampleThenInspectAndChange) {
    SimDomainBuilder scratch;  // only for a temporary folder that goes away
    fs::path dom = scratch.root() / "demo";

    ToolRun r = mirelSim({"init", dom.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(fs::exists(dom / "nodes/NODE1/drives/D"));
    EXPECT_TRUE(fs::is_directory(dom / "nodes/MASTER/registry"));
    EXPECT_FALSE(fs::exists(dom / "nodes/MASTER/registry/.keep"));
    EXPECT_EQ(mirelSim({"init", dom.string()}).exit, 1);  // not over an existing domain

    r = mirelSim({"show-registry", dom.string(), "MASTER"});
    EXPECT_EQ(r.exit, 0) << r.err;
    // The name goes in as lower case and comes out as MASTER, so the lookup must ignore case while
    // the output keeps the node's own spelling.
    r = mirelSim({"show", dom.string(), "master"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("MASTER (local)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("corp.example.test"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("x64"), std::string::npos) << r.out;

    r = mirelSim({"add-node", dom.string(), "NODE3", "--x86", "--drive", "C:30GB:5GB"});
    ASSERT_EQ(r.exit, 0) << r.err;
    r = mirelSim({"set-offline", dom.string(), "node3"});
    ASSERT_EQ(r.exit, 0) << r.err;
    // The tool's changes are checked by parsing the file it wrote; L"NODE3" is just the name to
    // use if the file gives none.
    auto bytes = readFileBytes(dom / "nodes/NODE3/node.conf");
    ASSERT_TRUE(bytes);
    auto n3 = parseNodeConf(*bytes, L"NODE3");
    ASSERT_TRUE(n3);
    EXPECT_FALSE(n3->online);
    EXPECT_FALSE(n3->x64);
    EXPECT_EQ(n3->domain, L"CORP");
    EXPECT_EQ(n3->address, L"127.0.1.13");  // one above the sample's highest address (STOR1)
    // C:30GB:5GB gives the size first and the free space second, so the 5 GB must come back as
    // free.
    EXPECT_EQ(n3->drive(L'C')->free, 5_GB);

    r = mirelSim({"show-products", dom.string(), "NODE3"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "");

    struct Bad {
        std::vector<std::string> args;
        int exit;
    };
    // In the less plain rows, C:1GB:2GB claims more free space than the drive has, ../../outside
    // would turn a domain name into a path, and the line break in the workgroup would slip a
    // second setting, online = 0, into node.conf.
    const Bad bad[] = {
        {{"frobnicate"}, 2},
        {{"show", dom.string(), "NOBODY"}, 1},
        {{"show", (scratch.root() / "nowhere").string(), "MASTER"}, 1},
        {{"add-node", dom.string(), "NODE3"}, 1},
        {{"add-node", dom.string(), "bad.name"}, 2},
        {{"add-node", dom.string(), "N4", "--drive", "C:1GB:2GB"}, 2},
        {{"add-node", dom.string(), "N5", "--domain", "../../outside"}, 2},
        {{"add-node", dom.string(), "N5", "--workgroup", "LAB\nonline = 0"}, 2},
        {{"set-offline", dom.string(), "NODE3", "maybe"}, 2},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.args.front() + " " + b.args.back());
        r = mirelSim(b.args);
        EXPECT_EQ(r.exit, b.exit);
        EXPECT_NE(r.err.find("mirel-sim:"), std::string::npos) << r.err;
    }
    // From a folder directly below demo, ../../outside with .conf added would land here, beside
    // the domain. A refused add-node must also leave no N5 folder behind.
    EXPECT_FALSE(fs::exists(scratch.root() / "outside.conf"));
    EXPECT_FALSE(fs::exists(dom / "nodes/N5"));
}

// A hive the registry would refuse is never shown as a shorter or empty registry: the tool names
// it and exits 1. The sample's products have the store's head and end lines, and show whole.
TEST(MirelSimTool, ShowRegistryRefusesADamagedHive) {
    SimDomainBuilder scratch;
    fs::path dom = scratch.root() / "demo";
    ASSERT_EQ(mirelSim({"init", dom.string()}).exit, 0);
    ToolRun r = mirelSim({"show-products", dom.string(), "STOR1"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("{0FAD8FC4-A8BE-4A2F-8547-199DF40B3E94}  Mirel Volume Manager  5.1.00012"),
              std::string::npos)
        << r.out;
    const fs::path hive = dom / "nodes/MASTER/registry/HKLM.reg";
    // The intact bytes serve twice: each damaged text is made from them, and they are put back
    // after each case so that the next one starts from a good hive.
    const std::string whole = *readFileBytes(hive);
    // The lambdas capture nothing, so they fit a plain function pointer. They return void because
    // the ASSERT macros inside them leave by a bare return.
    struct Case {
        const char* what;
        void (*apply)(const fs::path& hive, const std::string& whole);
        const char* says;
    } cases[] = {
        {"cut in half",
         [](const fs::path& h, const std::string& w) {
             // The cut falls just after the last line break at or before the middle, so the lines
             // that remain are whole. With 1000 bytes and that break at offset 480, 481 bytes
             // stay. The damage then shows by what is missing, not by a broken line.
             ASSERT_TRUE(writeFileAtomic(h, w.substr(0, w.rfind('\n', w.size() / 2) + 1)));
         },
         "the file is cut short"},
        {"a NUL in a key name",
         [](const fs::path& h, const std::string& w) {
             std::string bytes = w;
             // Offset 22 is the F of SOFTWARE: the bracket and HKEY_LOCAL_MACHINE fill offsets 0
             // to 18, the backslash is 19, and S and O follow.
             bytes[bytes.find("[HKEY_LOCAL_MACHINE\\SOFTWARE") + 22] = '\0';
             ASSERT_TRUE(writeFileAtomic(h, bytes));
         },
         ": line "},
        {"a directory",
         [](const fs::path& h, const std::string&) {
             fs::remove(h);
             fs::create_directory(h);
         },
         "is not a regular file"},
        {"a symbolic-link loop",
         [](const fs::path& h, const std::string&) {
             fs::remove(h);
             // The relative target is the link's own name in the same folder, so it leads back to
             // itself and opening it fails with an error other than a missing file.
             fs::create_symlink("HKLM.reg", h);
         },
         "cannot be read: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.apply(hive, whole);
        r = mirelSim({"show-registry", dom.string(), "MASTER"});
        EXPECT_EQ(r.exit, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("mirel-sim: " + hive.string() + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // This removes whatever the case left at the path, be it a file, an empty folder or the
        // link itself, before the good bytes return.
        fs::remove(hive);
        ASSERT_TRUE(writeFileAtomic(hive, whole));
    }
    EXPECT_EQ(mirelSim({"show-registry", dom.string(), "MASTER"}).exit, 0);
}

// The media lands as C:\Media\Installer, programs keep their execute bit, and a second staging
// replaces what the first left.
TEST(MirelSimTool, StageMediaPutsTheInstallerFolderOnANode) {
    SimDomainBuilder scratch;
    fs::path dom = scratch.root() / "dom";
    fs::path media = scratch.root() / "media";
    fs::create_directories(media / "enu");
    // stageMedia recognises an installer folder by the presence of this file, so its content does
    // not matter here.
    ASSERT_TRUE(writeFileAtomic(media / "productInformation.xml", "description"));
    ASSERT_TRUE(writeFileAtomic(media / "enu" / "lexicon.so", "texts"));
    ASSERT_TRUE(writeFileAtomic(media / "Mirel", "#!/bin/sh\n"));
    fs::permissions(media / "Mirel", fs::perms::owner_exec, fs::perm_options::add);
    ASSERT_EQ(mirelSim({"init", dom.string()}).exit, 0);

    ToolRun r = mirelSim({"stage-media", dom.string(), "master", media.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    const fs::path staged = dom / "nodes/MASTER/drives/C/Media/Installer";
    EXPECT_EQ(readFileBytes(staged / "enu" / "lexicon.so").value_or(""), "texts");
    EXPECT_NE(fs::status(staged / "Mirel").permissions() & fs::perms::owner_exec, fs::perms::none);

    // Planted between the two runs: the media has no such file, so it can vanish only if the
    // second staging clears the folder first.
    ASSERT_TRUE(writeFileAtomic(staged / "left.txt", "from before"));
    ASSERT_EQ(mirelSim({"stage-media", dom.string(), "MASTER", media.string()}).exit, 0);
    EXPECT_FALSE(fs::exists(staged / "left.txt"));
    EXPECT_TRUE(fs::exists(staged / "productInformation.xml"));

    EXPECT_EQ(mirelSim({"stage-media", dom.string(), "NOBODY", media.string()}).exit, 1);
    // The enu folder exists but holds no productInformation.xml, neither directly nor under
    // Installer.
    EXPECT_EQ(mirelSim({"stage-media", dom.string(), "MASTER", (media / "enu").string()}).exit, 1);
    EXPECT_EQ(mirelSim({"stage-media", dom.string()}).exit, 2);
}

// A media root (Installer\ linked to the staged folder, as the build makes it) goes to a drive's
// root, leaving what else the drive holds.
TEST(MirelSimTool, StageMediaPutsAMediaRootOnADrive) {
    SimDomainBuilder scratch;
    fs::path dom = scratch.root() / "dom";
    fs::path installer = scratch.root() / "media";
    fs::path root = scratch.root() / "media-root";
    fs::create_directories(installer);
    fs::create_directories(root / "license");
    fs::create_directories(root / "setup");
    ASSERT_TRUE(writeFileAtomic(installer / "productInformation.xml", "description"));
    ASSERT_TRUE(writeFileAtomic(root / "license" / "License.txt", "terms"));
    ASSERT_TRUE(writeFileAtomic(root / "setup" / "stager", "program"));
    // A relative link resolves from the folder that holds it, so ../media leads from media-root to
    // the installer folder beside it.
    fs::create_directory_symlink("../media", root / "Installer");
    ASSERT_EQ(mirelSim({"init", dom.string()}).exit, 0);
    const fs::path d = dom / "nodes/MASTER/drives/D";
    // Installer also occurs in the media, so its old content must go; keep.txt has no counterpart
    // there and must stay.
    fs::create_directories(d / "Installer");
    ASSERT_TRUE(writeFileAtomic(d / "Installer" / "old.txt", "from before"));
    ASSERT_TRUE(writeFileAtomic(d / "keep.txt", "other things"));

    ToolRun r = mirelSim({"stage-media", dom.string(), "MASTER", root.string(), "--drive", "d:"});
    ASSERT_EQ(r.exit, 0) << r.err;
    // The link has to become a real folder: copied as a link, ../media would point to a place
    // within the node's drives.
    EXPECT_FALSE(fs::is_symlink(d / "Installer"));
    EXPECT_EQ(readFileBytes(d / "Installer" / "productInformation.xml").value_or(""),
              "description");
    EXPECT_FALSE(fs::exists(d / "Installer" / "old.txt"));
    EXPECT_EQ(readFileBytes(d / "license" / "License.txt").value_or(""), "terms");
    EXPECT_EQ(readFileBytes(d / "setup" / "stager").value_or(""), "program");
    EXPECT_TRUE(fs::exists(d / "keep.txt"));

    // Without a drive the root is C:\Media.
    ASSERT_EQ(mirelSim({"stage-media", dom.string(), "MASTER", root.string()}).exit, 0);
    EXPECT_TRUE(fs::exists(dom / "nodes/MASTER/drives/C/Media/license/License.txt"));
    EXPECT_EQ(
        mirelSim({"stage-media", dom.string(), "MASTER", root.string(), "--drive", "DD"}).exit, 2);
    EXPECT_EQ(mirelSim({"stage-media", dom.string(), "MASTER", root.string(), "--drive"}).exit, 2);
}

}  // namespace
