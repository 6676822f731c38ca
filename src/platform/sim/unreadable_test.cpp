// The platform's file calls and the loaders of a node's files against everything that may stand
// in a file's place: only a file that is not there is absent. A folder where a file belongs (or a
// file where a folder does), a file or folder the user may not read, a damaged file, a link to
// nothing or in a loop, and the same on the way to it could not be read, and say so.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "platform/errors.h"
#include "platform/facts.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/services.h"
#include "platform/sim/builder.h"
#include "platform/sim/conf.h"
#include "platform/sim/context.h"
#include "platform/sim/node.h"
#include "platform/sim/package_store.h"
#include "platform/text.h"
#include "support/unprivileged_testing.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

// How a call answered: "there", "absent", or "unread <code or cause>".
const std::string kThere = "there";
const std::string kAbsent = "absent";

std::string unread(std::uint32_t code) { return "unread " + std::to_string(code); }
bool isUnread(const std::string& answer) { return answer.starts_with("unread"); }

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// What stands where the subject's file (or folder) belongs.
enum Condition {
    kWhole,          // the file as it should be
    kOtherKind,      // a folder in a file's place (a file in a folder's)
    kDenied,         // there, mode 000
    kDeniedOnWay,    // its folder mode 000
    kDamaged,        // a form its reader refuses
    kDangling,       // a link to nothing
    kLoop,           // a link to itself
    kDanglingOnWay,  // its folder a link to nothing
    kFifo,           // a pipe nobody writes to
    kDevice,         // a link to a device that never ends (/dev/zero)
    kOutside,        // a link to the whole file (folder) outside the domain's folder
    kNothing,        // nothing of that name
};
const char* const kConditionNames[] = {"whole",
                                       "other kind",
                                       "denied",
                                       "denied on the way",
                                       "damaged",
                                       "dangling",
                                       "loop",
                                       "dangling on the way",
                                       "a pipe",
                                       "a device link",
                                       "a link out of the domain",
                                       "absent"};

struct Subject {
    const char* label;
    fs::path file;  // under the node's folder
    std::string whole, damaged;
    bool folder = false;                              // its whole form is a folder
    std::function<std::string()> call;                // run as the user the denied cases deny
    std::map<Condition, std::string> otherwise = {};  // answers other than the rule's
};

// The rule: whole is there, absent is absent, everything else could not be read (a reader that
// does not parse takes a damaged file for one that is there).
bool expected(const Subject& s, Condition c, const std::string& got, std::string& want) {
    if (auto it = s.otherwise.find(c); it != s.otherwise.end()) {
        want = it->second;
        return got == want;
    }
    switch (c) {
        case kWhole:
            want = kThere;
            return got == want;
        case kNothing:
            want = kAbsent;
            return got == want;
        default:
            want = "unread ...";
            return isUnread(got);
    }
}

// Puts the condition in place of the subject's file; undo() puts the folder's mode back. outside:
// a folder outside the domain's folder, for the links that lead out of it.
void arrange(const Subject& s, const fs::path& file, Condition c, const fs::path& outside) {
    const fs::path dir = file.parent_path();
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    std::error_code ec;
    // A folder denied by an earlier case is opened again first, so that it can be removed.
    if (fs::is_directory(fs::symlink_status(file, ec))) fs::permissions(file, fs::perms::owner_all);
    fs::remove_all(file, ec);
    auto makeWhole = [&] {
        if (s.folder) {
            fs::create_directories(file);
            writeText(file / "inside.txt", s.whole);
        } else {
            writeText(file, s.whole);
        }
    };
    switch (c) {
        case kWhole:
        case kDeniedOnWay:
            makeWhole();
            break;
        case kOtherKind:
            if (s.folder)
                writeText(file, s.whole);
            else
                fs::create_directories(file);
            break;
        case kDenied:
            makeWhole();
            fs::permissions(file, fs::perms::none);
            break;
        case kDamaged:
            if (s.folder)
                makeWhole();
            else
                writeText(file, s.damaged);
            break;
        case kDangling:
            fs::create_symlink(dir / "gone", file);
            break;
        case kLoop:
            fs::create_symlink(file.filename(), file);
            break;
        case kFifo:
            ASSERT_EQ(::mkfifo(file.c_str(), 0666), 0);
            break;
        case kDevice:
            fs::create_symlink("/dev/zero", file);
            break;
        case kOutside: {
            const fs::path target = outside / file.filename();
            fs::remove_all(target, ec);
            if (s.folder) {
                fs::create_directories(target);
                writeText(target / "inside.txt", s.whole);
            } else {
                writeText(target, s.whole);
            }
            fs::create_symlink(target, file);
            break;
        }
        case kDanglingOnWay:
        case kNothing:
            break;
    }
}

