// File operations over mapped paths, with Windows share modes kept across processes by advisory
// locks on every handle the layer opens: an open that conflicts with another handle's access or
// share mode fails with 32; delete or copy over an open file fails with 32; a read-only file
// refuses delete with 5. Drive size and free space come from the node's facts.
//
// Every call answers three ways: done; absent, 2 (no such entry) or 3 (no such folder on the
// way), only when no entry of that name exists; or could not read: 5 denied (and a folder opened
// as a file), 267 a file where a folder is needed, 1921 a link to nothing or in a loop (itself or
// a folder on the way), or the number of any other error (1117 for one the table does not name).
// A folder whose attribute file cannot be read gives that file's error. Only a regular file is
// opened: a pipe, a device or a socket in a file's place is never waited on or read (5); a path on
// a node's drive that resolves outside the domain's folder through a link is refused (1921).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// kAccessAppend: every write goes to the end of the file in one system call, so lines appended by
// several processes never overwrite each other. kAccessPrivate: a file the open creates or
// replaces is readable and writable by its owner only (for files that carry secrets).
enum : std::uint32_t { kAccessRead = 1, kAccessWrite = 2, kAccessAppend = 4, kAccessPrivate = 8 };
enum : std::uint32_t { kShareNone = 0, kShareRead = 1, kShareWrite = 2, kShareDelete = 4 };
enum class Disposition { CreateNew, CreateAlways, OpenExisting, OpenAlways, TruncateExisting };

enum : std::uint32_t {
    kAttrReadOnly = 0x1,
    kAttrHidden = 0x2,
    kAttrSystem = 0x4,
    kAttrDirectory = 0x10,
    kAttrArchive = 0x20,
    kAttrNormal = 0x80,
    kAttrReparsePoint = 0x400,  // a symbolic link
    kInvalidAttributes = 0xFFFFFFFF,
};

// What tells one version of a file from another (GetFileInformationByHandle): a rewrite in place
// changes the time or the size, a replacement the index.
struct FileInformation {
    std::uint32_t volumeSerial = 0;
    std::uint64_t fileIndex = 0;
    std::uint64_t size = 0;
    std::uint64_t lastWriteTime = 0;  // 100-ns units since 1601
    bool operator==(const FileInformation&) const = default;
};

// A piece of a file's new contents for writeFilePieces; unchanged: the previous version of the
// file held the same bytes at the same offset. An unchanged piece may leave its bytes out (bytes
// empty, leftOut their count): the file already holds them. So may a piece the previous version
// held at another offset (movedFrom): its bytes are taken from there. The pieces that moved must
// come from increasing, disjoint offsets of the previous version, in the order of the pieces.
struct FilePiece {
    static constexpr std::uint64_t kNotMoved = ~std::uint64_t(0);
    std::string_view bytes;
    bool unchanged = false;
    std::size_t leftOut = 0;
    std::uint64_t movedFrom = kNotMoved;  // counts only for a piece that leaves its bytes out
    std::size_t size() const { return bytes.size() + leftOut; }
    bool moved() const { return leftOut > 0 && !unchanged && movedFrom != kNotMoved; }
};

class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // 0, or 2, 3, 5 (also for what is no regular file), 32, 53, 67, 80 (CreateNew on an
    // existing file), 267, 1921. A link to nothing, or one out of the domain's folder, is never
    // opened or made through, whatever the disposition.
    [[nodiscard]] std::uint32_t open(std::wstring_view path, std::uint32_t access,
                                     std::uint32_t share, Disposition disposition);
    bool isOpen() const { return fd_ >= 0; }
    // Reads up to n bytes; got is 0 at the end of the file.
    [[nodiscard]] std::uint32_t read(void* buf, std::size_t n, std::size_t& got);
    // Writes all n bytes at the current position (112 when the disk is full).
    [[nodiscard]] std::uint32_t write(const void* buf, std::size_t n);
    [[nodiscard]] std::uint32_t seekEnd();
    [[nodiscard]] std::uint32_t seek(std::uint64_t offset);
    std::uint64_t size() const;
    // Cuts the file at the current position (SetEndOfFile).
    [[nodiscard]] std::uint32_t setEndOfFile();
    [[nodiscard]] std::uint32_t flush();
    [[nodiscard]] std::uint32_t information(FileInformation& out) const;
    void close();

private:
    friend std::uint32_t writeFilePieces(std::wstring_view, const std::vector<FilePiece>&,
                                         FileInformation&);
    // 112 when the node drive holding the file has less free space than n bytes.
    [[nodiscard]] std::uint32_t roomFor(std::uint64_t n) const;

    int fd_ = -1;          // holds the share-mode locks too
    std::string nodeDir_;  // node folder (host) and drive holding the file, for the drive's
    wchar_t drive_ = 0;    // free-space facts (kept so a later domain change is harmless)
};

