// Change counts of a simulated domain, shared by all its processes through one small file that
// each of them maps into memory (<sim>/.changes). Each node has a slot of two counts: whoever
// replaces a file in the node's folder (the registry store, and writeFileAtomic, so every Conf
// save of the backend, the builder and mirel-sim) counts the write as begun before the rename and
// as ended after it. A reader that checked a node's files while no write of it was in flight may
// answer from what it read, with no system call, for as long as no further write begins.
//
// A writer killed between the two counts leaves the slot uneven: from then on readers of that node
// check its files on every call, as they would without the counts. Several nodes may share a slot;
// a write of one only makes the readers of the others check once more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace plat {

class SimChanges;

// The count of a node's slot when a reader last found the node's files as it holds them.
struct ChangeStamp {
    const SimChanges* domain = nullptr;  // null: no stamp, the files are checked on every call
    std::size_t slot = 0;
    std::uint64_t count = 0;
};

// Taken before a reader checks a node's files on disk. Opens or makes the domain's file the first
// time and checks on every call that the mapped file is still the one in the folder (system calls).
// An empty stamp while a write of the node is in flight or when the file cannot be used.
ChangeStamp changeStampBeforeCheck(const std::filesystem::path& simRoot, std::wstring_view node);

// True while no write of the node began since the stamp was taken. No system call.
bool unchangedSince(const ChangeStamp& stamp);

// Brackets the replacement of a file of a simulated domain: counted on the node's slot when the
// file lies in a node's folder (<sim>/nodes/<NODE>/...), on none otherwise.
class FileChange {
public:
    explicit FileChange(const std::filesystem::path& file);
    FileChange(const std::filesystem::path& simRoot, std::wstring_view node);
    ~FileChange();
    FileChange(const FileChange&) = delete;
    FileChange& operator=(const FileChange&) = delete;

    // Ends the write (the destructor does it otherwise). Then, for a writer that took before as a
    // reader: the stamp that holds with this write counted, when no other write of the node began
    // or ended in between; an empty stamp otherwise.
    ChangeStamp end(const ChangeStamp& before = {});

private:
    void begin(const std::filesystem::path& simRoot, std::wstring_view node);

    SimChanges* domain_ = nullptr;
    std::size_t slot_ = 0;
    std::uint64_t begunBefore_ = 0;
    bool ended_ = false;
};

// Lets go of the counts of a domain folder that is being removed, so a new domain made later in
// the same folder gets a file of its own.
void forgetSimChanges(const std::filesystem::path& simRoot);

}  // namespace plat