// Runs a call as the user the denied cases deny, within a bound: a call that would wait on a pipe
// or read a device without end is ended (and the cell found wrong) instead of hanging the suite.
std::string boundedRun(const std::function<std::string()>& call) {
    return unprivileged::run([&] {
        ::alarm(30);
        return call();
    });
}

std::string attributesOf(const wchar_t* path) {
    std::uint32_t attrs = 0;
    const std::uint32_t rc = getAttributes(path, attrs);
    if (rc == 0) return kThere;
    return rc == kErrFileNotFound || rc == kErrPathNotFound ? kAbsent : unread(rc);
}

std::string fileCall(std::uint32_t rc) {
    if (rc == 0) return kThere;
    return rc == kErrFileNotFound || rc == kErrPathNotFound ? kAbsent : unread(rc);
}

TEST(Unreadable, OnlyWhatIsNotThereIsAbsent) {
    SimDomainBuilder sim;
    NodeBuilder& node = sim.node(L"N1").local();
    const fs::path nodeDir = node.dir();
    node.driveDir(L'C');
    const std::string nodeConf = [&] {
        std::ifstream in(nodeDir / "node.conf");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    const std::string hive =
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Probe]\n\"Value\"=sz:here\n\n; end of registry hive\n";
    const std::string data = "drives/C/data";
    const std::vector<Subject> subjects = {
        // The file calls, on C:\data\x.txt (and its folder).
        {"getAttributes",
         data + "/x.txt",
         "text",
         "\x01\x02",
         false,
         [] { return attributesOf(L"C:\\data\\x.txt"); },
         // A folder is there (as a folder); a file's attributes need no right to read it, nor
         // a pipe's.
         {{kOtherKind, kThere}, {kDenied, kThere}, {kDamaged, kThere}, {kFifo, kThere}}},
        {"File::open",
         data + "/x.txt",
         "text",
         "\x01\x02",
         false,
         [] {
             File f;
             return fileCall(
                 f.open(L"C:\\data\\x.txt", kAccessRead, kShareRead, Disposition::OpenExisting));
         },
         {{kDamaged, kThere}, {kOtherKind, unread(kErrAccessDenied)}}},
        {"readFile",
         data + "/x.txt",
         "text",
         "\x01\x02",
         false,
         [] {
             std::string bytes;
             const std::uint32_t rc = readFile(L"C:\\data\\x.txt", bytes);
             return rc == 0 && bytes.empty() ? std::string("empty") : fileCall(rc);
         },
         {{kDamaged, kThere}}},
        {"listDirectory",
         data + "/x",
         "text",
         "",
         true,
         [] {
             std::vector<DirEntry> entries;
             const std::uint32_t rc = listDirectory(L"C:\\data\\x", entries);
             if (rc == 0 && entries.size() != 1) return std::string("listed wrong");
             return fileCall(rc);
         },
         {{kOtherKind, unread(kErrDirectory)}, {kDamaged, kThere}}},
        // A file opened for writing is never made through a link to nothing.
        {"File::open to write",
         data + "/x.txt",
         "text",
         "\x01\x02",
         false,
         [] {
             File f;
             const std::uint32_t rc =
                 f.open(L"C:\\data\\x.txt", kAccessWrite, kShareNone, Disposition::OpenAlways);
             return rc == 0 ? kThere : unread(rc);
         },
         {{kDamaged, kThere}, {kNothing, kThere}}},
        // The loaders of the node's files.
        {"facts", "facts.conf", "[Win32_ComputerSystem]\nName = N1\nNumberOfProcessors = 4\n",
         "[Win32_ComputerSystem\n", false,
         [] {
             std::shared_ptr<FactsConnection> c;
             if (std::uint32_t rc = FactsConnection::connect(L"root\\cimv2", c)) return unread(rc);
             FactEnum e;
             if (std::uint32_t rc = c->instances(L"Win32_ComputerSystem", e)) return unread(rc);
             std::shared_ptr<const FactObject> o;
             if (std::uint32_t rc = e.next(1000, o)) return unread(rc);
             // Four processors from the file, two made from node.conf.
             const auto n = o->value(L"NumberOfProcessors");
             return n && n->integer == 4 ? kThere : n && n->integer == 2 ? kAbsent : "made up";
         }},
        {"services", "state/services.conf", "[service]\nname = Probe\nstart_type = 3\nstate = 1\n",
         "[service\nname = Probe\n", false,
         [] {
             SC_HANDLE scm = nullptr, svc = nullptr;
             if (std::uint32_t rc = OpenSCManager(nullptr, nullptr, GENERIC_READ, &scm))
                 return unread(rc);
             std::uint32_t rc = OpenService(scm, L"Probe", GENERIC_READ, &svc);
             std::string answer = rc == 0 ? kThere : unread(rc);
             if (svc) CloseServiceHandle(svc);
             // Without the database a node has the installer's service alone.
             if (rc == kErrServiceDoesNotExist &&
                 OpenService(scm, L"msiserver", GENERIC_READ, &svc) == 0) {
                 answer = kAbsent;
                 CloseServiceHandle(svc);
             }
             CloseServiceHandle(scm);
             return answer;
         }},
        {"accounts", "security.conf",
         "[user]\nname = Probe\n\n[group]\nname = Administrators\nsid = S-1-5-32-544\n"
         "members = Probe\n",
         "[user]\nname = Probe\n[[[broken\n", false,
         [] {
             std::vector<std::wstring> groups;
             const std::uint32_t rc = NetUserGetLocalGroups(nullptr, L"Probe", 0, groups);
             if (rc == kNerrUserNotFound) return kAbsent;  // the default accounts lack it
             if (rc) return unread(rc);
             return groups.size() == 1 && groups[0] == L"Administrators" ? kThere : "made up";
         }},
        {"products", "state/products.conf",
         "[product]\ncode = {5A1C0DE0-0000-4000-8000-00000000B0B0}\nname = Probe\nversion = 1\n",
         "[product]\ncode = {5A1C0DE0-0000-4000-8000-00000000B0B0}\nname = Probe\n", false,
         [] {
             std::vector<ConfSection> products;
             std::string why;
             if (!pkgstore::readProducts(currentNodeInfo()->dir, products, &why))
                 return "unread " + why;
             return products.empty() ? kAbsent : products.size() == 1 ? kThere : "made up";
         }},
        {"registry hive", "registry/HKLM.reg", hive, hive.substr(0, hive.size() / 2), false,
         [] {
             HKEY key = nullptr;
             const std::uint32_t rc =
                 RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Probe", KEY_READ, &key);
             if (rc == 0) RegCloseKey(key);
             return fileCall(rc);
         }},
        // A node folder without its node.conf is no node, so its absence reads as "no node"
        // too; never as a node made of defaults.
        {"node.conf",
         "node.conf",
         nodeConf,
         "[os\n",
         false,
         [] {
             auto info = nodeInfo(L"N1");
             return info ? kThere : "unread: no node";
         },
         {{kNothing, "unread: no node"}}},
    };
    // Beside the domain's folder, not in it.
    const fs::path outside = sim.root().string() + ".outside";
    fs::create_directories(outside);
    std::vector<std::string> wrong;
    for (const Subject& s : subjects) {
        const fs::path file = nodeDir / s.file;
        fs::create_directories(file.parent_path());
        for (int c = kWhole; c <= kNothing; ++c) {
            const auto condition = Condition(c);
            // The folder on the way: denied, or a link to nothing in its place.
            const fs::path way = file.parent_path();
            arrange(s, file, condition, outside);
            fs::path moved;
            if (condition == kDanglingOnWay) {
                moved = way.string() + ".away";
                fs::rename(way, moved);
                fs::create_symlink(way.parent_path() / "gone", way);
            }
            unprivileged::giveTree(sim.root());
            if (condition == kDeniedOnWay) fs::permissions(way, fs::perms::none);
            const std::string got = boundedRun(s.call);
            if (condition == kDeniedOnWay) fs::permissions(way, fs::perms::owner_all);
            if (!moved.empty()) {
                fs::remove(way);
                fs::rename(moved, way);
            }
            std::string want;
            if (!expected(s, condition, got, want))
                wrong.push_back(std::string(s.label) + " | " + kConditionNames[c] +
                                " | got: " + got + " | want: " + want);
        }
        arrange(s, file, kWhole, outside);
    }
    fs::remove_all(outside);
    std::string report;
    for (const auto& w : wrong) report += w + "\n";
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " cells wrong:\n" << report;
}

