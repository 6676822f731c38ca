#include "platform/sim/changes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text.h"

namespace fs = std::filesystem;

namespace plat {

namespace {

constexpr std::size_t kSlots = 4096;
constexpr std::size_t kHeaderBytes = 64;
constexpr std::size_t kFileBytes = kHeaderBytes + kSlots * 2 * sizeof(std::uint64_t);
constexpr char kMagic[16] = "mirel changes 1";
constexpr const char* kFileName = ".changes";

std::string rootKey(const fs::path& root) {
    std::string s = root.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::size_t slotOf(std::wstring_view node) {
    std::uint64_t h = 1469598103934665603ull;
    for (wchar_t c : node) {
        h ^= static_cast<std::uint32_t>(foldAscii(c));
        h *= 1099511628211ull;
    }
    return std::size_t(h % kSlots);
}

}  // namespace

// One mapping of a domain's file. Never unmapped: a reader on another thread may still look at
// one that was let go, and finds it retired.
class SimChanges {
public:
    SimChanges(unsigned char* base, dev_t dev, ino_t ino) : base_(base), dev_(dev), ino_(ino) {}

    std::atomic_ref<std::uint64_t> begun(std::size_t slot) const { return count(slot, 0); }
    std::atomic_ref<std::uint64_t> ended(std::size_t slot) const { return count(slot, 1); }
    bool sameFile(const struct stat& st) const { return st.st_dev == dev_ && st.st_ino == ino_; }
    bool retired() const { return retired_.load(std::memory_order_acquire); }
    void retire() { retired_.store(true, std::memory_order_release); }

private:
    std::atomic_ref<std::uint64_t> count(std::size_t slot, std::size_t which) const {
        auto* p = reinterpret_cast<std::uint64_t*>(base_ + kHeaderBytes) + slot * 2 + which;
        return std::atomic_ref<std::uint64_t>(*p);
    }

    unsigned char* base_;
    dev_t dev_;
    ino_t ino_;
    std::atomic<bool> retired_{false};
};

namespace {

struct Table {
    std::mutex mu;
    std::map<std::string, SimChanges*, std::less<>> current;  // by normalised domain folder
    std::vector<SimChanges*> retired;                         // kept: readers may still hold one
};

Table& table() {
    static Table* t = new Table;  // never destroyed: threads may outlive main
    return *t;
}

SimChanges* mapFile(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // Processes making the file at once all grow it to the same size, which keeps what is in it.
    if (ok && std::size_t(st.st_size) < kFileBytes) ok = ::ftruncate(fd, off_t(kFileBytes)) == 0;
    void* p =
        ok ? ::mmap(nullptr, kFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (p == MAP_FAILED) return nullptr;
    auto* base = static_cast<unsigned char*>(p);
    static const char zeros[sizeof kMagic] = {};
    if (std::memcmp(base, zeros, sizeof kMagic) == 0) std::memcpy(base, kMagic, sizeof kMagic);
    if (std::memcmp(base, kMagic, sizeof kMagic) != 0) {
        ::munmap(p, kFileBytes);
        return nullptr;
    }
    return new SimChanges(base, st.st_dev, st.st_ino);
}

// The mapping of the domain's file as it is in the folder now: the one held when it is still that
// file, else a new one (made when missing; only in a folder that is a domain).
SimChanges* checkedDomain(const std::string& root, bool mustBeDomain) {
    Table& t = table();
    const fs::path file = fs::path(root) / kFileName;
    struct stat st;
    const bool exists = ::stat(file.c_str(), &st) == 0;
    std::lock_guard lk(t.mu);
    auto it = t.current.find(root);
    if (it != t.current.end()) {
        if (exists && it->second->sameFile(st)) return it->second;
        it->second->retire();
        t.retired.push_back(it->second);
        t.current.erase(it);
    }
    if (!exists && mustBeDomain) {
        struct stat conf;
        if (::stat((fs::path(root) / "sim.conf").c_str(), &conf) != 0) return nullptr;
    }
    SimChanges* d = mapFile(file);
    if (d) t.current.emplace(root, d);
    return d;
}

}  // namespace

ChangeStamp changeStampBeforeCheck(const fs::path& simRoot, std::wstring_view node) {
    SimChanges* d = checkedDomain(rootKey(simRoot), false);
    if (!d) return {};
    const std::size_t slot = slotOf(node);
    const std::uint64_t ended = d->ended(slot).load(std::memory_order_acquire);
    const std::uint64_t begun = d->begun(slot).load(std::memory_order_acquire);
    if (begun != ended) return {};
    return {d, slot, ended};
}

bool unchangedSince(const ChangeStamp& s) {
    // Every write counted up to the stamp had ended when it was taken, so the begun count alone
    // tells whether another write has started since.
    return s.domain && !s.domain->retired() &&
           s.domain->begun(s.slot).load(std::memory_order_acquire) == s.count;
}

FileChange::FileChange(const fs::path& file) {
    // <root>/nodes/<NODE>/...: the first "nodes" whose folder is a domain.
    // A relative path may start in the domain's folder itself.
    std::string path(1, '/');
    path += file.lexically_normal().native();
    for (std::size_t at = path.find("/nodes/"); at != std::string::npos;
         at = path.find("/nodes/", at + 1)) {
        const std::size_t nameStart = at + 7;
        const std::size_t nameEnd = path.find('/', nameStart);
        if (nameEnd == std::string::npos || nameEnd == nameStart) break;
        std::string root(at > 1 ? std::string_view(path).substr(1, at - 1)
                                : std::string_view(file.is_absolute() ? "/" : "."));
        {
            Table& t = table();
            std::lock_guard lk(t.mu);
            if (t.current.find(root) == t.current.end()) {
                struct stat conf;
                if (::stat((fs::path(root) / "sim.conf").c_str(), &conf) != 0) continue;
            }
        }
        begin(root, fromUtf8(std::string_view(path).substr(nameStart, nameEnd - nameStart)));
        return;
    }
}

FileChange::FileChange(const fs::path& simRoot, std::wstring_view node) {
    begin(rootKey(simRoot), node);
}

void FileChange::begin(const fs::path& simRoot, std::wstring_view node) {
    domain_ = checkedDomain(simRoot.string(), true);
    if (!domain_) return;
    slot_ = slotOf(node);
    begunBefore_ = domain_->begun(slot_).fetch_add(1, std::memory_order_seq_cst);
}

ChangeStamp FileChange::end(const ChangeStamp& before) {
    if (!domain_ || ended_) return {};
    ended_ = true;
    const std::uint64_t endedBefore = domain_->ended(slot_).fetch_add(1, std::memory_order_release);
    if (before.domain != domain_ || before.slot != slot_ || begunBefore_ != before.count ||
        endedBefore != before.count)
        return {};
    return {domain_, slot_, before.count + 1};
}

FileChange::~FileChange() { end(); }

void forgetSimChanges(const fs::path& simRoot) {
    Table& t = table();
    std::lock_guard lk(t.mu);
    auto it = t.current.find(rootKey(simRoot));
    if (it == t.current.end()) return;
    it->second->retire();
    t.retired.push_back(it->second);
    t.current.erase(it);
}

}  // namespace plat
