// The installed products of a simulated node, one store for everything that installs there: the
// management package methods, the installer-engine library and programs that install themselves.
// Records live in state/products.conf, uninstall entries below
// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall (format in docs/sim.md).
//
// One operation at a time runs on a node: a Session holds the node's installer lock (a flock on
// state/.installer.lock) from its start to its end, across processes. A change of a product saves
// the record and the entry as they were in state/products.journal before it touches either, and
// removes the journal when both are written. Whoever takes the lock next and finds a journal rolls
// that change back, so a record and its entry appear together or not at all, also when the
// process that made the change was killed half-way.
//
// The store reads its file whole or not at all, never waiting on it: a file that is not a regular
// one, is empty, holds a control character, breaks the line form, lacks its end line or holds a
// record without its code, name or version is damaged, and every operation on that node fails
// (1603) without writing over it, the reason naming the file (Session::error, readProducts).
//
// For the backend, tools and tests only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/conf.h"

namespace plat {

struct NodeInfo;

namespace pkgstore {

// Result codes of the installer engine.
inline constexpr std::uint32_t kInstallFailure = 1603;
inline constexpr std::uint32_t kUnknownProduct = 1605;
inline constexpr std::uint32_t kAlreadyRunning = 1618;
inline constexpr std::uint32_t kPackageOpenFailed = 1619;
inline constexpr std::uint32_t kPackageInvalid = 1620;

inline constexpr const wchar_t* kUninstallKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// What a package file says about itself.
struct Package {
    std::wstring file;  // the file name
    std::wstring code, name, version, vendor;
    std::wstring patchFor;   // a patch: the code of the product it applies to
    bool namesCode = false;  // the file gave product_code (else the code is made from its name)
};

// Reads the package at a path as the node sees it. anyPath also takes a host path. 0, or 1619 when
// it cannot be read (or is not a drive or share path without anyPath), 1620 when the code it names
// is not a braced GUID.
std::uint32_t readPackage(const std::wstring& node, const std::wstring& location, Package& out,
                          bool anyPath = false);

// The value of PROPERTY=value in an options text (quoted, or up to the next blank); of a property
// given twice, the last value.
std::wstring optionValue(std::wstring_view options, std::wstring_view property);
// Product codes compare without their braces, ignoring ASCII case.
bool sameCode(std::wstring_view a, std::wstring_view b);
// The node's numeric switches: package_fail.<file>, else package_fail (0 when unset); and
// package_slow_ms.
std::uint32_t packageFault(const NodeInfo& node, std::wstring_view packageFile);
std::uint32_t slowMs(const NodeInfo& node);
// product_state_unreadable: the code a query of a product's installed state fails with (1 or on:
// 1603); 0 when unset.
std::uint32_t productStateFault(const NodeInfo& node);
// package_meet = n: the operation marks its node as arrived and waits (real time, up to five
// minutes) until n nodes have; false when they did not. Shows that nodes install at the same time.
bool meet(const NodeInfo& node);
// Local time as text in the given strftime form.
std::wstring localTimeText(const char* form);
// A text made fit for a one-line record: line breaks and other control characters become blanks.
std::string recordText(std::wstring_view text);

// The features a product record holds: its `features` list, or for a record written without one
// (by hand) the ADDLOCAL of its options less their REMOVE.
std::vector<std::wstring> installedFeatures(const ConfSection& record);
// The record an install of a package writes. For a product the node does not have, fresh (the
// record the package and the options make) with the features of ADDLOCAL less those of REMOVE.
// Over an installed product it is a maintenance install, as an installer engine makes it: the
// installed record keeps its patches, install location, date and scope, takes the package's name,
// version, vendor, source and options, and its features become the installed ones with those of
// ADDLOCAL added and those of REMOVE taken away.
ConfSection installRecord(const ConfSection* installed, const ConfSection& fresh,
                          std::wstring_view options);

// One installer operation on a node.
class Session {
public:
    Session() = default;
    // Releases the lock; a change neither committed nor rolled back is rolled back first.
    ~Session();
    Session(Session&& other) noexcept;
    Session& operator=(Session&& other) = delete;
    Session(const Session&) = delete;