// A look that found no entry, answered once another process has made it (two runs opening the
// same lock with OpenAlways at once): the entry was absent, not a link to nothing. A link to
// nothing stays one.
TEST(Unreadable, AnEntryMadeSinceTheLookWasAbsent) {
    SimDomainBuilder sim;
    const fs::path dir = sim.node(L"N1").local().driveDir(L'C');
    std::ofstream(dir / "run.lock") << "";
    EXPECT_EQ(unreachedCode(dir / "run.lock", ENOENT), kErrFileNotFound);
    fs::create_symlink(dir / "gone", dir / "dangling");
    EXPECT_EQ(unreachedCode(dir / "dangling", ENOENT), kErrCantResolveFilename);
}

// A library on a node's drive that a link, or a folder link on the way, leads out of the domain's
// folder is never loaded nor read (a built library belongs there as a copy).
TEST(Unreadable, ALibraryLinkedOutOfTheDomainIsNeverLoaded) {
    SimDomainBuilder sim;
    const fs::path drive = sim.node(L"N1").local().driveDir(L'C');
    sim.save();
    const fs::path host = MIREL_TEST_PLATFORM_PROBE;
    fs::create_directories(drive / "Lib");
    fs::create_symlink(host, drive / "Lib" / "probe.so");
    fs::create_directory_symlink(host.parent_path(), drive / "HostLib");
    const std::vector<std::wstring> paths = {
        L"C:\\Lib\\probe.dll", L"C:\\HostLib\\" + fromUtf8(host.stem().string()) + L".dll"};
    for (const std::wstring& path : paths) {
        SCOPED_TRACE(toUtf8(path));
        HMODULE m = nullptr;
        EXPECT_EQ(loadLibrary(path, m), kErrCantResolveFilename);
        EXPECT_EQ(m, nullptr);
        std::wstring version;
        bool otherLanguage = false;
        EXPECT_NE(moduleVersion(path, version, otherLanguage), 0u);
    }
}