// The most readFile takes: a larger file is not read (8).
inline constexpr std::uint64_t kReadFileCeiling = std::uint64_t(256) << 20;

// Whole-file helpers (shared read; write and append lock the file while they write). readFile
// reads the size the file has once it is open, no more.
[[nodiscard]] std::uint32_t readFile(std::wstring_view path, std::string& bytes);
[[nodiscard]] std::uint32_t writeFile(std::wstring_view path, std::string_view bytes);
[[nodiscard]] std::uint32_t appendFile(std::wstring_view path, std::string_view bytes);
// writeFile of the pieces' bytes one after another (the same sharing, wait and disk-full check),
// writing again only what changed: when the file is still the version known describes (what the
// previous call for it left there), the pieces marked unchanged are not written. The last piece is
// always written, so the file's time is that of the call (it may not leave its bytes out: 87).
// The bytes of moved pieces are copied within the file (a bounded buffer at a time, before the
// other pieces are written), in an order that reads every range before it is written over.
// When the file is not that version and a piece left its bytes out, nothing is written: 1006, and
// the caller gives every piece's bytes. Moved pieces out of order or beyond the previous version's
// end: 87, nothing written. known receives the version written, or is cleared on failure.
[[nodiscard]] std::uint32_t writeFilePieces(std::wstring_view path,
                                            const std::vector<FilePiece>& pieces,
                                            FileInformation& known);

// writeFile that never leaves the file cut or empty: the bytes go whole into a temporary file
// beside it (<file>.<process id>.<random>.tmp), which then replaces it in one step; on failure the
// temporary file goes and the file keeps what it had. Temporary files of this name left by a
// process that no longer runs are removed first, and one in flight when the process ends through
// ExitProcess or an interrupt handler goes with it.
[[nodiscard]] std::uint32_t writeFileReplacing(std::wstring_view path, std::string_view bytes);
// Removes the temporary files of writeFileReplacing this process has in flight (the process
// ends). Safe from any thread.
void removeTempFilesInFlight();
// True for a name of writeFileReplacing's temporary file (<file>.<process id>.<8 hex digits>.tmp,
// ASCII case ignored): another writer's in flight, or one a killed writer left. It is never part
// of a folder's content: a copy of the folder leaves it out, as it may be held open or renamed
// away while the copy runs.
[[nodiscard]] bool isReplacingTempName(std::wstring_view name);

[[nodiscard]] std::uint32_t deleteFile(std::wstring_view path);
[[nodiscard]] std::uint32_t copyFile(std::wstring_view from, std::wstring_view to,
                                     bool failIfExists);
// Renames a file or folder: 183 when to exists, unless replaceExisting asks to replace a file
// (then in one step, so a reader finds the old file or the new one whole; 5 for a read-only file
// or a folder, 32 for a file open without delete sharing).
[[nodiscard]] std::uint32_t moveFile(std::wstring_view from, std::wstring_view to,
                                     bool replaceExisting = false);
[[nodiscard]] std::uint32_t createDirectory(std::wstring_view path);  // 183 when it exists
[[nodiscard]] std::uint32_t createDirectories(
    std::wstring_view path);  // every missing level; 0 when it exists
[[nodiscard]] std::uint32_t removeDirectory(std::wstring_view path);  // 145 when not empty
[[nodiscard]] std::uint32_t getAttributes(std::wstring_view path, std::uint32_t& attrs);
[[nodiscard]] std::uint32_t setAttributes(std::wstring_view path, std::uint32_t attrs);

struct DirEntry {
    std::wstring name;
    std::uint32_t attrs = 0;
    std::uint64_t size = 0;
};
// Entries of a folder, without "." and "..", in name order: 3 when the folder is missing, 267 for
// a file. A link to nothing is listed with kAttrReparsePoint alone; any entry that cannot be looked
// at (a folder that may be read but not entered) fails the listing.
[[nodiscard]] std::uint32_t listDirectory(std::wstring_view path, std::vector<DirEntry>& out);

// Symbolic links are never followed by these two: a dangling link counts too.
bool isSymbolicLink(std::wstring_view path);
// Names of the symbolic links in a folder: 0, or the error of reading the folder.
[[nodiscard]] std::uint32_t listSymbolicLinks(std::wstring_view folder,
                                              std::vector<std::wstring>& names);

// The folder-local file that keeps the hidden, system and archive attributes that differ from
// the defaults; listDirectory never shows it.
inline constexpr const char* kAttrFileName = ".mirel-attrs";

// Size and free bytes of the drive that holds path, from the node's facts (a host path reports the
// host file system).
[[nodiscard]] std::uint32_t driveSpace(std::wstring_view path, std::uint64_t& total,
                                       std::uint64_t& free);

}  // namespace plat