    // Takes the node's installer lock: 0, or 1618 while another operation holds it. With wait,
    // waits for it instead. Rolls back what an operation that ended half-way left, and reads the
    // node's products: 1603 when the store or the record of operations cannot be read whole
    // (the lock is then released; error() says why).
    std::uint32_t begin(const NodeInfo& node, bool wait = false);
    // Why the last step failed, naming the file; empty when nothing was wrong with a file.
    const std::string& error() const { return error_; }
    bool active() const { return fd_ >= 0; }
    // Rolls back a change neither committed nor rolled back, then releases the lock.
    void end();

    // The record of a product, or none.
    std::optional<ConfSection> find(std::wstring_view code) const;
    std::vector<ConfSection> records() const;

    // A change of one product, in steps. start saves the record and the entry as they are on the
    // node (read again under the lock, whatever this session read before); then the steps below,
    // in any order; commit keeps them, rollback puts both back. 0 or the error. The package file
    // names the change to the node's package_hold switches.
    std::uint32_t start(std::wstring_view code, std::wstring_view packageFile = {});
    std::uint32_t writeEntry(const ConfSection& record);
    std::uint32_t removeEntry();
    std::uint32_t writeRecord(const ConfSection& record);
    std::uint32_t removeRecord();
    void commit();
    void rollback();

    // Adds one line to the node's record of package operations (state/operations.conf): what was
    // done (install, uninstall, repair, patch), to which product, from which package, and the
    // result. Held under the lock, so lines of operations at once never mix. 0, or 1603 with
    // error() naming the record when it cannot be read whole (then it is not written over) or
    // written. Inside a change, before its commit: a change that cannot be noted is rolled back
    // rather than left unrecorded.
    [[nodiscard]] std::uint32_t note(std::string_view kind, std::wstring_view code,
                                     std::wstring_view package, std::uint32_t result);

private:
    std::filesystem::path stateDir() const;

    // Reads the store into store_: 0, or 1603 with error_ set.
    std::uint32_t load();
    // Writes store_ with the record of code_ replaced (or removed, record null): 0 or 1603.
    std::uint32_t save(const ConfSection* record);
    // The node's package_hold switch for this change names the point: wait there (see
    // docs/sim.md). The mark names code, the product changed.
    void holdAt(std::string_view point, std::string_view code) const;
    // The holds of a write of the record of operations (operations_hold, and package_hold's
    // noted point).
    void heldAfterNote(const std::string& code) const;

    int fd_ = -1;
    std::wstring node_;  // folder name
    std::filesystem::path dir_;
    std::string code_;  // the product being changed; empty between changes
    Conf store_;        // the products as read under the lock
    std::string error_;
    // The node's package_hold switches (key after "fault.", value), and the point of this change.
    std::vector<std::pair<std::string, std::string>> holds_;
    std::string hold_;
    std::string notedCode_;  // noted inside the change: its holds come with the commit
};

// Reads a product store file: true with its products (none for a missing file), or false with
// why, naming the file, when it cannot be read whole. Every reader of a store goes through it.
bool readStore(const std::filesystem::path& file, Conf& out, std::string* why = nullptr);
// The store's text of a set of products: a head line, the records and the end line.
std::string storeText(const Conf& products);

// Rolls back a change an operation left half-way, unless an operation runs on the node now.
void recover(const std::filesystem::path& nodeDir);
// The product records of a node, after recover: true, or false with why when the store is
// damaged.
bool readProducts(const std::filesystem::path& nodeDir, std::vector<ConfSection>& out,
                  std::string* why = nullptr);
// The same for tests and tools that know the store is whole: none when it is damaged.
std::vector<ConfSection> products(const std::filesystem::path& nodeDir);
// Reads a record of operations: true with its sections (none for a missing file), or false with
// why, naming the file and the way out, when it cannot be read whole (not a regular file, one the
// user may not read, a control character, a line that does not parse, a last line without its
// line end, an operation without its kind or result). Such a record is never written over: every
// operation on its node is refused (Session::begin, note) until it is moved aside.
bool readOperationsFile(const std::filesystem::path& file, Conf& out, std::string* why = nullptr);
// The node's record of package operations, oldest first: sections with kind, code, package,
// result. true, or false with why as above.
bool readOperations(const std::filesystem::path& nodeDir, std::vector<ConfSection>& out,
                    std::string* why = nullptr);
// The same for tests and tools: none when it cannot be read.
std::vector<ConfSection> operations(const std::filesystem::path& nodeDir);

}  // namespace pkgstore
}  // namespace plat
