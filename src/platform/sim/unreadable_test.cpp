// The platform's file calls and the loaders of a node's files against everything that may stand
// in a file's place: only a file that is not there is absent. A folder where a file belongs (or a
// file where a folder does), a file or folder the user may not read, a damaged file, a link to
// nothing or in a loop, and the same on the way to it could not be read, and say so.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/facts.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/services.h"
#include "platform/sim/builder.h"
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
    kNothing,        // nothing of that name
};
const char* const kConditionNames[] = {"whole",   "other kind", "denied", "denied on the way",
                                       "damaged", "dangling",   "loop",   "dangling on the way",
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

// Puts the condition in place of the subject's file; undo() puts the folder's mode back.
void arrange(const Subject& s, const fs::path& file, Condition c) {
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
        case kDanglingOnWay:
        case kNothing:
            break;
    }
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
         // A folder is there (as a folder); a file's attributes need no right to read it.
         {{kOtherKind, kThere}, {kDenied, kThere}, {kDamaged, kThere}}},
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
    std::vector<std::string> wrong;
    for (const Subject& s : subjects) {
        const fs::path file = nodeDir / s.file;
        fs::create_directories(file.parent_path());
        for (int c = kWhole; c <= kNothing; ++c) {
            const auto condition = Condition(c);
            // The folder on the way: denied, or a link to nothing in its place.
            const fs::path way = file.parent_path();
            arrange(s, file, condition);
            fs::path moved;
            if (condition == kDanglingOnWay) {
                moved = way.string() + ".away";
                fs::rename(way, moved);
                fs::create_symlink(way.parent_path() / "gone", way);
            }
            unprivileged::giveTree(sim.root());
            if (condition == kDeniedOnWay) fs::permissions(way, fs::perms::none);
            const std::string got = unprivileged::run(s.call);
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
        arrange(s, file, kWhole);
    }
    std::string report;
    for (const auto& w : wrong) report += w + "\n";
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " cells wrong:\n" << report;
}

}  // namespace
}  // namespace plat