// A service database whose names hold a control character names no service: it could not be read,
// as a hive or the product store with one could not.
TEST(Unreadable, ControlCharactersInServiceNamesLeaveTheDatabaseUnread) {
    SimDomainBuilder sim;
    const fs::path db = sim.node(L"N1").local().dir() / "state" / "services.conf";
    sim.save();
    fs::create_directories(db.parent_path());
    struct Case {
        const char* label;
        std::string name, displayName;
        std::uint32_t rc;
    } cases[] = {
        {"plain names", "Probe", "Probe Service", 0},
        {"a NUL after the name", std::string("Probe\0", 6), "Probe Service",
         kErrServiceDatabaseBad},
        {"a control character in the name",
         "Pro\x01"
         "be",
         "Probe Service", kErrServiceDatabaseBad},
        {"a tab in the display name", "Probe", "Probe\tService", kErrServiceDatabaseBad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        writeText(db, "[service]\nname = " + c.name + "\ndisplay_name = " + c.displayName +
                          "\nstart_type = 3\nstate = 1\n");
        unprivileged::giveTree(sim.root());
        const std::string got = boundedRun([] {
            SC_HANDLE scm = nullptr, svc = nullptr;
            std::uint32_t rc = OpenSCManager(nullptr, nullptr, GENERIC_READ, &scm);
            if (rc == 0) rc = OpenService(scm, L"Probe", GENERIC_READ, &svc);
            if (svc) CloseServiceHandle(svc);
            if (scm) CloseServiceHandle(scm);
            return std::to_string(rc);
        });
        EXPECT_EQ(got, std::to_string(c.rc));
    }
}

// A domain file that is there but cannot be read whole refuses the run, naming the file: the
// program's first step says so, and a look-up made later ends the program rather than answer "no
// such domain". Only a domain with no file is no domain. The current node's node.conf alike.
TEST(Unreadable, ADomainFileThatCannotBeReadRefusesTheRun) {
    SimDomainBuilder sim;
    sim.domain(L"CORP");
    sim.node(L"MASTER").local();
    sim.node(L"DESK1");
    sim.save();
    const fs::path domains = sim.root() / "domains";
    const fs::path corp = domains / "CORP.conf";
    const std::string whole = [&] {
        std::ifstream in(corp);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    const fs::path masterConf = sim.root() / "nodes" / "MASTER" / "node.conf";
    const std::string master = [&] {
        std::ifstream in(masterConf);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    std::string utf16 = "\xff\xfe";
    for (char ch : whole) utf16 += std::string{ch, '\0'};
    struct Case {
        const char* label;
        std::function<void()> arrange;
        fs::path named;  // the file the refusal names; empty: no refusal
    } cases[] = {
        {"whole", [&] { writeText(corp, whole); }, {}},
        {"damaged", [&] { writeText(corp, whole + "[[[broken\n"); }, corp},
        {"a folder", [&] { fs::create_directory(corp); }, corp},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(corp.c_str(), 0666), 0); }, corp},
        {"a link to nothing", [&] { fs::create_symlink(domains / "gone.conf", corp); }, corp},
        {"UTF-16", [&] { writeText(corp, utf16); }, corp},
        {"denied",
         [&] {
             writeText(corp, whole);
             fs::permissions(corp, fs::perms::none);
         },
         corp},
        {"its folder denied",
         [&] {
             writeText(corp, whole);
             fs::permissions(domains, fs::perms::none);
         },
         domains},
        {"the current node's node.conf damaged",
         [&] {
             writeText(corp, whole);
             writeText(masterConf, "[os\n");
         },
         masterConf},
        {"no domain file", [] {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from a domain without the file.
        std::error_code ec;
        fs::remove_all(corp, ec);
        writeText(masterConf, master);
        c.arrange();
        unprivileged::giveTree(sim.root());
        const std::string why = boundedRun([] { return simFilesUnreadable(); });
        const std::string lookUp = boundedRun([] {
            const auto d = findDomain(L"corp.example.test");
            return std::string(d ? "found" : "no such domain");
        });
        fs::permissions(domains, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
        if (fs::exists(fs::symlink_status(corp)) && !fs::is_symlink(fs::symlink_status(corp)))
            fs::permissions(corp, fs::perms::owner_all);
        if (c.named.empty()) {
            EXPECT_EQ(why, "");
            EXPECT_EQ(lookUp, std::string(c.label) == "whole" ? "found" : "no such domain");
        } else {
            EXPECT_TRUE(why.starts_with(c.named.string() + ":")) << why;
            if (c.named != masterConf) {
                EXPECT_TRUE(lookUp.starts_with("child failed")) << lookUp;
            }
        }
    }
}

}  // namespace
}  // namespace plat
